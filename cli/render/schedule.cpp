#include "schedule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "frame.h"
#include "frame_memory.h"
#include "frame_pool.h"
#include "param_values.h"
#include "progress.h"
#include "stop_signals.h"
#include "text.h"

namespace dozkey {

namespace {

// "93 MB".
std::string megabytesText(std::uint64_t bytes) {
    return cat(std::to_string((bytes + (std::uint64_t{1} << 19)) >> 20), " MB");
}

// The least of the room's parts (the address space less its threads' share
// is not told apart here: the note gives the memory itself).
std::uint64_t leastRoom(const MemoryRoom& room) {
    std::uint64_t least = UINT64_MAX;
    for (const auto& part : {room.available, room.cgroup, room.addressSpace})
        if (part) least = std::min(least, *part);
    return least;
}

}  // namespace

int runThreads(const RenderRequest& request) {
    return request.threads > 0 ? request.threads : int(std::max(1u, std::thread::hardware_concurrency()));
}

std::uint64_t frameBytesOn(const hostsim::Host& host, const std::vector<std::string>& settings, int width,
                           int height, int depth) {
    // The matte is refined when either amount is not 0; a parameter not
    // found or of another kind counts as on, the estimate erring high.
    const ParamNames names(host.params());
    const auto on = [&](const char* name) {
        try {
            const PF_ParamDef& def = names.find(name).def;
            if (def.param_type == PF_Param_FLOAT_SLIDER) return def.u.fs_d.value != 0;
            if (def.param_type == PF_Param_SLIDER) return def.u.sd.value != 0;
        } catch (const Failure&) {
        }
        return true;
    };
    FinishMemory finishing;
    try {
        const finish::FinishSettings stages = finish::finishSettingsOf(settings);
        finishing.any = stages.any();
        finishing.mattes = int(!stages.garbage.empty()) + int(!stages.holdout.empty());
        finishing.cleanPlate = !stages.cleanPlate.empty();
    } catch (const Failure&) {
        finishing = FinishMemory{true, 2, true};  // refused when the plan is made; here, erring high
    }
    return frameBytesInFlight(width, height, depth, on("Edge Thin/Amount") || on("Edge Blur/Amount")) +
           finishExtraBytes(width, height, depth, finishing);
}

std::vector<Worker> openWorkers(const RenderRequest& request, std::unique_ptr<hostsim::Host> first,
                                const std::vector<std::string>& settings, int threads, int frames,
                                std::uint64_t frameBytes, std::ostream& log, int otherThreads) {
    const MemoryRoom room = memoryRoom();
    const InFlight choice = chooseInFlight(threads, frames, frameBytes, room, otherThreads);
    const int inFlight = choice.frames;
    const int iterateThreads = choice.iterateThreads;
    if (choice.memoryBound && request.threads > 0 && !request.quiet)
        log << cat("dozkey: note: ", std::to_string(inFlight), inFlight == 1 ? " frame" : " frames",
                   " in flight of the ", std::to_string(request.threads),
                   " asked (--threads): each takes about ", megabytesText(frameBytes), " and ",
                   megabytesText(leastRoom(room)),
                   " of memory is left; the threads split each frame's pixel loops\n");
    std::vector<Worker> workers(1);
    workers[0].host = std::move(first);
    workers[0].finish = finishPlanOf(*workers[0].host, settings);
    workers[0].host->setIterateThreads(iterateThreads);
    for (int i = 1; i < inFlight; ++i) workers.push_back(openWorker(request, settings, iterateThreads));
    return workers;
}

const char* signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

std::string skippedText(int skipped) {
    return skipped == 0 ? ""
                        : cat("; ", std::to_string(skipped),
                              skipped == 1 ? " skipped, its output exists" : " skipped, their outputs exist",
                              " (--skip-existing)");
}

std::string renderedText(int frames, double seconds) {
    char text[160];
    std::snprintf(text, sizeof text, "dozkey: %d frame%s rendered in %.1f s (%.2f fps)", frames,
                  frames == 1 ? "" : "s", seconds, seconds > 0 ? frames / seconds : 0.0);
    return text;
}

namespace {

// "1 frame", "5 frames".
std::string framesText(std::size_t n) {
    return cat(std::to_string(n), n == 1 ? " frame" : " frames");
}

// What a frame's worker tells the thread that reports.
struct FrameEvent {
    std::size_t job = 0;
    std::optional<ExitCode> failed;
    std::optional<ExitCode> sheetFailed;  // the frame's contact sheet could not be written
    bool resources = false;               // the failure: the system ran short (ResourceFailure)
    bool afterShortage = false;           // it failed once another frame had run short
    std::string message;                  // the failure
    std::string warnings;                 // bookkeeping warnings
    std::string note;                     // what reading left out, a region clipped
};

ExitCode renderSequence(const RenderRequest& request, const Plan& plan, std::vector<Worker>& workers,
                        std::ostream& log) {
    const int skipped = plan.skipped;
    FramePoolSetup setup;
    setup.threads = int(workers.size());
    setup.inFlight = 2 * workers.size();
    setup.delivery = Delivery::AsDone;
    FramePool<std::size_t, FrameEvent> pool(std::move(setup));
    // Set by the first frame that runs short of memory or threads. A frame
    // in flight beside it that fails after (its read, its effect or its
    // write short of the same memory, whatever it says) is a consequence.
    std::atomic<bool> ranShort{false};

    const auto take = [&](int, std::size_t j) -> std::optional<std::size_t> {
        if (j >= plan.jobs.size() || stopSignal() != 0) return std::nullopt;
        return j;
    };
    const auto work = [&](int thread, std::size_t, std::size_t&& j) {
        FrameEvent e;
        e.job = j;
        std::ostringstream warnings;
        try {
            renderFrame(workers[std::size_t(thread)], request, plan.jobs[j], plan.format, warnings, e.note);
        } catch (const SheetFailure& sheet) {
            e.sheetFailed = sheet.code();
            e.message = sheet.what();
        } catch (...) {
            FailureReport failure = reportOf(std::current_exception());
            e.failed = failure.code;
            e.resources = failure.resources;
            e.message = std::move(failure.message);
        }
        e.warnings = warnings.str();
        if (e.failed) e.afterShortage = ranShort.load();
        if (e.failed && e.resources) ranShort.store(true);
        // Short of memory or threads, the frames after this one would
        // ask for the same: they are not begun.
        if (e.failed && (request.failFast || e.resources)) pool.stop();
        return e;
    };

    Progress progress(log, int(plan.jobs.size()), request.terminal, request.quiet);
    std::map<int, ExitCode> failures;  // by frame number
    std::optional<ExitCode> sheetFailure;
    bool noted = false;
    bool shortOfResources = false;  // a frame failed for want of memory or threads
    bool saidShort = false;         // and that was said
    int rendered = 0;
    const auto deliver = [&](std::size_t, FrameEvent&& e) {
        const int number = plan.jobs[e.job].number;
        if (!e.warnings.empty()) {
            std::string text = e.warnings;
            if (text.back() == '\n') text.pop_back();
            progress.message(text);
        }
        if (!e.note.empty() && !noted) {
            progress.message(cat("dozkey: note: ", e.note, " (the same for other frames is not repeated)"));
            noted = true;
        }
        if (e.sheetFailed) {
            sheetFailure = e.sheetFailed;
            progress.message(cat("dozkey: ", e.message));
        }
        if (e.failed) {
            failures.emplace(number, *e.failed);
            // The frames in flight beside the first short of memory or
            // threads are likely to be so too, and those that failed after
            // it are its consequence whatever they say: said once, by the
            // first delivered of the frames that ran short.
            const bool folded = e.afterShortage || (e.resources && saidShort);
            if (!folded) progress.message(cat("dozkey: frame ", std::to_string(number), ": ", e.message));
            saidShort = saidShort || (e.resources && !folded);
            shortOfResources = shortOfResources || e.resources || e.afterShortage;
        } else {
            ++rendered;
            progress.frameDone(number);
        }
        return true;
    };
    // A thread of the run's own that cannot be started ends it before any
    // frame is begun; its failure is the run's.
    try {
        pool.run(take, work, deliver);
    } catch (...) {
        progress.finish();
        throw;
    }
    progress.finish();

    const int total = int(plan.jobs.size());
    std::string list;
    for (const auto& [number, code] : failures) list += (list.empty() ? "" : ", ") + std::to_string(number);
    const int notStarted = total - rendered - int(failures.size());
    if (const int signal = stopSignal(); signal != 0) {
        log << "dozkey: stopped by " << signalName(signal) << ": " << rendered << " of "
            << framesText(std::size_t(total)) << " rendered, " << notStarted << " not started";
        if (!failures.empty()) log << ", " << failures.size() << " failed: " << list;
        log << skippedText(skipped) << "; run again with --skip-existing to render the rest\n";
        return ExitCode(128 + signal);
    }
    if (failures.empty()) {
        if (!request.quiet) log << renderedText(total, progress.seconds()) << skippedText(skipped) << "\n";
        if (sheetFailure) {
            log << "dozkey: the contact sheet " << inQuotes(request.sheet) << " was not written\n";
            return *sheetFailure;
        }
        return kExitOk;
    }
    log << "dozkey: " << failures.size() << " of " << framesText(std::size_t(total)) << " failed: " << list;
    if (notStarted > 0)
        log << "; " << notStarted
            << (shortOfResources ? " not rendered: the system ran short of memory or threads"
                                 : " not rendered after the first failure (--fail-fast)");
    log << skippedText(skipped) << "\n";
    return failures.begin()->second;
}

// The seconds per frame spent reading, rendering and writing, summed over
// the threads, and each one's share.
void reportTimings(const std::vector<Worker>& workers, int frames, std::ostream& log) {
    double reading = 0, rendering = 0, writing = 0;
    for (const Worker& w : workers) reading += w.reading, rendering += w.rendering, writing += w.writing;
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
    std::snprintf(text, sizeof text, "dozkey: per frame: the simulated host's own work %.1f ms (%.1f%%)\n",
                  1000 * host / n, 100 * host / all);
    log << text;
}

}  // namespace

ExitCode renderFrames(const RenderRequest& request, const Plan& plan, std::unique_ptr<hostsim::Host> first,
                      const std::vector<std::string>& settings, std::ostream& log) {
    if (const int signal = stopSignal(); signal != 0) {
        log << "dozkey: stopped by " << signalName(signal) << " before rendering\n";
        return ExitCode(128 + signal);
    }
    // The first frame's size stands for the sequence's.
    const std::optional<FrameShape> shape = frameShapeOf(plan.jobs[0].input, request.depth);
    const std::uint64_t frameBytes =
        shape ? frameBytesOn(*first, settings, shape->width, shape->height, shape->depth) : 0;
    std::vector<Worker> workers = openWorkers(request, std::move(first), settings, runThreads(request),
                                              int(plan.jobs.size()), frameBytes, log);

    if (!plan.sequence) {
        std::string note;
        renderFrame(workers[0], request, plan.jobs[0], plan.format, log, note);
        if (!note.empty()) log << "dozkey: note: " << note << "\n";
        if (request.timings) reportTimings(workers, 1, log);
        if (const int signal = stopSignal(); signal != 0) {
            log << "dozkey: stopped by " << signalName(signal) << " (the frame in flight was written)\n";
            return ExitCode(128 + signal);
        }
        return kExitOk;
    }
    const ExitCode code = renderSequence(request, plan, workers, log);
    if (request.timings) reportTimings(workers, int(plan.jobs.size()), log);
    return code;
}

}  // namespace dozkey
