// Making, finding and disposing of worlds: the new_world callback, the world
// suite, and the host's own worlds with the handles that lend them.
//
// A new world's rows are wider than its pixels and lie between guard zones
// (world_guard.h); its pixels hold garbage unless the module asked for them
// cleared: 0xA5 bytes at 8 and 16 bits, a quiet NaN in every float channel
// (HostOptions::fillGarbage; off, they hold what the pooled memory held).
// A world is known by the address of its pixels and only while its record
// keeps the width, height and rowbytes the host gave it; a record the module
// changed counts as unknown.
//
// Recorded as violations, and refused with PF_Err_BAD_CALLBACK_PARAM: a
// request with no record to fill, the disposal of a world the host does not
// know, and the module's disposal of a world the host owns. Refused without a
// violation, as a host answers a request it cannot meet: a negative size or
// an unknown pixel format (PF_Err_BAD_CALLBACK_PARAM), a world too large for
// a 32-bit rowbytes or for memory (PF_Err_OUT_OF_MEMORY). A disposed world
// whose canaries were overwritten is reported then, if not before.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "host_impl.h"
#include "served.h"
#include "world_guard.h"

namespace hostsim {

std::size_t bytesPerPixel(Depth depth) {
    switch (depth) {
        case Depth::Bits8: return sizeof(PF_Pixel);
        case Depth::Bits16: return sizeof(PF_Pixel16);
        case Depth::Float: return sizeof(PF_PixelFloat);
    }
    return 0;
}

namespace {

// Fill bytes for memory the module did not ask to be cleared: 8/16-bit
// channels get this byte, float channels a quiet NaN.
constexpr unsigned char kGarbageByte = 0xA5;
constexpr std::uint32_t kGarbageFloatBits = 0x7FC0A5A5u;  // a quiet NaN

void fillGarbage(unsigned char* row, std::size_t bytes, Depth depth) {
    if (depth == Depth::Float) {
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(row + i, &kGarbageFloatBits, 4);
    } else {
        std::memset(row, kGarbageByte, bytes);
    }
}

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

PF_Err Host::Impl::makeWorld(A_long width, A_long height, Depth depth, bool clear, bool madeForModule,
                             PF_EffectWorld* world, bool filledByCaller) {
    const OwnWork work(*this);
    if (world == nullptr) {
        violation("a world was asked for with no record to fill");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    const std::size_t used = std::size_t(width) * bytesPerPixel(depth);
    const GuardedLayout layout = guardedLayout(width, height, bytesPerPixel(depth));
    if (layout.rowbytes == 0) return PF_Err_OUT_OF_MEMORY;
    const std::size_t rowbytes = layout.rowbytes;
    // The pixels, and the record that keeps them known: short of either, the
    // world is not made and the pixels go back.
    unsigned char* base = nullptr;
    unsigned char* block = nullptr;
    WorldRecord* record = nullptr;
    try {
        base = pool.take(layout.blockBytes);
        block = base + layout.frontGuard;
        record = &liveWorlds.try_emplace(block).first->second;
    } catch (const std::bad_alloc&) {
        if (base != nullptr) pool.give(base, layout.blockBytes);
        char what[kShortfallRoom];
        std::snprintf(what, sizeof what, "out of memory for a %ld by %ld world", long(width), long(height));
        ranShort(what);
        return PF_Err_OUT_OF_MEMORY;
    }
    const bool fill = clear || (!filledByCaller && options.fillGarbage);
    for (A_long y = 0; fill && y < height; ++y) {
        unsigned char* row = block + std::size_t(y) * rowbytes;
        if (clear)
            std::memset(row, 0, used);
        else
            fillGarbage(row, used, depth);
    }
    std::memset(world, 0, sizeof *world);
    world->world_flags = PF_WorldFlag_WRITEABLE | (depth == Depth::Bits16 ? PF_WorldFlag_DEEP : 0);
    world->data = reinterpret_cast<PF_PixelPtr>(block);
    world->rowbytes = static_cast<A_long>(rowbytes);
    world->width = width;
    world->height = height;
    world->extent_hint = PF_LRect{0, 0, width, height};
    world->pix_aspect_ratio = PF_RationalScale{1, 1};
    WorldRecord& r = *record =
        WorldRecord{depth, width, height, world->rowbytes, block, base, layout.blockBytes, madeForModule};
    writeCanaries(r);
    if (madeForModule) ++worldsOutstanding;
    return PF_Err_NONE;
}

const WorldRecord* Host::Impl::recordOf(const PF_EffectWorld* world) const {
    if (world == nullptr) return nullptr;
    auto it = liveWorlds.find(reinterpret_cast<unsigned char*>(world->data));
    if (it == liveWorlds.end()) return nullptr;
    const WorldRecord& r = it->second;
    // The module must not have changed the record's geometry.
    if (world->width != r.width || world->height != r.height || world->rowbytes != rowbytesOf(r))
        return nullptr;
    return &r;
}

WorldRecord* Host::Impl::recordOf(const PF_EffectWorld* world) {
    return const_cast<WorldRecord*>(std::as_const(*this).recordOf(world));
}

PF_Err Host::Impl::disposeWorld(PF_EffectWorld* world) {
    const OwnWork work(*this);
    const WorldRecord* r = recordOf(world);
    if (r == nullptr) {
        violation("a world the host does not know was disposed");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (!r->breached && !canariesIntact(*r))
        violation("pixels were written outside a world of " + std::to_string(r->width) + " x " +
                  std::to_string(r->height));
    if (r->madeForModule) --worldsOutstanding;
    pool.give(r->base, r->baseBytes);
    liveWorlds.erase(reinterpret_cast<unsigned char*>(world->data));
    world->data = nullptr;
    return PF_Err_NONE;
}

PF_EffectWorld* Host::Impl::makeHostWorld(A_long width, A_long height, Depth depth, bool filledByCaller) {
    auto world = std::make_unique<PF_EffectWorld>();
    hostWorlds.reserve(hostWorlds.size() + 1);  // so the world, once made, is kept
    if (makeWorld(width, height, depth, false, false, world.get(), filledByCaller) != PF_Err_NONE)
        throw std::bad_alloc();
    hostWorlds.push_back(std::move(world));
    return hostWorlds.back().get();
}

HostWorld Host::makeHostWorld(A_long width, A_long height, int depth) {
    if (depth != 8 && depth != 16 && depth != 32) throw std::invalid_argument("depth must be 8, 16 or 32");
    return HostWorld(*this, impl_->makeHostWorld(width, height, static_cast<Depth>(depth), false));
}

int Host::lentWorlds() const {
    return static_cast<int>(impl_->hostWorlds.size());
}

void Host::Impl::turnBottomUp(PF_EffectWorld* world) {
    auto node = liveWorlds.extract(reinterpret_cast<unsigned char*>(world->data));
    WorldRecord& r = node.mapped();
    if (!r.bottomUp && r.height > 0) {
        // The rows keep their place in memory; their order is reversed, so
        // the pixels the module sees at row y are those of row height - 1 - y.
        r.bottomUp = true;
        node.key() = rowOf(r, 0);
        world->data = reinterpret_cast<PF_PixelPtr>(node.key());
        world->rowbytes = rowbytesOf(r);
    }
    liveWorlds.insert(std::move(node));
}

void Host::giveBack(PF_EffectWorld* world) noexcept {
    auto& list = impl_->hostWorlds;
    // Only this host makes handles to its worlds, and each gives back once:
    // the world is always in the list.
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.get() == world; });
    if (it == list.end()) return;
    impl_->disposeWorld(world);
    list.erase(it);
}

HostWorld::HostWorld(HostWorld&& other) noexcept
    : host_(std::exchange(other.host_, nullptr)), world_(std::exchange(other.world_, nullptr)) {}

HostWorld& HostWorld::operator=(HostWorld&& other) noexcept {
    if (this != &other) {
        reset();
        host_ = std::exchange(other.host_, nullptr);
        world_ = std::exchange(other.world_, nullptr);
    }
    return *this;
}

void HostWorld::reset() noexcept {
    if (world_ != nullptr) host_->giveBack(world_);
    host_ = nullptr;
    world_ = nullptr;
}

namespace {

PF_Err newWorld(PF_ProgPtr effect_ref, A_long width, A_long height, PF_NewWorldFlags flags,
                PF_EffectWorld* world) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("new_world")) return err;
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
    if (PF_Err err = h->enterTakingBack("PF_DisposeWorld")) return err;
    const WorldRecord* r = h->recordOf(world);
    if (r != nullptr && !r->madeForModule) {
        h->violation("the module disposed a world the host owns");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return h->disposeWorld(world);
}

PF_Err suiteGetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    Host::Impl* h = activeHost();
    const WorldRecord* r = h != nullptr ? h->recordOf(world) : nullptr;
    if (r == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *format = formatOfDepth(r->depth);
    return PF_Err_NONE;
}

PF_WorldSuite2 makeWorldSuite() {
    PF_WorldSuite2 s{};
    s.PF_NewWorld = served<suiteNewWorld>;
    s.PF_DisposeWorld = served<suiteDisposeWorld>;
    s.PF_GetPixelFormat = served<suiteGetPixelFormat>;
    return s;
}

const PF_WorldSuite2 kWorldSuite = makeWorldSuite();

const SuiteEntry kWorldSuites[] = {
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
};

}  // namespace

std::span<const SuiteEntry> worldSuites() {
    return kWorldSuites;
}

void fillWorldCallbacks(PF_UtilCallbacks& utils) {
    utils.new_world = served<newWorld>;
}

}  // namespace hostsim
