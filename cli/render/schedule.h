// Scheduling the frames of a render: how many hosts render at once and how
// the threads are shared, the frames handed out to them, and what the run
// reports while and after it renders.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "frame.h"
#include "hostsim/host.h"
#include "plan.h"
#include "request.h"

namespace dozkey {

// What a sequence and a clip set up alike before and after their frames.

// The threads a run renders on: --threads, else one per core.
int runThreads(const RenderRequest& request);

// The hosts a run of `frames` frames renders on over `threads` threads: a
// frame per thread while there are frames enough, `first` (the host the
// settings were checked on) and a new one per other frame in flight, each
// with `settings` applied; the threads left over split the pixel loops.
// The hosts are set up one after another: the module's global setup is not
// sent from two threads at once.
std::vector<Worker> openWorkers(const RenderRequest& request, std::unique_ptr<hostsim::Host> first,
                                const std::vector<std::string>& settings, int threads, int frames);

// The name of a stop signal, for messages: "SIGINT", "SIGTERM".
const char* signalName(int signal);

// "; 4 skipped, their outputs exist (--skip-existing)", or nothing.
std::string skippedText(int skipped);

// "dozkey: 5 frames rendered in 1.0 s (5.00 fps)".
std::string renderedText(int frames, double seconds);

// Renders the frames of `plan`, which holds some, `first` (the host the
// settings were checked on) rendering the first. Of request.threads, a frame
// per thread while there are frames enough, each on a host of its own with
// `settings` applied; the threads left over split the pixel loops. A single
// file throws Failure as renderFrame() does; the frames of a sequence report
// their failures on `log` and go on (unless failFast, or a frame ran short
// of memory or threads: then no frame is begun after it), the result being
// the code of the lowest-numbered failed frame. A thread of the run's own
// that the system will not start ends it before any frame is begun, with
// its exception (reportOf(): "cannot start a thread", kExitEffect). A stop
// signal ends the run with kExitInterrupted or kExitTerminated once the
// frames in flight are done.
// Progress, the summary and with request.timings the time per stage go to
// `log`.
ExitCode renderFrames(const RenderRequest& request, const Plan& plan, std::unique_ptr<hostsim::Host> first,
                      const std::vector<std::string>& settings, std::ostream& log);

}  // namespace dozkey
