#include "render.h"

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "effect.h"
#include "exit_codes.h"
#include "image_io.h"
#include "param_values.h"
#include "sample_convert.h"

namespace dozkey {
namespace {

int defaultDepth(SampleType type) {
    switch (type) {
        case SampleType::UInt8:
            return 8;
        case SampleType::UInt16:
            return 16;
        default:
            return 32;
    }
}

HostImage hostImageOf(const PF_EffectWorld& world, int depth) {
    return HostImage{world.data, world.width, world.height, world.rowbytes, depth};
}

// What the module still holds of the host's after the frame, and the
// protocol breaches the host saw: module bugs, reported but not fatal.
void reportBookkeeping(const hostsim::Host& host, std::ostream& warnings) {
    const hostsim::Outstanding held = host.outstanding();
    if (held.total() != 0)
        warnings << "dozkey: warning: the effect left host resources outstanding: " << held.describe()
                 << "\n";
    for (const std::string& v : host.violations())
        warnings << "dozkey: warning: host protocol breach: " << v << "\n";
}

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// --region X,Y,W,H, in the input's pixels, as the render pixels that cover
// it at 1/downsample resolution.
PF_LRect regionAtResolution(const std::vector<int>& r, const OIIO::ImageSpec& image, int downsample) {
    if (r.size() != 4 || r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[2] > image.width - r[0] ||
        r[3] > image.height - r[1])
        throw Failure(kExitUsage, "--region X,Y,W,H must be a non-empty rectangle inside the " +
                                      std::to_string(image.width) + " x " + std::to_string(image.height) +
                                      " input");
    return PF_LRect{r[0] / downsample, r[1] / downsample, ceilDiv(r[0] + r[2], downsample),
                    ceilDiv(r[1] + r[3], downsample)};
}

}  // namespace

void runRender(const RenderRequest& request, std::ostream& warnings) {
    const std::optional<OutputFormat> format = outputFormatFor(request.output);
    if (!format)
        throw Failure(kExitUsage, "cannot write " + request.output.string() +
                                      ": the output must end in .png, .tif, .tiff or .exr");
    if (request.legacy && request.depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits, not at --depth 32");

    const FileImage image = readImage(request.input);
    const int depth = request.depth != 0 ? request.depth : defaultDepth(image.type);
    if (request.legacy && depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits; this " +
                                      std::string(sampleTypeName(image.type)) +
                                      " input renders at 32 unless --depth 8 or --depth 16 is given");

    hostsim::HostOptions options;
    options.layerWidth = image.spec.width;
    options.layerHeight = image.spec.height;
    const std::unique_ptr<hostsim::Host> host = openEffect(request.modulePath, options);
    if (request.threads > 0) host->setIterateThreads(request.threads);
    const ParamNames names(host->params());
    for (const std::string& setting : request.params) applyParamSetting(*host, names, setting);

    PF_EffectWorld* source = host->makeHostWorld(image.spec.width, image.spec.height, depth);
    fileToHost(image.pixels.data(), image.type, image.spec.nchannels, image.alphaChannel,
               hostImageOf(*source, depth));

    hostsim::RenderOptions render;
    render.depth = depth;
    render.legacy = request.legacy;
    render.downsampleX = render.downsampleY = request.downsample;
    if (!request.region.empty()) render.region = regionAtResolution(request.region, image.spec, request.downsample);
    hostsim::RenderedFrame frame;
    try {
        frame = host->render(*source, render);
    } catch (const std::invalid_argument& e) {
        throw Failure(kExitUsage, std::string("the host cannot render this: ") + e.what());
    }
    if (frame.output != nullptr) host->checkWorld(frame.output);
    reportBookkeeping(*host, warnings);
    if (frame.err != PF_Err_NONE) throw Failure(kExitEffect, "the effect returned " + errorName(frame.err));
    if (frame.output == nullptr) throw Failure(kExitEffect, "the host made no output for the frame");

    // The file holds the request: the whole frame, or the region cut from
    // the output world, which may cover more (the host crops the rest).
    const PF_EffectWorld& world = *frame.output;
    const PF_LRect& part = frame.request;
    const int pixelBytes = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    HostImage result = hostImageOf(world, depth);
    result.data = reinterpret_cast<unsigned char*>(world.data) +
                  std::ptrdiff_t(part.top - world.origin_y) * world.rowbytes +
                  std::ptrdiff_t(part.left - world.origin_x) * pixelBytes;
    result.width = part.right - part.left;
    result.height = part.bottom - part.top;
    const SampleType outType = outputSampleType(*format, image.type);
    OIIO::ImageSpec spec =
        outputSpec(image.spec, ceilDiv(image.spec.width, request.downsample),
                   ceilDiv(image.spec.height, request.downsample), request.downsample, request.downsample, outType,
                   *format);
    spec.x += part.left;
    spec.y += part.top;
    spec.width = result.width;
    spec.height = result.height;
    std::vector<unsigned char> pixels(std::size_t(result.width) * std::size_t(result.height) * 4 *
                                      sampleBytes(outType));
    hostToFile(result, outType, pixels.data());
    host->disposeHostWorld(frame.output);
    host->disposeHostWorld(source);

    writeImageReplacing(request.output, *format, spec, pixels.data());
}

}  // namespace dozkey
