#include "frame.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>

#include "effect.h"
#include "exit_codes.h"
#include "frame_coords.h"
#include "frame_output.h"
#include "param_values.h"
#include "sample_convert.h"
#include "sequence.h"
#include "settings.h"
#include "text.h"
#include "whole_division.h"

namespace dozkey {

int defaultDepth(SampleType type) {
    switch (type) {
        case SampleType::UInt8: return 8;
        case SampleType::UInt16: return 16;
        default: return 32;
    }
}

PF_LRect regionAtResolution(const DataRect& r, int downsample) {
    return PF_LRect{r.x / downsample, r.y / downsample, ceilDiv(r.x + r.width, downsample),
                    ceilDiv(r.y + r.height, downsample)};
}

namespace {

HostImage hostImageOf(const PF_EffectWorld& world, int depth) {
    return HostImage{world.data, world.width, world.height, world.rowbytes, depth};
}

// Adds the seconds from its making to its end to `total`.
class Stopwatch {
public:
    explicit Stopwatch(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~Stopwatch() {
        total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

// What the module still holds of the host's after the frame, and the
// protocol breaches the host saw since the last report: module bugs,
// reported but not fatal.
void reportBookkeeping(Worker& worker, std::ostream& warnings) {
    const hostsim::Outstanding held = worker.host->outstanding();
    if (held.total() != 0)
        warnings << "dozkey: warning: the effect left host resources outstanding: " << held.describe()
                 << "\n";
    const std::vector<std::string>& violations = worker.host->violations();
    for (std::size_t i = worker.violationsReported; i < violations.size(); ++i)
        warnings << "dozkey: warning: host protocol breach: " << violations[i] << "\n";
    worker.violationsReported = violations.size();
    // The host logs every call it serves, for the tests that read the log;
    // over a long sequence the log of every frame would grow without end.
    worker.host->clearCallLog();
}

// The largest colour value of a half or float `image` (NaN left out); 1 for
// other types, which hold none above 1.
double largestColorValue(const FileImage& image) {
    if (image.type != SampleType::Half && image.type != SampleType::Float) return 1;
    double largest = 0;
    const std::size_t n = image.pixels.size() / sampleBytes(image.type);
    for (std::size_t i = 0; i < n; ++i) {
        if (int(i % std::size_t(image.channels)) == image.alphaChannel) continue;
        const float v = sampleAsFloat(image.pixels.data(), image.type, i);
        if (v > largest) largest = v;
    }
    return largest;
}

// The matte of the image at `path`, over the frame: its alpha, or the mean
// of its colour channels when it has none (grey, or any picture).
finish::MatteImage matteOf(const std::filesystem::path& path) {
    const FileImage image = readImage(path);
    finish::MatteImage matte;
    matte.left = image.spec.x - image.spec.full_x;
    matte.top = image.spec.y - image.spec.full_y;
    matte.width = image.spec.width;
    matte.height = image.spec.height;
    const std::size_t pixels = std::size_t(matte.width) * std::size_t(matte.height);
    matte.values.resize(pixels);
    const ColorChannels channels = colorChannels(image.channels, image.alphaChannel);
    const std::size_t stride = std::size_t(image.channels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char* samples = image.pixels.data();
        float v = 0;
        if (channels.alpha >= 0) {
            v = sampleAsFloat(samples, image.type, i * stride + std::size_t(channels.alpha));
        } else {
            for (const int c : channels.rgb)
                v += sampleAsFloat(samples, image.type, i * stride + std::size_t(c));
            v /= 3;
        }
        matte.values[i] = v;
    }
    return matte;
}

// The clean plate at `path`, its colour channels over the frame.
finish::PlateImage plateOf(const std::filesystem::path& path) {
    const FileImage image = readImage(path);
    finish::PlateImage plate;
    plate.left = image.spec.x - image.spec.full_x;
    plate.top = image.spec.y - image.spec.full_y;
    plate.width = image.spec.width;
    plate.height = image.spec.height;
    const std::size_t pixels = std::size_t(plate.width) * std::size_t(plate.height);
    plate.rgb.resize(pixels * 3);
    const ColorChannels channels = colorChannels(image.channels, image.alphaChannel);
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            plate.rgb[i * 3 + c] =
                sampleAsFloat(image.pixels.data(), image.type,
                              i * std::size_t(image.channels) + std::size_t(channels.rgb[c]));
    return plate;
}

// The coverage of a garbage or holdout matte `source` (a polygon, an image or
// an image pattern) over `grid`, for frame number `frame`.
finish::Coverage coverageOf(const std::string& source, const finish::OutputGrid& grid, int frame,
                            CachedMatte& cache) {
    if (const std::optional<std::vector<finish::Point>> polygon = finish::parsePolygon(source))
        return finish::polygonCoverage(*polygon, grid);
    const std::optional<FramePattern> pattern = parseFramePattern(source);
    const std::string path = pattern ? pattern->path(frame) : source;
    if (cache.path != path) {
        cache.matte = matteOf(path);
        cache.path = path;
    }
    return finish::imageCoverage(cache.matte, grid);
}

// The pixels of `image` whose alpha is 0 (or less) while a colour sample is
// not: light a premultiplied picture holds where nothing covers it (a
// flame's glow, a glint), which a straight-colour effect cannot keep.
struct LightAtAlphaZero {
    std::size_t pixels = 0, of = 0;  // such pixels, of all
    double largest = 0;              // their largest colour value
};
LightAtAlphaZero lightAtAlphaZero(const FileImage& image) {
    LightAtAlphaZero found;
    if (image.alphaChannel < 0) return found;
    const auto channels = std::size_t(image.channels);
    found.of = image.pixels.size() / sampleBytes(image.type) / channels;
    for (std::size_t p = 0; p < found.of; ++p) {
        const std::size_t first = p * channels;
        if (sampleAsFloat(image.pixels.data(), image.type, first + std::size_t(image.alphaChannel)) > 0)
            continue;
        double light = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            if (int(c) == image.alphaChannel) continue;
            const float v = sampleAsFloat(image.pixels.data(), image.type, first + c);
            if (v > light) light = v;
        }
        if (light > 0) ++found.pixels, found.largest = std::max(found.largest, light);
    }
    return found;
}

}  // namespace

FinishPlan finishPlanOf(const hostsim::Host& host, const std::vector<std::string>& settings) {
    FinishPlan plan;
    plan.settings = finish::finishSettingsOf(settings);
    if (plan.settings.screen) {
        plan.screen = *plan.settings.screen;
    } else {
        const hostsim::ParamInfo& color = ParamNames(host.params()).find("Color 1");
        if (color.floatColor) {
            plan.screen = {color.floatColor->red, color.floatColor->green, color.floatColor->blue};
        } else {
            const PF_Pixel& v = color.def.u.cd.value;
            plan.screen = {v.red / 255.0f, v.green / 255.0f, v.blue / 255.0f};
        }
    }
    if (plan.settings.spill && !finish::limitFits(*plan.settings.spill, plan.screen))
        throw Failure(
            kExitUsage,
            cat(inQuotes("Finish/Spill"), " cannot limit the screen's channel by itself: the screen colour ",
                numberText(plan.screen[0]), ",", numberText(plan.screen[1]), ",", numberText(plan.screen[2]),
                " spills its ",
                std::array{"red", "green", "blue"}[std::size_t(finish::screenChannel(plan.screen))],
                "; limit it by another channel, average or max"));
    return plan;
}

void finishResult(const FinishPlan& plan, const HostImage& result, const PF_LRect& part,
                  const OIIO::ImageSpec& spec, int downsample, int frame, CachedMatte (&cache)[3]) {
    const finish::FinishSettings& s = plan.settings;
    if (!s.any()) return;
    finish::FrameStages stages;
    if (s.unmix) stages.unmix = plan.screen;
    if (s.refine) stages.refine = plan.screen;
    stages.status = s.status;
    if (s.spill)
        stages.spill = finish::SpillSettings{*s.spill, s.spillStrength, s.spillLuminance, plan.screen};
    const finish::OutputGrid grid{spec.x - spec.full_x + part.left * downsample,
                                  spec.y - spec.full_y + part.top * downsample, result.width, result.height,
                                  downsample};
    if (!s.garbage.empty()) stages.garbage = coverageOf(s.garbage, grid, frame, cache[0]);
    if (!s.holdout.empty()) stages.holdout = coverageOf(s.holdout, grid, frame, cache[1]);
    if (!s.cleanPlate.empty() && (s.refine || s.unmix)) {
        const std::optional<FramePattern> pattern = parseFramePattern(s.cleanPlate);
        const std::string path = pattern ? pattern->path(frame) : s.cleanPlate;
        if (cache[2].path != path) {
            cache[2].plate = plateOf(path);
            cache[2].path = path;
        }
        stages.plate = finish::plateColors(cache[2].plate, grid, plan.screen);
    }
    finish::finishFrame(result, stages);
}

// Reads, renders and writes one frame on `worker`.
void renderFrame(Worker& worker, const RenderRequest& request, const FrameJob& job,
                 std::optional<OutputFormat> format, std::ostream& warnings, std::string& note) {
    std::optional<Stopwatch> stage(std::in_place, worker.reading);
    const FileImage image = readImage(job.input);
    stage.reset();
    renderImage(worker, request, job, image, format, warnings, note);
}

void renderImage(Worker& worker, const RenderRequest& request, const FrameJob& job, const FileImage& image,
                 std::optional<OutputFormat> format, std::ostream& warnings, std::string& note,
                 const ResultSink& sink) {
    hostsim::Host& host = *worker.host;
    std::optional<Stopwatch> stage(std::in_place, worker.rendering);
    note = image.note;
    // The effect keys straight colour, as a host hands it footage whose
    // alpha it has interpreted. Said where it makes a difference: an
    // opaque picture is the same either way.
    const Alpha inputAlpha = request.alphaIn.value_or(image.color);
    if (!request.alphaIn && image.color == Alpha::Premultiplied &&
        !everyPixelOpaque(image.pixels.data(), image.type, image.channels, image.alphaChannel,
                          std::size_t(image.spec.width) * std::size_t(image.spec.height)))
        note.append(note.empty() ? "" : "; ")
            .append(
                cat(inQuotes(job.input),
                    " holds colour premultiplied by alpha (as OpenEXR, and TIFF marked associated, do); it "
                    "is keyed as straight colour, divided by alpha (--alpha-in straight takes it as "
                    "stored)"));
    // Premultiplied colour where alpha is 0 is keyed as straight colour of
    // no coverage: it comes out 0. Said, with how many pixels it costs and
    // how to keep them; a picture held wholly at alpha 0 comes out empty.
    if (inputAlpha == Alpha::Premultiplied) {
        if (const LightAtAlphaZero light = lightAtAlphaZero(image); light.pixels == light.of && light.of > 0)
            warnings << "dozkey: warning: "
                     << cat(inQuotes(job.input),
                            " has alpha 0 at every pixel while its colour holds a picture (values up to ",
                            numberText(light.largest),
                            "): as premultiplied colour it covers nothing, and the output is empty; "
                            "--alpha-in straight --alpha-out straight keys its colour and keeps it")
                     << "\n";
        else if (light.pixels > 0)
            note = cat(note, note.empty() ? "" : "; ", std::to_string(light.pixels),
                       light.pixels == 1 ? " pixel" : " pixels", " of ", inQuotes(job.input),
                       " hold light at alpha 0 (colour up to ", numberText(light.largest),
                       "), which keying as straight colour makes 0; --alpha-in straight --alpha-out straight "
                       "keeps them");
    }
    const int depth = request.depth != 0 ? request.depth : defaultDepth(image.type);
    if (request.legacy && depth == 32)
        throw Failure(kExitUsage, cat("--legacy renders at 8 or 16 bits; this ", sampleTypeName(image.type),
                                      " input renders at 32 unless --depth 8 or --depth 16 is given"));
    if (depth != 32) {
        if (const double largest = largestColorValue(image); largest > 1)
            note = cat(note, note.empty() ? "" : "; ", inQuotes(job.input),
                       " holds colour values above 1 (up to ", numberText(largest), "), which --depth ",
                       std::to_string(depth), " clips to 1; --depth 32 keeps them");
    }

    const hostsim::HostWorld source = sourceWorld(host, image, depth, inputAlpha);
    FrameRenderOptions options;
    options.depth = depth;
    options.legacy = request.legacy;
    options.downsample = request.downsample;
    options.region = request.region;
    const std::optional<EffectResult> rendered =
        renderEffect(worker, *source, image.spec, options, warnings, note);
    // No one asks a command line's host to abort (a stopped run lets the
    // frames under way finish); were one to, the frame has no output.
    if (!rendered) throw Failure(kExitEffect, "the frame was abandoned: the host was asked to abort it");
    const PF_LRect& part = rendered->part;
    const HostImage& result = rendered->pixels;
    finishResult(worker.finish, result, part, image.spec, request.downsample, job.number, worker.mattes);
    if (sink) {
        stage.emplace(worker.writing);
        sink(result, inputAlpha);
    } else if (!job.output.empty()) {
        const Alpha outputColor = request.alphaOut.value_or(outputAlpha(*format, inputAlpha));
        const OutputFile file =
            outputFileOf(result, part, image.spec, image.type, *format, outputColor, request);
        stage.emplace(worker.writing);
        writeImageReplacing(job.output, *format, file.spec, file.pixels.data());
    }
    stage.emplace(worker.writing);
    if (job.sheet) {
        try {
            writeFrameSheet(request, hostImageOf(*source, depth), part, result);
        } catch (const Failure& e) {
            throw SheetFailure(e.code(), cat("the contact sheet: ", e.what()));
        }
    }
}

hostsim::HostWorld sourceWorld(hostsim::Host& host, const FileImage& image, int depth, Alpha color) {
    hostsim::HostWorld world = host.makeHostWorld(image.spec.width, image.spec.height, depth);
    fileToHost(image.pixels.data(), image.type, image.channels, image.alphaChannel,
               hostImageOf(*world, depth), color);
    return world;
}

std::optional<EffectResult> renderEffect(Worker& worker, const PF_EffectWorld& source,
                                         const OIIO::ImageSpec& spec, const FrameRenderOptions& options,
                                         std::ostream& warnings, std::string& note) {
    hostsim::Host& host = *worker.host;
    hostsim::RenderOptions render;
    render.depth = options.depth;
    render.legacy = options.legacy;
    render.downsampleX = render.downsampleY = options.downsample;
    if (!options.region.empty()) {
        const DataRect part = regionInData(spec, options.region);
        render.region = regionAtResolution(part, options.downsample);
        if (part.clipped) note = cat(note, note.empty() ? "" : "; ", clippedRegionNote(spec, options.region));
    }
    EffectResult result;
    try {
        result.frame = host.render(source, render);
    } catch (const std::invalid_argument& e) {
        throw Failure(kExitUsage, cat("the host cannot render this: ", e.what()));
    }
    reportBookkeeping(worker, warnings);
    if (result.frame.err == PF_Interrupt_CANCEL && host.abortRequested()) return std::nullopt;
    if (result.frame.err != PF_Err_NONE) throwEffectError(host, result.frame.err);
    if (result.frame.output == nullptr) throw Failure(kExitEffect, "the host made no output for the frame");

    // The request: the whole frame, or the region cut from the output
    // world, which may cover more (the host crops the rest).
    const PF_EffectWorld& world = *result.frame.output;
    result.part = result.frame.request;
    const PF_LRect& part = result.part;
    result.pixels = crop(hostImageOf(world, options.depth), part.left - world.origin_x,
                         part.top - world.origin_y, part.right - part.left, part.bottom - part.top);
    return result;
}

Worker openWorker(const RenderRequest& request, const std::vector<std::string>& settings,
                  int iterateThreads) {
    Worker worker;
    worker.host = openEffect(request.modulePath, renderHostOptions());
    worker.host->setIterateThreads(iterateThreads);
    applySettings(*worker.host, settings);
    worker.finish = finishPlanOf(*worker.host, settings);
    return worker;
}

}  // namespace dozkey
