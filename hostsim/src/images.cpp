// Worlds, handles, copy, the iterate suites and the colour-parameter suite.
#include "images.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "host_impl.h"
#include "world_guard.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// With AddressSanitizer on, a block that lies in the pool is marked unreadable, so code that still
// uses a world or handle after giving it back is reported at the access.
#define DOZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define DOZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the arguments are still evaluated and then discarded, so the call sites
// stay the same in both builds.
#define DOZ_POISON(p, n) ((void)(p), (void)(n))
#define DOZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace hostsim {

std::size_t bytesPerPixel(Depth depth) {
    switch (depth) {
        case Depth::Bits8: return sizeof(PF_Pixel);
        case Depth::Bits16: return sizeof(PF_Pixel16);
        case Depth::Float: return sizeof(PF_PixelFloat);
    }
    // Reached when the value is none of the three enumerators; the switch has no default.
    return 0;
}

// ---------------------------------------------------------------- memory pool

namespace {
constexpr std::size_t kAlign = 64;
// Rounds up to a multiple of `to` by integer division: with 64, 100 gives 163 / 64 * 64 = 128, and
// 64 stays 64.
std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}
}  // namespace

// Frees the blocks that were given back; one still lent out is not in free_ and is not released
// here. Each is unpoisoned first, because it was poisoned when it entered the list.
MemoryPool::~MemoryPool() {
    for (auto& [bytes, block] : free_) {
        DOZ_UNPOISON(block, bytes);
        ::operator delete(block, std::align_val_t(kAlign));
    }
}

// A block is reused only when its rounded size matches exactly, so requests for 100 and 128 bytes
// share blocks while 129 needs one of 192. The contents are whatever the last user left, so
// callers must fill it. Throws std::bad_alloc when new memory cannot be had.
unsigned char* MemoryPool::take(std::size_t bytes) {
    // Zero bytes count as one, so even an empty request gets a real block of 64 bytes with its own
    // address.
    bytes = roundUp(std::max<std::size_t>(bytes, 1), kAlign);
    auto it = free_.find(bytes);
    if (it != free_.end()) {
        unsigned char* block = it->second;
        free_.erase(it);
        DOZ_UNPOISON(block, bytes);
        return block;
    }
    return static_cast<unsigned char*>(::operator new(bytes, std::align_val_t(kAlign)));
}

// `bytes` must round to the same size as in the matching take, since it becomes the key under
// which the block is found again. A wrong size would later hand out a block that is too small, or
// free it wrongly.
void MemoryPool::give(unsigned char* block, std::size_t bytes) {
    bytes = roundUp(std::max<std::size_t>(bytes, 1), kAlign);
    DOZ_POISON(block, bytes);
    free_.emplace(bytes, block);
}

// --------------------------------------------------------------------- worlds

namespace {

constexpr std::uint32_t kGarbageFloatBits = 0x7FC0A5A5u;  // a quiet NaN

// Makes unwritten pixels show up in results: a NaN carries through float arithmetic, where a
// repeated byte might pass for a plausible value. The float pattern is copied four bytes at a time
// with memcpy, which needs no alignment.
void fillGarbage(unsigned char* row, std::size_t bytes, Depth depth) {
    if (depth == Depth::Float) {
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(row + i, &kGarbageFloatBits, 4);
    } else {
        std::memset(row, kGarbageByte, bytes);
    }
}

// The depth returned for an unknown format is a placeholder, so callers must look at `ok` before
// they use it.
Depth depthOfFormat(PF_PixelFormat f, bool* ok) {
    *ok = true;
    switch (f) {
        case PF_PixelFormat_ARGB32: return Depth::Bits8;
        case PF_PixelFormat_ARGB64: return Depth::Bits16;
        case PF_PixelFormat_ARGB128: return Depth::Float;
        default: *ok = false; return Depth::Bits8;
    }
}

PF_PixelFormat formatOfDepth(Depth d) {
    switch (d) {
        case Depth::Bits8: return PF_PixelFormat_ARGB32;
        case Depth::Bits16: return PF_PixelFormat_ARGB64;
        case Depth::Float: return PF_PixelFormat_ARGB128;
    }
    return PF_PixelFormat_ARGB32;
}

}  // namespace

