/*
 * Runs one render command from checks to exit code. runRender() validates the request, plans the
 * frames as jobs, opens a first host and proves the settings on it before anything is written. A
 * single file is then rendered on the calling thread, while a sequence goes to worker threads,
 * each with a host of its own, which send events back to the calling thread for reporting. Either
 * way a frame passes through renderFrame(): read, convert to a host world, render, convert back,
 * write. Errors travel as Failure exceptions, except that in a sequence they are recorded per
 * frame so that other frames can go on.
 */
#include "render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "effect.h"
#include "image_io.h"
#include "param_values.h"
#include "pick.h"
#include "presets.h"
#include "progress.h"
#include "sample_convert.h"
#include "sequence.h"
#include "stop_signals.h"
#include "text.h"
#include "views.h"

namespace dozkey {
namespace {

// The depth used when --depth is not given: 8-bit and 16-bit integer files keep their depth, and
// any other sample type renders in 32-bit float.
int defaultDepth(SampleType type) {
    switch (type) {
        case SampleType::UInt8: return 8;
        case SampleType::UInt16: return 16;
        default: return 32;
    }
}

// A view of the world's own memory, with no pixels copied: it is valid only while the world
// exists, and moving its data pointer selects a part of the picture.
HostImage hostImageOf(const PF_EffectWorld& world, int depth) {
    return HostImage{world.data, world.width, world.height, world.rowbytes, depth};
}

std::string inQuotes(const std::filesystem::path& p) {
    return cat("'", p.string(), "'");
}

// One frame to render: its number (0 for a single file), input and output.
struct FrameJob {
    int number = 0;
    std::filesystem::path input;
    std::filesystem::path output;  // empty: none (only the contact sheet)
    bool sheet = false;            // also write the contact sheet from this frame
};

// A host world given back however the frame ends.
class HostWorld {
public:
    // Takes over the duty to dispose of `world`, which may be null, as when a render made no
    // output. The host must outlive this object.
    HostWorld(hostsim::Host& host, PF_EffectWorld* world) : host_(host), world_(world) {}
    ~HostWorld() {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program, even while another Failure is being carried up. A disposal that fails is
        // therefore dropped here.
        try {
            if (world_ != nullptr) host_.disposeHostWorld(world_);
        } catch (const std::exception&) {
        }
    }
    // A copy would dispose of the same world a second time.
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;
    PF_EffectWorld* get() const { return world_; }

private:
    hostsim::Host& host_;
    PF_EffectWorld* world_;
};

// One simulated host with the module loaded and the settings applied; a
// sequence has one per frame in flight.
struct Worker {
    // Held by pointer so that a Worker can move when the vector of workers grows, while the host
    // itself stays where it is.
    std::unique_ptr<hostsim::Host> host;
    // How many of the host's violations have been printed, which is also the index of the first
    // new one.
    std::size_t violationsReported = 0;
    // Seconds this worker spent on its frames' three stages.
    double reading = 0, rendering = 0, writing = 0;
};

// Adds the seconds from its making to its end to `total`.
class Stopwatch {
public:
    explicit Stopwatch(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    // Adding the time in the destructor counts a stage that ends in an exception as well. `total`
    // is held by reference and must outlive the stopwatch.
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
    // The host's list is read on from where the last report ended: with 3 breaches reported and 5
    // now listed, entries 3 and 4 are printed and the mark moves to 5.
    for (std::size_t i = worker.violationsReported; i < violations.size(); ++i)
        warnings << "dozkey: warning: host protocol breach: " << violations[i] << "\n";
    worker.violationsReported = violations.size();
}

// The spec of a grey image holding `rgba`'s alpha.
OIIO::ImageSpec matteSpec(OIIO::ImageSpec spec) {
    spec.nchannels = 1;
    spec.channelnames = {"Y"};
    // OpenImageIO's value for an image without an alpha channel: the one channel is now plain
    // grey.
    spec.alpha_channel = -1;
    // Formats listed per channel would still describe the channels of the old layout; with the
    // list empty, the spec's single format holds for the grey channel.
    spec.channelformats.clear();
    return spec;
}

// Division rounded up, for a >= 0 and b > 0: 1919 pixels at half resolution need (1919 + 1) / 2 =
// 960, so the odd last pixel is still covered.
int ceilDiv(int a, int b) {
    return (a + b - 1) / b;
}

// --region X,Y,W,H, in the input's pixels, as the render pixels that cover
// it at 1/downsample resolution.
PF_LRect regionAtResolution(const std::vector<int>& r, const OIIO::ImageSpec& image, int downsample) {
    // The width is compared with what remains to the right of X, rather than X + W with the image
    // width, because that sum could overflow an int for huge arguments. The height is checked the
    // same way.
    if (r.size() != 4 || r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[2] > image.width - r[0] ||
        r[3] > image.height - r[1])
        throw Failure(kExitUsage, "--region X,Y,W,H must be a non-empty rectangle inside the " +
                                      std::to_string(image.width) + " x " + std::to_string(image.height) +
                                      " input");
    // The near edges round down and the far edges up, so no requested pixel is lost. Region
    // 101,50,200,100 at downsample 2 gives left 50, top 25, right ceilDiv(301, 2) = 151 and bottom
    // 75, which covers input columns 100 to 301.
    return PF_LRect{r[0] / downsample, r[1] / downsample, ceilDiv(r[0] + r[2], downsample),
                    ceilDiv(r[1] + r[3], downsample)};
}

// Reads, renders and writes one frame on `worker`. Throws Failure; `note`
// gets what the reading left out of the file.
void renderFrame(Worker& worker, const RenderRequest& request, const FrameJob& job,
                 std::optional<OutputFormat> format, std::ostream& warnings, std::string& note) {
    hostsim::Host& host = *worker.host;
    // One stopwatch at a time runs for the frame. Each emplace() below first destroys the running
    // one, which books its seconds to the stage just ended, and then starts the next.
    std::optional<Stopwatch> stage(std::in_place, worker.reading);
    const FileImage image = readImage(job.input);
    stage.emplace(worker.rendering);
    // Set before anything below can throw, so a frame that fails later still hands its note to the
    // caller.
    note = image.note;
    const int depth = request.depth != 0 ? request.depth : defaultDepth(image.type);
    // runRender() has already refused an explicit --depth 32; this catches the 32 that comes from
    // the file's own sample type, known only once the file is read.
    if (request.legacy && depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits; this " +
                                      std::string(sampleTypeName(image.type)) +
                                      " input renders at 32 unless --depth 8 or --depth 16 is given");

    // Owned from the moment it is made, so each throw below gives the world back to the host.
    const HostWorld source(host, host.makeHostWorld(image.spec.width, image.spec.height, depth));
    fileToHost(image.pixels.data(), image.type, image.channels, image.alphaChannel,
               hostImageOf(*source.get(), depth));

    hostsim::RenderOptions render;
    render.depth = depth;
    render.legacy = request.legacy;
    render.downsampleX = render.downsampleY = request.downsample;
    if (!request.region.empty())
        render.region = regionAtResolution(request.region, image.spec, request.downsample);
    hostsim::RenderedFrame frame;
    try {
        // An invalid_argument from the host is turned into a usage error, so that it ends with
        // that exit code. Other exceptions pass through unchanged.
        frame = host.render(*source.get(), render);
    } catch (const std::invalid_argument& e) {
        throw Failure(kExitUsage, std::string("the host cannot render this: ") + e.what());
    }
    // Guarded before the checks below, since a frame reported as failed may still carry a world to
    // give back. A null output is accepted too.
    const HostWorld output(host, frame.output);
    // Comes before the error checks so that the warnings of a frame that failed are still
    // reported.
    reportBookkeeping(worker, warnings);
    if (frame.err != PF_Err_NONE) throw Failure(kExitEffect, "the effect returned " + errorName(frame.err));
    if (frame.output == nullptr) throw Failure(kExitEffect, "the host made no output for the frame");

    // The file holds the request: the whole frame, or the region cut from
    // the output world, which may cover more (the host crops the rest). Its
    // data window lies where the part lies in the frame.
    const PF_EffectWorld& world = *frame.output;
    const PF_LRect& part = frame.request;
    // Bytes of one four-channel pixel: 1, 2 or 4 bytes a channel.
    const int pixelBytes = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    HostImage result = hostImageOf(world, depth);
    // `part` is in frame coordinates and the world starts at its origin, so the difference is the
    // offset inside the world. With part.left 50, origin_x 40 and 16-bit pixels, the view starts
    // 10 * 8 = 80 bytes into the row. The row stride stays that of the whole world, which is how
    // the columns outside the part are stepped over.
    result.data = reinterpret_cast<unsigned char*>(world.data) +
                  std::ptrdiff_t(part.top - world.origin_y) * world.rowbytes +
                  std::ptrdiff_t(part.left - world.origin_x) * pixelBytes;
    result.width = part.right - part.left;
    result.height = part.bottom - part.top;
    if (!job.output.empty()) {
        // `format` holds a value whenever a job has an output, because runRender() sets both from
        // the same request.output.
        const SampleType outType = outputSampleType(*format, image.type);
        // The spec is made for the whole frame at render resolution, its size rounded up, and only
        // then narrowed to the rendered part below.
        OIIO::ImageSpec spec = outputSpec(image.spec, ceilDiv(image.spec.width, request.downsample),
                                          ceilDiv(image.spec.height, request.downsample), request.downsample,
                                          request.downsample, outType, *format);
        spec.x += part.left;
        spec.y += part.top;
        spec.width = result.width;
        spec.height = result.height;
        if (*format == OutputFormat::Png) setPngCompression(spec, request.pngLevel);
        // Must come before the buffer is sized, as it changes the channel count: a 960 x 540 matte
        // of 16-bit samples takes 960 * 540 * 1 * 2 = 1036800 bytes. The factors are widened to
        // size_t first so the product is not formed in int.
        if (request.matte) spec = matteSpec(spec);
        std::vector<unsigned char> pixels(std::size_t(result.width) * std::size_t(result.height) *
                                          std::size_t(spec.nchannels) * sampleBytes(outType));
        if (request.matte)
            hostAlphaToFile(result, outType, pixels.data());
        else
            hostToFile(result, outType, pixels.data());
        stage.emplace(worker.writing);
        writeImageReplacing(job.output, *format, spec, pixels.data());
    }
    // After an output was written this only restarts the same counter, so no time is lost; for a
    // job with just a sheet it is what ends the rendering stage.
    stage.emplace(worker.writing);
    if (job.sheet) {
        // The source panel shows the same part of the input as the result.
        HostImage sourcePart = hostImageOf(*source.get(), depth);
        // Back from render pixels to input pixels, since the source world is at full resolution: a
        // part starting at column 50 with downsample 2 starts at input column 100.
        const int left = part.left * request.downsample, top = part.top * request.downsample;
        sourcePart.data = static_cast<unsigned char*>(sourcePart.data) +
                          std::ptrdiff_t(top) * sourcePart.rowBytes + std::ptrdiff_t(left) * pixelBytes;
        // The view is shortened by as much as its start moved, so it still ends at the world's
        // right and bottom edges instead of running past them.
        sourcePart.width -= left;
        sourcePart.height -= top;
        writeContactSheet(request.sheet, sourcePart, request.downsample, result);
    }
}

// The frames this run renders, and the inputs of the whole range (which no
// output may replace, whichever chunk writes it).
struct Plan {
    bool sequence = false;
    FrameRange range;  // of the whole sequence
    std::vector<FrameJob> jobs;
    std::vector<std::filesystem::path> allInputs;
    std::filesystem::path pickFrom;  // where @X,Y colours are picked: the first frame of the range
};

// Turns the request into jobs without opening an image. A sequence's range comes from --frames or
// from the numbers found on disk, and --chunk then narrows the jobs but not allInputs or pickFrom,
// so each chunk picks its colours from the same frame and checks its outputs against the inputs of
// the whole range.
Plan planFrames(const RenderRequest& request) {
    Plan plan;
    const std::optional<FramePattern> in = parseFramePattern(request.input.string());
    const std::optional<FramePattern> out =
        request.output.empty() ? std::nullopt : parseFramePattern(request.output.string());
    if (!in) {
        if (!request.frames.empty() || !request.chunk.empty())
            throw Failure(kExitUsage,
                          "--frames and --chunk take a sequence: an input with a frame number as "
                          "#### or %04d, not " +
                              inQuotes(request.input));
        if (out)
            throw Failure(kExitUsage, "the output " + inQuotes(request.output) +
                                          " has a frame number but the input " + inQuotes(request.input) +
                                          " is one file");
        // A run that only saves a preset gets no job, yet the input is still recorded below,
        // because the settings may pick colours from it.
        if (!request.output.empty() || !request.sheet.empty())
            plan.jobs.push_back({0, request.input, request.output, !request.sheet.empty()});
        plan.allInputs.push_back(request.input);
        plan.pickFrom = request.input;
        return plan;
    }
    if (!request.output.empty() && !out)
        throw Failure(kExitUsage, "the input " + inQuotes(request.input) +
                                      " is a sequence; the output needs a frame number too (#### or %04d), "
                                      "not " +
                                      inQuotes(request.output));
    plan.sequence = true;
    if (!request.frames.empty()) {
        plan.range = parseFrameRange(request.frames);
    } else {
        const std::vector<int> found = framesOnDisk(*in);
        if (found.empty())
            throw Failure(kExitInput, "no file matches " + inQuotes(request.input) + " (give --frames A-B)");
        // Both ends count as frames, so a difference of kMaxFrames already means one frame more
        // than the limit.
        if (found.back() - found.front() >= kMaxFrames)
            throw Failure(kExitUsage, cat("the files of ", inQuotes(request.input), " span frames ",
                                          std::to_string(found.front()), " to ", std::to_string(found.back()),
                                          "; give --frames A-B"));
        plan.range = {found.front(), found.back()};
    }
    const FrameRange run =
        request.chunk.empty() ? plan.range : chunkOf(plan.range, parseChunk(request.chunk));
    for (int f = plan.range.first; f <= plan.range.last; ++f) plan.allInputs.emplace_back(in->path(f));
    plan.pickFrom = plan.allInputs.front();
    for (int f = run.first; f <= run.last; ++f) {
        // Tied to the first frame of the whole range, not of this chunk, so that of several chunks
        // only the one holding that frame writes the sheet.
        const bool sheet = !request.sheet.empty() && f == plan.range.first;
        // With no output pattern only the sheet's frame is worth rendering; the others would write
        // nothing.
        if (!out && !sheet) continue;
        plan.jobs.push_back({f, in->path(f), out ? std::filesystem::path(out->path(f)) : "", sheet});
    }
    return plan;
}

// Refuses a command that would write over one of its inputs: an output, the
// contact sheet or the preset naming an input file (compared by identity),
// or the contact sheet naming an output.
void refuseOverwrites(const RenderRequest& request, const Plan& plan) {
    // Keyed by file identity, so another spelling of a path or a link to the same file is
    // recognised. The path is kept for the message. An input without an identity is left out.
    std::map<FileId, std::filesystem::path> inputs;
    for (const auto& p : plan.allInputs) {
        if (const auto id = fileIdOf(p)) inputs.emplace(*id, p);
    }
    for (const auto& p : request.presets) {
        if (const auto id = fileIdOf(p)) inputs.emplace(*id, p);
    }
    const auto refuseIfInput = [&](const std::filesystem::path& written, const char* what) {
        const auto id = fileIdOf(written);
        // A file without an identity cannot match any input in the map, so there is nothing to
        // refuse.
        if (!id) return;
        const auto it = inputs.find(*id);
        if (it == inputs.end()) return;
        throw Failure(kExitUsage, std::string(what) + " " + inQuotes(written) + " is the input " +
                                      inQuotes(it->second) + "; refusing to write over it");
    };
    for (const FrameJob& job : plan.jobs) {
        if (!job.output.empty()) refuseIfInput(job.output, "the output");
    }
    if (!request.sheet.empty()) {
        refuseIfInput(request.sheet, "the contact sheet");
        std::error_code ec;
        const auto sheetPath = std::filesystem::weakly_canonical(request.sheet, ec);
        for (const FrameJob& job : plan.jobs) {
            if (!job.output.empty() && !ec && std::filesystem::weakly_canonical(job.output, ec) == sheetPath)
                throw Failure(kExitUsage, "the contact sheet " + inQuotes(request.sheet) +
                                              " is also an output; give it a name of its own");
        }
    }
    if (!request.savePreset.empty()) refuseIfInput(request.savePreset, "the preset to save");
}

// Loads the module and applies the settings; `names` is set from the first
// host.
Worker openWorker(const RenderRequest& request, const std::vector<std::string>& settings,
                  int iterateThreads) {
    // `settings` must be the texts applySettings() returned, with picks already resolved. They are
    // applied in the same order as on the first host, so a later setting of a parameter overrides
    // an earlier one here too.
    Worker worker;
    worker.host = openEffect(request.modulePath, renderHostOptions());
    worker.host->setIterateThreads(iterateThreads);
    const ParamNames names(worker.host->params());
    for (const std::string& setting : settings) applyParamSetting(*worker.host, names, setting);
    return worker;
}

// The settings of the presets then --param, picks resolved, each checked on
// `host`: the same texts then apply to every other host.
std::vector<std::string> applySettings(const RenderRequest& request, const Plan& plan, hostsim::Host& host) {
    // The order decides who wins: presets in the order given, then --param, so a parameter set on
    // the command line overrides the same one from a preset. The returned list keeps that order
    // for openWorker().
    const ParamNames names(host.params());
    std::vector<std::string> all;
    for (const auto& preset : request.presets) {
        std::vector<std::string> settings = readPreset(preset);
        try {
            // Rewrites the picks in place before they are applied, so what is added to `all` is
            // the resolved text and the other hosts need not pick again.
            resolvePicks(settings, names, plan.pickFrom);
            for (const std::string& s : settings) applyParamSetting(host, names, s);
        } catch (const Failure& e) {
            // Only usage errors gain the preset's name; the rest, such as an input that cannot be
            // read, go on with their own code and message.
            if (e.code() != kExitUsage) throw;
            throw Failure(kExitUsage, "preset " + inQuotes(preset) + ": " + e.what());
        }
        all.insert(all.end(), settings.begin(), settings.end());
    }
    // Copied because resolvePicks() edits the list and the request is const.
    std::vector<std::string> params = request.params;
    resolvePicks(params, names, plan.pickFrom);
    for (const std::string& s : params) applyParamSetting(host, names, s);
    all.insert(all.end(), params.begin(), params.end());
    return all;
}

// The name of a stop signal, for messages.
const char* signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

// Every file the frame writes exists already.
bool alreadyWritten(const FrameJob& job, const RenderRequest& request) {
    // With an error_code, exists() does not throw: a path that cannot be examined counts as
    // missing, and the frame is rendered again. A job that also makes the sheet is done only when
    // the sheet exists as well as its output.
    std::error_code ec;
    return (job.output.empty() || std::filesystem::exists(job.output, ec)) &&
           (!job.sheet || std::filesystem::exists(request.sheet, ec));
}

// "; 4 skipped, their outputs exist (--skip-existing)", or nothing.
std::string skippedText(int skipped) {
    return skipped == 0
               ? ""
               : cat("; ", std::to_string(skipped), " skipped, their outputs exist (--skip-existing)");
}

// What a frame's worker tells the thread that reports.
struct FrameEvent {
    // Index into plan.jobs, not the frame's number; it means nothing when workerDone is set.
    std::size_t job = 0;
    bool workerDone = false;  // the worker has no more frames
    std::optional<ExitCode> failed;
    std::string message;   // the failure
    std::string warnings;  // bookkeeping warnings
    std::string note;      // what reading left out
};

// Worker threads take jobs from a shared counter and post one event per frame. The calling thread
// alone touches the progress display, the log and the failure list, so those need no lock; only
// the event queue is guarded by the mutex.
ExitCode renderSequence(const RenderRequest& request, const Plan& plan, int skipped,
                        std::optional<OutputFormat> format, std::vector<Worker>& workers, std::ostream& log) {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<FrameEvent> events;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    const auto post = [&](FrameEvent e) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(e));
        }
        // Notified after the lock is released, so the woken thread need not wait for it. One
        // notification is enough because only the reporting thread waits.
        ready.notify_one();
    };
    const auto work = [&](Worker& worker) {
        // The atomic increment gives each index to one worker. The stop flag and the signal are
        // looked at only between frames, so a frame already begun is finished, not abandoned half
        // way.
        for (std::size_t j = next++; j < plan.jobs.size() && !stop.load() && stopSignal() == 0; j = next++) {
            FrameEvent e;
            e.job = j;
            std::ostringstream warnings;
            try {
                renderFrame(worker, request, plan.jobs[j], format, warnings, e.note);
            } catch (...) {
                // An exception that left a thread's function would end the whole program, so
                // whatever was thrown becomes part of the event.
                FailureReport failure = reportOf(std::current_exception());
                e.failed = failure.code;
                e.message = std::move(failure.message);
            }
            e.warnings = warnings.str();
            // Set by the worker itself, so the others see it before their next frame without
            // waiting for the reporting thread to reach this event.
            if (e.failed && request.failFast) stop = true;
            post(std::move(e));
        }
        // Posted after the worker's last frame event. The queue is first in, first out, so once
        // this arrives the reporting thread has handled each of that worker's frames.
        FrameEvent done;
        done.workerDone = true;
        post(std::move(done));
    };

