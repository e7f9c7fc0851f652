// The iterate suites at 8, 16 and float bits: the module's per-pixel
// function run over an area of the destination world, each pixel with the
// source pixel at the same position, the rows spread over several threads as
// a real host may (HostOptions::iterateThreads, setIterateThreads; one per
// processor by default). The first error a pixel function returns stops the
// rows not yet begun and is returned. Once an abort is asked for
// (Host::requestAbort), an iterate call returns PF_Interrupt_CANCEL at its
// start, and one under way stops before its next row with that error.
//
// Recorded as violations, and refused with PF_Err_BAD_CALLBACK_PARAM: a null
// world, pixel pointer or function; a world the host does not know; an area
// outside either world; and, during a render, progress arguments other than
// the ones the host passed on (base 0, final the rows of the output's
// extent_hint). Worlds of another depth than the suite's are refused without
// a violation. A null area means the whole destination; an empty one calls
// nothing.
//
// A pool whose threads the system will not all start (a limit on tasks or on
// address space) runs nothing: the threads started are let go only once all
// are, so they are released straight to their end and joined, no pixel of
// the call is touched, and the call returns PF_Err_OUT_OF_MEMORY with the
// system's reason in Host::shortfall(). A host that falls back to fewer
// threads would hide the limit from the user until it bites elsewhere.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host_impl.h"
#include "served.h"