// Takes one block from the pool, places the pixels behind its front guard, fills the rows and
// records the world under the address of its first pixel. Each failure returns before `world` or
// the host's records are touched. A width or height of zero is accepted, a negative one is not.
PF_Err Host::Impl::makeWorld(A_long width, A_long height, Depth depth, bool clear, bool madeForModule,
                             PF_EffectWorld* world) {
    if (world == nullptr) {
        violation("a world was asked for with no record to fill");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    const std::size_t used = std::size_t(width) * bytesPerPixel(depth);
    const GuardedLayout layout = guardedLayout(width, height, bytesPerPixel(depth));
    // A layout with zero rowbytes stands for a size that cannot be laid out, so it is answered
    // like a failed allocation.
    if (layout.rowbytes == 0) return PF_Err_OUT_OF_MEMORY;
    const std::size_t rowbytes = layout.rowbytes;
    unsigned char* base = nullptr;
    try {
        base = pool.take(layout.blockBytes);
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    }
    unsigned char* block = base + layout.frontGuard;
    // Just the `used` bytes of each row are filled here; the rest of the stride is not pixel data.
    for (A_long y = 0; y < height; ++y) {
        unsigned char* row = block + std::size_t(y) * rowbytes;
        if (clear)
            std::memset(row, 0, used);
        else
            fillGarbage(row, used, depth);
    }
    // Fields not set below are left at zero rather than at what the caller's record held.
    std::memset(world, 0, sizeof *world);
    // The deep flag marks 16-bit worlds alone. A float world carries no flag of its own, so its
    // depth has to be learned from the host's record, as PF_GetPixelFormat does.
    world->world_flags = PF_WorldFlag_WRITEABLE | (depth == Depth::Bits16 ? PF_WorldFlag_DEEP : 0);
    world->data = reinterpret_cast<PF_PixelPtr>(block);
    world->rowbytes = static_cast<A_long>(rowbytes);
    world->width = width;
    world->height = height;
    world->extent_hint = PF_LRect{0, 0, width, height};
    world->pix_aspect_ratio = PF_RationalScale{1, 1};
    // Both addresses are kept: `block` is the key and the start of the pixels, `base` with its
    // size is what must go back to the pool.
    WorldRecord& r = worlds_[block] =
        WorldRecord{depth, width, height, world->rowbytes, block, base, layout.blockBytes, madeForModule};
    // Comes after the record is complete, because the canaries are placed from what it says.
    writeCanaries(r);
    // Counts just the worlds made for the module, so the host's own do not look like loans that
    // were never returned. disposeWorld applies the same test when it counts down.
    if (madeForModule) ++worlds;
    return PF_Err_NONE;
}

// Finds a world by its pixel address, so a copy of the PF_EffectWorld struct works as well as the
// original. Null means an unknown address or changed geometry, and callers treat both alike. The
// pointer returned is into the map and lasts until that world is disposed.
const WorldRecord* Host::Impl::recordOf(const PF_EffectWorld* world) const {
    if (world == nullptr) return nullptr;
    auto it = worlds_.find(reinterpret_cast<unsigned char*>(world->data));
    if (it == worlds_.end()) return nullptr;
    const WorldRecord& r = it->second;
    // The module must not have changed the record's geometry.
    if (world->width != r.width || world->height != r.height || world->rowbytes != r.rowbytes) return nullptr;
    return &r;
}

PF_Err Host::Impl::disposeWorld(PF_EffectWorld* world) {
    const WorldRecord* r = recordOf(world);
    if (r == nullptr) {
        violation("a world the host does not know was disposed");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The canaries must be read before the block goes to the pool, which may poison it. A world
    // already marked as breached is not reported a second time.
    if (!r->breached && !canariesIntact(*r)) violation("pixels were written outside a world");
    if (r->madeForModule) --worlds;
    pool.give(r->base, r->baseBytes);
    // `r` points into this entry, so everything needed from it is read before the erase.
    worlds_.erase(r->block);
    // With the address cleared, disposing the same struct again finds no record and is recorded as
    // a violation instead of freeing the block twice.
    world->data = nullptr;
    return PF_Err_NONE;
}

namespace {

PF_Err newWorld(PF_ProgPtr effect_ref, A_long width, A_long height, PF_NewWorldFlags flags,
                PF_EffectWorld* world) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The injected error is returned before anything is allocated, so there is nothing to undo.
    // The other callbacks that can report an error follow the same order.
    if (PF_Err err = h->enter("new_world")) return err;
    // The flags can ask for 8 or 16 bits only; a float world has to come from the world suite's
    // PF_NewWorld.
    const Depth depth = (flags & PF_NewWorldFlag_DEEP_PIXELS) != 0 ? Depth::Bits16 : Depth::Bits8;
    return h->makeWorld(width, height, depth, (flags & PF_NewWorldFlag_CLEAR_PIXELS) != 0, true, world);
}

PF_Err suiteNewWorld(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear,
                     PF_PixelFormat format, PF_EffectWorld* world) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("PF_NewWorld")) return err;
    bool ok = false;
    const Depth depth = depthOfFormat(format, &ok);
    if (!ok) return PF_Err_BAD_CALLBACK_PARAM;
    return h->makeWorld(width, height, depth, clear != 0, true, world);
}