    Progress progress(log, int(plan.jobs.size()), request.terminal, request.quiet);
    std::vector<std::thread> threads;
    // std::thread copies its arguments, and a Worker cannot be copied; the reference also lets the
    // stage times add up in the caller's workers, where reportTimings() reads them. The vector
    // must not grow while the threads run.
    for (Worker& w : workers) threads.emplace_back(work, std::ref(w));

    // Frames finish in any order, but the map sorts them: if frame 12 fails before frame 7, the
    // list still reads "7, 12" and the exit code is that of frame 7.
    std::map<int, ExitCode> failures;  // by frame number
    bool noted = false;
    int rendered = 0;
    for (std::size_t running = workers.size(); running > 0;) {
        FrameEvent e;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers both an event posted before the wait began and a wake-up with
            // nothing queued.
            ready.wait(lock, [&] { return !events.empty(); });
            e = std::move(events.front());
            events.pop_front();
        }
        if (e.workerDone) {
            --running;
            continue;
        }
        const int number = plan.jobs[e.job].number;
        if (!e.warnings.empty()) {
            std::string text = e.warnings;
            if (text.back() == '\n') text.pop_back();
            progress.message(text);
        }
        if (!e.note.empty() && !noted) {
            progress.message("dozkey: note: " + e.note + " (the same for other frames is not repeated)");
            noted = true;
        }
        if (e.failed) {
            failures.emplace(number, *e.failed);
            progress.message("dozkey: frame " + std::to_string(number) + ": " + e.message);
            if (request.failFast) stop = true;
        } else {
            ++rendered;
            progress.frameDone(number);
        }
    }
    // The threads use this function's locals by reference, so they must have ended before it
    // returns.
    for (std::thread& t : threads) t.join();
    progress.finish();

    const int total = int(plan.jobs.size());
    std::string list;
    for (const auto& [number, code] : failures) list += (list.empty() ? "" : ", ") + std::to_string(number);
    // Includes jobs whose index a worker took but then dropped on seeing the stop: of 100 jobs
    // with 40 rendered and 2 failed, 58 count as not started.
    const int notStarted = total - rendered - int(failures.size());
    // A stop signal outranks frame failures in the exit code. The code is the shell's convention
    // of 128 plus the signal number, so SIGINT, 2, gives 130.
    if (const int signal = stopSignal(); signal != 0) {
        log << "dozkey: stopped by " << signalName(signal) << ": " << rendered << " of " << total
            << " frames rendered, " << notStarted << " not started";
        if (!failures.empty()) log << ", " << failures.size() << " failed: " << list;
        log << skippedText(skipped) << "; run again with --skip-existing to render the rest\n";
        return ExitCode(128 + signal);
    }
    // With no failure and no signal nothing stops the workers early, so `total` is also the number
    // rendered.
    if (failures.empty()) {
        if (!request.quiet) {
            char text[160];
            const double t = progress.seconds();
            std::snprintf(text, sizeof text, "dozkey: %d frame%s rendered in %.1f s (%.2f fps)", total,
                          total == 1 ? "" : "s", t, t > 0 ? total / t : 0.0);
            log << text << skippedText(skipped) << "\n";
        }
        return kExitOk;
    }
    log << "dozkey: " << failures.size() << " of " << total << " frames failed: " << list;
    if (notStarted > 0) log << "; " << notStarted << " not rendered after the first failure (--fail-fast)";
    log << skippedText(skipped) << "\n";
    return failures.begin()->second;
}