namespace hostsim {

void Host::setIterateThreads(int threads) {
    impl_->options.iterateThreads = std::max(threads, 0);
}

void Host::requestAbort() {
    impl_->abortRequested.store(true);
}
void Host::clearAbort() {
    impl_->abortRequested.store(false);
}
bool Host::abortRequested() const {
    return impl_->aborting();
}

namespace {

template <class Pixel>
using PixelFn = PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*);

template <class Pixel>
Depth depthOf();
template <>
Depth depthOf<PF_Pixel>() {
    return Depth::Bits8;
}
template <>
Depth depthOf<PF_Pixel16>() {
    return Depth::Bits16;
}
template <>
Depth depthOf<PF_PixelFloat>() {
    return Depth::Float;
}

// Starts one thread of a pool, or throws as std::thread does when the
// system refuses one, also when a test asked for it (failThreadStart).
template <class Work>
std::thread startThread(Host::Impl& h, Work& work) {
    if (h.threadsBeforeRefusal > 0 && --h.threadsBeforeRefusal == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(work);
}

// Runs `fn` over `area` of dst (whole dst when null), each pixel with the
// source pixel at the same position, rows split over several threads. The
// area must lie inside both worlds, and the progress arguments must be the
// ones the host passed on: base 0, final the rows of the output's extent_hint.
template <class Pixel>
PF_Err iterate(const char* name, PF_InData* in_data, A_long progressBase, A_long progressFinal,
               PF_EffectWorld* src, const PF_Rect* area, void* refcon, PixelFn<Pixel> fn,
               PF_EffectWorld* dst) {
    Host::Impl* h = in_data != nullptr ? hostFor(in_data->effect_ref) : nullptr;
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter(name)) return err;
    if (h->aborting()) return PF_Interrupt_CANCEL;
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr || fn == nullptr) {
        h->violation(std::string(name) + " with a null world or callback");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const WorldRecord* d = h->recordOf(dst);
    const WorldRecord* s = h->recordOf(src);
    if (d == nullptr || s == nullptr) {
        h->violation(std::string(name) + " over a world the host does not know");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (d->depth != depthOf<Pixel>() || s->depth != d->depth) return PF_Err_BAD_CALLBACK_PARAM;
    if (h->frame != nullptr && (progressBase != 0 || progressFinal != h->frame->progressRows)) {
        h->violation(std::string(name) + " with progress " + std::to_string(progressBase) + " to " +
                     std::to_string(progressFinal) + ", not 0 to " + std::to_string(h->frame->progressRows));
        return PF_Err_BAD_CALLBACK_PARAM;
    }

    const PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, d->width, d->height};
    if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom || r.right > d->width ||
        r.bottom > d->height || r.right > s->width || r.bottom > s->height) {
        h->violation(std::string(name) + " over an area outside its worlds");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (r.left == r.right || r.top == r.bottom) return PF_Err_NONE;

    std::atomic<PF_Err> first{PF_Err_NONE};
    auto runRows = [&](A_long y0, A_long y1) {
        for (A_long y = y0; y < y1 && first.load(std::memory_order_relaxed) == PF_Err_NONE; ++y) {
            if (h->aborting()) {
                PF_Err none = PF_Err_NONE;
                first.compare_exchange_strong(none, PF_Interrupt_CANCEL);
                return;
            }
            auto* out = reinterpret_cast<Pixel*>(rowOf(*d, y));
            auto* in = reinterpret_cast<Pixel*>(rowOf(*s, y));
            for (A_long x = r.left; x < r.right; ++x) {
                if (PF_Err err = fn(refcon, x, y, in + x, out + x)) {
                    PF_Err none = PF_Err_NONE;
                    first.compare_exchange_strong(none, err);
                    return;
                }
            }
        }
    };
    const A_long rows = r.bottom - r.top;
    int threads = h->options.iterateThreads > 0 ? h->options.iterateThreads
                                                : int(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min<int>(threads, rows);
    if (threads <= 1) {
        runRows(r.top, r.bottom);
    } else {
        // Rows are handed out in small bands as threads come free, so that a
        // band of costly pixels does not leave the other threads idle.
        constexpr A_long kBand = 8;
        std::atomic<A_long> next{r.top};
        // Opened once the whole pool runs, or cannot. A mutex and a condition
        // variable, not std::latch: the MinGW build's libstdc++ waits on an
        // atomic through a proxy that can miss the wake-up, and the Windows
        // build then hung now and again under Wine.
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        auto work = [&] {
            {
                std::unique_lock<std::mutex> lock(gate);
                opened.wait(lock, [&] { return open; });
            }
            for (A_long y0 = next.fetch_add(kBand);
                 y0 < r.bottom && first.load(std::memory_order_relaxed) == PF_Err_NONE;
                 y0 = next.fetch_add(kBand))
                runRows(y0, std::min(y0 + kBand, r.bottom));
        };
        std::vector<std::thread> pool;
        // Why a thread could not start; its words are found once every
        // thread that did start is joined, as finding them takes memory.
        std::optional<std::error_code> refused;
        bool noMemory = false;  // refused for want of memory for the thread's state
        try {
            pool.reserve(std::size_t(threads));
            for (int t = 0; t < threads; ++t) pool.push_back(startThread(*h, work));
        } catch (const std::system_error& e) {
            refused = e.code();
        } catch (const std::bad_alloc&) {
            refused = std::make_error_code(std::errc::not_enough_memory);
            noMemory = true;
        }
        if (refused) first.store(PF_Err_OUT_OF_MEMORY);
        {
            const std::lock_guard<std::mutex> lock(gate);
            open = true;
        }
        opened.notify_all();
        for (std::thread& t : pool) t.join();
        if (refused) {
            char what[Host::Impl::kShortfallRoom];
            std::snprintf(what, sizeof what, "cannot start a thread for the iterate suite: %s",
                          noMemory ? "out of memory" : refused->message().c_str());
            h->ranShort(what);
            return PF_Err_OUT_OF_MEMORY;
        }
    }
    return first.load();
}

PF_Err iterate8(PF_InData* in_data, A_long progressBase, A_long progressFinal, PF_EffectWorld* src,
                const PF_Rect* area, void* refcon, PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
    return iterate<PF_Pixel>("iterate8", in_data, progressBase, progressFinal, src, area, refcon, fn, dst);
}
PF_Err iterate16(PF_InData* in_data, A_long progressBase, A_long progressFinal, PF_EffectWorld* src,
                 const PF_Rect* area, void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
    return iterate<PF_Pixel16>("iterate16", in_data, progressBase, progressFinal, src, area, refcon, fn, dst);
}
PF_Err iterateFloat(PF_InData* in_data, A_long progressBase, A_long progressFinal, PF_EffectWorld* src,
                    const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst) {
    return iterate<PF_PixelFloat>("iterateFloat", in_data, progressBase, progressFinal, src, area, refcon, fn,
                                  dst);
}

PF_Iterate8Suite1 makeIterate8() {
    PF_Iterate8Suite1 s{};
    s.iterate = served<iterate8>;
    return s;
}
PF_Iterate16Suite1 makeIterate16() {
    PF_Iterate16Suite1 s{};
    s.iterate = served<iterate16>;
    return s;
}
PF_IterateFloatSuite1 makeIterateFloat() {
    PF_IterateFloatSuite1 s{};
    s.iterate = served<iterateFloat>;
    return s;
}

const PF_Iterate8Suite1 kIterate8 = makeIterate8();
const PF_Iterate16Suite1 kIterate16 = makeIterate16();
const PF_IterateFloatSuite1 kIterateFloat = makeIterateFloat();

const SuiteEntry kIterateSuites[] = {
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &kIterate8},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &kIterate16},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &kIterateFloat},
};

}  // namespace

std::span<const SuiteEntry> iterateSuites() {
    return kIterateSuites;
}

}  // namespace hostsim