PF_Err suiteDisposeWorld(PF_ProgPtr effect_ref, PF_EffectWorld* world) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("PF_DisposeWorld")) return err;
    const WorldRecord* r = h->recordOf(world);
    // Host-owned worlds are refused here and not in disposeWorld, which the host can use for its
    // own. An unknown world has a null record and goes on to disposeWorld, which records that
    // violation.
    if (r != nullptr && !r->madeForModule) {
        h->violation("the module disposed a world the host owns");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return h->disposeWorld(world);
}

PF_Err suiteGetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    // This call receives no effect reference, so it relies on the host that is sending a command
    // and fails between commands. It does not go through enter, so it is neither logged nor open
    // to fault injection.
    Host::Impl* h = activeHost();
    const WorldRecord* r = h != nullptr ? h->recordOf(world) : nullptr;
    if (r == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *format = formatOfDepth(r->depth);
    return PF_Err_NONE;
}

PF_Err copyWorld(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("copy")) return err;
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        h->violation("copy with a null world");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const WorldRecord* s = h->recordOf(src);
    const WorldRecord* d = h->recordOf(dst);
    if (s == nullptr || d == nullptr) {
        h->violation("copy of a world the host does not know");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Pixels are copied as raw bytes with no conversion, so the depths must match. A mismatch is
    // an error for the caller but is not recorded as a violation.
    if (s->depth != d->depth) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect sr = src_r != nullptr ? *src_r : PF_Rect{0, 0, s->width, s->height};
    const PF_Rect dr = dst_r != nullptr ? *dst_r : PF_Rect{0, 0, d->width, d->height};
    // Right and bottom are exclusive, so they may equal the width and height, and an empty
    // rectangle passes and copies nothing.
    if (sr.left < 0 || sr.top < 0 || sr.right > s->width || sr.bottom > s->height || sr.left > sr.right ||
        sr.top > sr.bottom || dr.left < 0 || dr.top < 0 || dr.right > d->width || dr.bottom > d->height ||
        dr.left > dr.right || dr.top > dr.bottom) {
        h->violation("copy of a rectangle outside its world");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A host copies one area onto another of the same size; it does not
    // silently take the overlap of two different ones.
    if (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top) {
        h->violation("copy between areas of different sizes");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const A_long w = sr.right - sr.left;
    const A_long rows = sr.bottom - sr.top;
    const std::size_t pix = bytesPerPixel(s->depth);
    // Offsets come from the host's records, each world with its own stride. For 8-byte pixels, a
    // stride of 128, row 3 and left edge 2, the copy starts at 3 * 128 + 2 * 8 = 400 bytes.
    for (A_long y = 0; y < rows; ++y) {
        std::memmove(
            d->block + std::size_t(dr.top + y) * std::size_t(d->rowbytes) + std::size_t(dr.left) * pix,
            s->block + std::size_t(sr.top + y) * std::size_t(s->rowbytes) + std::size_t(sr.left) * pix,
            std::size_t(w) * pix);
    }
    return PF_Err_NONE;
}

// -------------------------------------------------------------------- handles

PF_Handle newHandle(A_HandleSize size) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return nullptr;
    // The callback can return nothing but a handle, so an injected error reaches the module as
    // null, just like a lack of memory.
    if (h->enter("host_new_handle") != PF_Err_NONE) return nullptr;
    auto rec = std::make_unique<HandleRecord>();
    rec->bytes = std::size_t(size);
    // A handle of size zero still owns a block, so its memory pointer is not null. `bytes` keeps
    // the size that was asked for, and `blockBytes` the one the pool must be given back.
    rec->blockBytes = std::max<std::size_t>(rec->bytes, 1);
    try {
        auto* block = h->pool.take(rec->blockBytes);
        std::memset(block, 0xFF, rec->bytes);  // uninitialised: NaN as floats, -1 as integers
        rec->memory = block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    rec->locks = 0;
    // The handle is the address of the record's `memory` field, so dereferencing it yields the
    // block. Moving the unique_ptr into the map leaves the record where it is on the heap, so the
    // address stays good until disposal.
    PF_Handle handle = &rec->memory;
    h->handles_[handle] = std::move(rec);
    ++h->handles;
    return handle;
}

// Looks the handle up by its address without dereferencing it, so a stale or made-up handle is
// recorded as a violation and not followed. `what` names the calling function in the message.
HandleRecord* handleRecord(Host::Impl* h, PF_Handle handle, const char* what) {
    if (h == nullptr) return nullptr;
    auto it = h->handles_.find(handle);
    if (it == h->handles_.end()) {
        h->violation(std::string(what) + " of a handle the host does not know");
        return nullptr;
    }
    return it->second.get();
}

void* lockHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (h == nullptr || h->enter("host_lock_handle") != PF_Err_NONE) return nullptr;
    HandleRecord* r = handleRecord(h, handle, "host_lock_handle");
    if (r == nullptr) return nullptr;
    // Locks nest, and each is counted on the handle and in the host's total; both must change
    // together here, in unlockHandle and in disposeHandle. The block never moves, so repeated
    // locks return the same address.
    ++r->locks;
    ++h->locks;
    return r->memory;
}

void unlockHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return;
    // The result is dropped because the callback returns nothing: the call is logged, but an
    // injected error does not stop the unlock.
    h->enter("host_unlock_handle");
    HandleRecord* r = handleRecord(h, handle, "host_unlock_handle");
    if (r == nullptr) return;
    // Returning before the decrement keeps both counts from going below zero.
    if (r->locks == 0) {
        h->violation("host_unlock_handle of a handle that is not locked");
        return;
    }
    --r->locks;
    --h->locks;
}

void disposeHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return;
    h->enter("host_dispose_handle");
    HandleRecord* r = handleRecord(h, handle, "host_dispose_handle");
    if (r == nullptr) return;
    // A locked handle is reported but still disposed. Its locks leave the host's total with it: if
    // it holds 2 of 3, 1 remains, and the handle does not count as a loan twice over.
    if (r->locks != 0) {
        h->violation("host_dispose_handle of a locked handle");
        h->locks -= r->locks;
    }
    // The record owns the pool block's address, so the block goes back before the erase destroys
    // the record.
    h->pool.give(static_cast<unsigned char*>(r->memory), r->blockBytes);
    h->handles_.erase(handle);
    --h->handles;
}

A_HandleSize handleSize(PF_Handle handle) {
    Host::Impl* h = activeHost();
    HandleRecord* r = handleRecord(h, handle, "host_get_handle_size");
    // Gives the size asked for, not the rounded block size. Zero can mean an empty handle, an
    // unknown one or no active host.
    return r != nullptr ? r->bytes : 0;
}

// -------------------------------------------------------------------- iterate

template <class Pixel>
using PixelFn = PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*);

// Declared without a body, so a pixel type that has no specialisation below fails to build instead
// of running with a wrong depth.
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
    // Rows are cast to Pixel below, so both worlds must hold exactly that type or the pointer
    // steps would be wrong.
    if (d->depth != depthOf<Pixel>() || s->depth != d->depth) return PF_Err_BAD_CALLBACK_PARAM;
    // The progress rule applies only while a frame is being rendered; outside one there is no
    // expected row count to compare with.
    if (h->frame != nullptr && (progressBase != 0 || progressFinal != h->frame->progressRows)) {
        h->violation(std::string(name) + " with progress " + std::to_string(progressBase) + " to " +
                     std::to_string(progressFinal) + ", not 0 to " + std::to_string(h->frame->progressRows));
        return PF_Err_BAD_CALLBACK_PARAM;
    }

    const PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, d->width, d->height};
    // One area serves both worlds, so its right and bottom must fit the smaller of them: with
    // widths 100 and 80, a right edge of 90 is refused. With a null area, the source must be at
    // least as large as dst.
    if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom || r.right > d->width ||
        r.bottom > d->height || r.right > s->width || r.bottom > s->height) {
        h->violation(std::string(name) + " over an area outside its worlds");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (r.left == r.right || r.top == r.bottom) return PF_Err_NONE;

    // Holds the first error any thread meets and doubles as the stop signal. The worker code
    // touches only this, the band counter and pixels; the host's logs and counts are handled
    // before the threads start, as they have no lock.
    std::atomic<PF_Err> first{PF_Err_NONE};
    auto runRows = [&](A_long y0, A_long y1) {
        // The stop signal is read once per row, so after an error elsewhere a thread still
        // finishes the row it is on.
        for (A_long y = y0; y < y1 && first.load(std::memory_order_relaxed) == PF_Err_NONE; ++y) {
            auto* out = reinterpret_cast<Pixel*>(d->block + std::size_t(y) * std::size_t(d->rowbytes));
            auto* in = reinterpret_cast<Pixel*>(s->block + std::size_t(y) * std::size_t(s->rowbytes));
            for (A_long x = r.left; x < r.right; ++x) {
                if (PF_Err err = fn(refcon, x, y, in + x, out + x)) {
                    PF_Err none = PF_Err_NONE;
                    // Succeeds only while no error is stored, so a later one cannot replace it. A
                    // failed exchange overwrites `none`, which is why that is a local variable.
                    first.compare_exchange_strong(none, err);
                    return;
                }
            }
        }
    };
    const A_long rows = r.bottom - r.top;
    // An option of zero or less means one thread per hardware thread. hardware_concurrency may
    // return 0 when it cannot tell, hence the minimum of 1.
    int threads = h->options.iterateThreads > 0 ? h->options.iterateThreads
                                                : int(std::max(1u, std::thread::hardware_concurrency()));
    // More threads than rows would have nothing to do: 3 rows use at most 3 threads, and a single
    // row runs on the calling thread.
    threads = std::min<int>(threads, rows);
    if (threads <= 1) {
        runRows(r.top, r.bottom);
    } else {
        // Rows are handed out in small bands as threads come free, so that a
        // band of costly pixels does not leave the other threads idle.
        constexpr A_long kBand = 8;
        // fetch_add gives each band to one thread. For rows 0 to 20 the bands start at 0, 8 and
        // 16, the last cut to end at 20, and a thread that draws 24 or more stops. `fn` therefore
        // runs concurrently with one shared refcon, and rows come in no fixed order.
        std::atomic<A_long> next{r.top};
        auto work = [&] {
            for (A_long y0 = next.fetch_add(kBand); y0 < r.bottom; y0 = next.fetch_add(kBand))
                runRows(y0, std::min(y0 + kBand, r.bottom));
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        // The threads use this function's locals by reference, so all must finish before it
        // returns; only then is the stored error final.
        for (std::thread& t : pool) t.join();
    }
    return first.load();
}

// The three wrappers fix the pixel type to fit the suites' function pointers, and pass the name
// under which the call is logged and faults are injected.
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

// ------------------------------------------------------------- colour params

PF_Err floatColor(PF_ProgPtr effect_ref, const PF_ParamDef* param, PF_PixelFloat* out) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || param == nullptr || out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("PF_GetFloatingPointColorFromColorDef")) return err;
    // `u` is a union, so reading its colour member makes sense only for a colour parameter.
    if (param->param_type != PF_Param_COLOR) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Pixel& c = param->u.cd.value;
    // Maps 0 to 255 onto 0.0 to 1.0: 255 gives exactly 1, and 128 gives about 0.502. The colour
    // stays in its 8-bit steps.
    out->alpha = float(c.alpha) / 255.0f;
    out->red = float(c.red) / 255.0f;
    out->green = float(c.green) / 255.0f;
    out->blue = float(c.blue) / 255.0f;
    return PF_Err_NONE;
}

