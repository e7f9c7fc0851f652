// Stopping a render cleanly on SIGINT (Ctrl-C) or SIGTERM (what a farm
// manager sends a task it cancels or preempts).
//
// While a StopSignals lives, the first SIGINT or SIGTERM only records its
// number: the render stops starting frames, lets the frames in flight finish
// (each written whole, by rename) and exits with 128 + the signal's number,
// as shells report a process the signal ended. A second one of the same
// signal takes its default action and ends the process at once; temporary
// files it leaves are removed by the next run that writes those outputs. A
// signal the process was started ignoring (SIGINT of a background job of a
// non-interactive shell) stays ignored.
#pragma once

namespace dozkey {

class StopSignals {
public:
    StopSignals();   // installs the handlers and clears the record
    ~StopSignals();  // puts the previous handlers back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// The signal received since the handlers were installed, or 0. Safe to call
// from any thread.
int stopSignal();

}  // namespace dozkey
