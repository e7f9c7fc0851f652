#include "stop_signals.h"

#include <signal.h>

#include <atomic>

namespace dozkey {
namespace {

// Written by the handler, read by the render's threads: a lock-free atomic
// is async-signal-safe, and the handler does nothing else.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction gPrevious[2];

extern "C" void recordStop(int signal) {
    gStopSignal.store(signal, std::memory_order_relaxed);
}

}  // namespace

StopSignals::StopSignals() {
    gStopSignal.store(0, std::memory_order_relaxed);
    for (int i = 0; i < 2; ++i) {
        struct sigaction action {};
        action.sa_handler = recordStop;
        sigemptyset(&action.sa_mask);
        // SA_RESTART: the reads and writes of frames in flight carry on
        // instead of failing with EINTR. SA_RESETHAND: a second signal ends
        // the process.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(kSignals[i], nullptr, &gPrevious[i]);
        if (gPrevious[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

int stopSignal() {
    return gStopSignal.load(std::memory_order_relaxed);
}

}  // namespace dozkey