// The seconds per frame spent reading, rendering and writing, summed over
// the threads, and each one's share.
void reportTimings(const std::vector<Worker>& workers, int frames, std::ostream& log) {
    // These are thread seconds, not elapsed time: four workers that each render for 2 s over 40
    // frames give 8 s / 40 = 200 ms a frame, though the run took about 2 s.
    double reading = 0, rendering = 0, writing = 0;
    for (const Worker& w : workers) reading += w.reading, rendering += w.rendering, writing += w.writing;
    // The small floor keeps the shares from dividing by zero when no time was recorded; the frame
    // count has a floor of 1 for the same reason.
    const double all = std::max(reading + rendering + writing, 1e-9);
    const double n = std::max(frames, 1);
    char text[200];
    std::snprintf(text, sizeof text,
                  "dozkey: per frame: reading %.1f ms (%.0f%%), rendering %.1f ms (%.0f%%), writing %.1f ms "
                  "(%.0f%%)\n",
                  1000 * reading / n, 100 * reading / all, 1000 * rendering / n, 100 * rendering / all,
                  1000 * writing / n, 100 * writing / all);
    log << text;
    // Within rendering: the simulated host's own image work (making, copying
    // and checking worlds), which a real host's would replace.
    double host = 0;
    for (const Worker& w : workers)
        if (w.host) host += std::chrono::duration<double>(w.host->ownTime()).count();
    // The share is of all three stages together, as in the line above, and this time is already
    // contained in them, so the percentages of the two lines are not to be added.
    std::snprintf(text, sizeof text, "dozkey: per frame: the simulated host's own work %.1f ms (%.1f%%)\n",
                  1000 * host / n, 100 * host / all);
    log << text;
}

}  // namespace