PF_WorldSuite2 makeWorldSuite() {
    // Value-initialised, so a member of the suite that is not assigned below is a null pointer and
    // not a stray address.
    PF_WorldSuite2 s{};
    s.PF_NewWorld = suiteNewWorld;
    s.PF_DisposeWorld = suiteDisposeWorld;
    s.PF_GetPixelFormat = suiteGetPixelFormat;
    return s;
}
PF_HandleSuite1 makeHandleSuite() {
    PF_HandleSuite1 s{};
    s.host_new_handle = newHandle;
    s.host_lock_handle = lockHandle;
    s.host_unlock_handle = unlockHandle;
    s.host_dispose_handle = disposeHandle;
    s.host_get_handle_size = handleSize;
    return s;
}
PF_Iterate8Suite1 makeIterate8() {
    PF_Iterate8Suite1 s{};
    s.iterate = iterate8;
    return s;
}
PF_Iterate16Suite1 makeIterate16() {
    PF_Iterate16Suite1 s{};
    s.iterate = iterate16;
    return s;
}
PF_IterateFloatSuite1 makeIterateFloat() {
    PF_IterateFloatSuite1 s{};
    s.iterate = iterateFloat;
    return s;
}
PF_ColorParamSuite1 makeColorSuite() {
    PF_ColorParamSuite1 s{};
    s.PF_GetFloatingPointColorFromColorDef = floatColor;
    return s;
}