// The order of steps matters: a command refused by the checks, the plan or the settings must throw
// before the first folder is made or file written.
ExitCode runRender(const RenderRequest& request, std::ostream& log) {
    std::optional<OutputFormat> format;
    if (!request.output.empty()) {
        format = outputFormatFor(request.output);
        if (!format)
            throw Failure(kExitUsage, "cannot write " + request.output.string() +
                                          ": the output must end in .png, .tif, .tiff or .exr");
    }
    // An extension that is not known gives an empty optional, which differs from Png too and so is
    // refused here as well.
    if (!request.sheet.empty() && outputFormatFor(request.sheet) != OutputFormat::Png)
        throw Failure(kExitUsage, "the contact sheet " + inQuotes(request.sheet) + " must end in .png");
    if (request.output.empty() && request.sheet.empty() && request.savePreset.empty())
        throw Failure(kExitUsage, "--output is required (unless --sheet or --save-preset is given)");
    if (request.legacy && request.depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits, not at --depth 32");

    // A named object, because a temporary would be destroyed at the end of this statement instead
    // of lasting until the run returns.
    const StopSignals stopSignals;
    Plan plan = planFrames(request);
    refuseOverwrites(request, plan);
    // Every file this run may write, skipped frames' too (their stale
    // temporaries are this run's to clear).
    std::vector<std::filesystem::path> written{request.savePreset};
    for (const FrameJob& job : plan.jobs) {
        written.push_back(job.output);
        if (job.sheet) written.push_back(request.sheet);
    }
    // Taken before --skip-existing removes jobs, to tell a run that had none from one whose frames
    // are all done; the two end with different messages.
    const bool emptyChunk = plan.jobs.empty();
    int skipped = 0;
    if (request.skipExisting) {
        const auto done = std::remove_if(plan.jobs.begin(), plan.jobs.end(),
                                         [&](const FrameJob& job) { return alreadyWritten(job, request); });
        // remove_if() moves the jobs to keep to the front in their order, so the tail's length is
        // the number skipped. It has to be read before the erase.
        skipped = int(plan.jobs.end() - done);
        plan.jobs.erase(done, plan.jobs.end());
    }

    // hardware_concurrency() may return 0 when the number is not known; one thread is used then.
    const int threads =
        request.threads > 0 ? request.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    // A frame per thread while there are frames enough; the threads left
    // over split the pixel loops of the frames in flight.
    const int inFlight = std::max(1, std::min<int>(threads, int(plan.jobs.size())));
    const int iterateThreads = std::max(1, threads / inFlight);

    std::vector<Worker> workers;
    workers.emplace_back();
    workers[0].host = openEffect(request.modulePath, renderHostOptions());
    workers[0].host->setIterateThreads(iterateThreads);
    // The first host serves as the test of the settings: a bad name or value throws here, before
    // the other hosts are opened.
    const std::vector<std::string> settings = applySettings(request, plan, *workers[0].host);

    // The command is sound: make the folders of what it writes, and clear
    // what a killed run left of its outputs.
    std::set<std::filesystem::path> folders;
    for (const auto& p : written) {
        // insert() reports whether the folder is new, so each is made once, however many frames go
        // into it. Empty paths stand for files not asked for.
        if (!p.empty() && folders.insert(p.parent_path()).second) makeFolderFor(p);
    }
    if (const int removed = removeStaleTemporaries(written); removed > 0 && !request.quiet)
        log << "dozkey: removed " << removed << " temporary file" << (removed == 1 ? "" : "s")
            << " that a stopped render left\n";

    if (!request.savePreset.empty())
        writeTextReplacing(request.savePreset,
                           presetText(*workers[0].host, ParamNames(workers[0].host->params())));
    // Also the way out of a run that only saves a preset; the condition on output and sheet keeps
    // it from being told that its chunk is empty.
    if (emptyChunk) {
        if (plan.sequence && !request.quiet && (!request.output.empty() || !request.sheet.empty()))
            log << "dozkey: chunk " << request.chunk << " of frames " << plan.range.first << "-"
                << plan.range.last << " holds no frames; nothing to render\n";
        return kExitOk;
    }
    if (plan.jobs.empty()) {
        if (!request.quiet) {
            if (plan.sequence)
                log << "dozkey: nothing to render: the outputs of all " << skipped
                    << " frames exist (--skip-existing)\n";
            else
                log << "dozkey: " << inQuotes(request.output.empty() ? request.sheet : request.output)
                    << " exists; not rendered again (--skip-existing)\n";
        }
        return kExitOk;
    }
    // Catches a signal that came while the module was loading or the settings were applied, before
    // any frame is begun.
    if (const int signal = stopSignal(); signal != 0) {
        log << "dozkey: stopped by " << signalName(signal) << " before rendering\n";
        return ExitCode(128 + signal);
    }

    // With one job there is no need for events: warnings go straight to the log, and a Failure
    // goes up to the caller, which gets its exit code from there.
    if (!plan.sequence) {
        std::string note;
        renderFrame(workers[0], request, plan.jobs[0], format, log, note);
        if (!note.empty()) log << "dozkey: note: " << note << "\n";
        if (request.timings) reportTimings(workers, 1, log);
        if (const int signal = stopSignal(); signal != 0) {
            log << "dozkey: stopped by " << signalName(signal) << " (the frame in flight was written)\n";
            return ExitCode(128 + signal);
        }
        return kExitOk;
    }
    // Every host is set up here, one after another: the module's global
    // setup is not sent from two threads at once.
    for (int i = 1; i < inFlight; ++i) workers.push_back(openWorker(request, settings, iterateThreads));
    const ExitCode code = renderSequence(request, plan, skipped, format, workers, log);
    if (request.timings) reportTimings(workers, int(plan.jobs.size()), log);
    return code;
}

}  // namespace dozkey