// These live as long as the program, because the table below hands out their addresses and a
// module may keep the pointer it acquired.
const PF_WorldSuite2 kWorldSuite = makeWorldSuite();
const PF_HandleSuite1 kHandleSuite = makeHandleSuite();
const PF_Iterate8Suite1 kIterate8 = makeIterate8();
const PF_Iterate16Suite1 kIterate16 = makeIterate16();
const PF_IterateFloatSuite1 kIterateFloat = makeIterateFloat();
const PF_ColorParamSuite1 kColorSuite = makeColorSuite();

// Each entry pairs a name and version with its struct. The pointer is untyped, so the version must
// belong to the struct type it points to, as the compiler cannot check that.
const SuiteEntry kImageSuites[] = {
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFHandleSuite, kPFHandleSuiteVersion1, &kHandleSuite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &kIterate8},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &kIterate16},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &kIterateFloat},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &kColorSuite},
};

}  // namespace

std::span<const SuiteEntry> imageSuites() {
    return kImageSuites;
}

// The handle functions are the very ones the handle suite offers, so a handle made through one
// route can be locked or disposed through the other. new_world has its own function but records
// its worlds in the same map, so the suite's PF_DisposeWorld accepts them.
void fillImageCallbacks(PF_UtilCallbacks& utils) {
    utils.new_world = newWorld;
    utils.copy = copyWorld;
    utils.host_new_handle = newHandle;
    utils.host_lock_handle = lockHandle;
    utils.host_unlock_handle = unlockHandle;
    utils.host_dispose_handle = disposeHandle;
    utils.host_get_handle_size = handleSize;
}

}  // namespace hostsim
