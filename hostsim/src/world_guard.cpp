// Guard zones and canaries around every world (world_guard.h), and the
// checks that report a stray write once per world.
#include "world_guard.h"

#include <cstring>
#include <string>

#include "host_impl.h"
#include "worlds.h"

namespace hostsim {
namespace {

// A multiple of 16, so adding it to a row length already rounded up to 16 keeps the stride a
// multiple of 16. Each row ends in 48 to 63 canary bytes.
constexpr std::size_t kRowPadding = 48;
constexpr std::size_t kGuardBytes = 64;
constexpr unsigned char kCanary = 0x5C;

// A run of canaries to compare against, a guard's or a row's padding at a time.
struct CanaryRun {
    unsigned char bytes[256];
    CanaryRun() { std::memset(bytes, kCanary, sizeof bytes); }
};
const CanaryRun kCanaries;

// Compares in pieces of at most 256 bytes, the size of the run: 300 bytes take one piece of 256
// and one of 44. An empty range counts as intact.
bool allCanary(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const std::size_t part = n < sizeof kCanaries.bytes ? n : sizeof kCanaries.bytes;
        if (std::memcmp(p, kCanaries.bytes, part) != 0) return false;
        p += part;
        n -= part;
    }
    return true;
}

}  // namespace

GuardedLayout guardedLayout(A_long width, A_long height, std::size_t bytesPerPixel) {
    GuardedLayout l{};
    const std::size_t used = std::size_t(width) * bytesPerPixel;
    // For example, 5 pixels of 4 bytes use 20 bytes, rounded up to 32; with the padding the stride
    // is 80, of which 60 bytes are canaries.
    l.rowbytes = (used + 15) / 16 * 16 + kRowPadding;
    // The stride is stored in a signed 32-bit field. makeWorld tests for this 0 before it takes
    // any memory, because blockBytes then counts the guards alone.
    if (l.rowbytes > 0x7FFFFFFF) l.rowbytes = 0;
    l.frontGuard = kGuardBytes;
    l.backGuard = kGuardBytes;
    l.blockBytes = l.frontGuard + l.rowbytes * std::size_t(height) + l.backGuard;
    return l;
}

void writeCanaries(const WorldRecord& r) {
    const std::size_t used = std::size_t(r.width) * bytesPerPixel(r.depth);
    const std::size_t rowbytes = std::size_t(r.rowbytes);
    std::memset(r.base, kCanary, std::size_t(r.block - r.base));
    for (A_long y = 0; y < r.height; ++y)
        std::memset(r.block + std::size_t(y) * rowbytes + used, kCanary, rowbytes - used);
    // With a height of 0 this is the block's start, so the two guards meet and the whole
    // allocation is canaries.
    unsigned char* end = r.block + std::size_t(r.height) * rowbytes;
    std::memset(end, kCanary, std::size_t(r.base + r.baseBytes - end));
}

// Walks the rows in memory order from the block's start with the record's own stride, so a world
// turned bottom-up is checked the same way. It must cover exactly the bytes writeCanaries fills.
bool canariesIntact(const WorldRecord& r) {
    const std::size_t used = std::size_t(r.width) * bytesPerPixel(r.depth);
    const std::size_t rowbytes = std::size_t(r.rowbytes);
    if (!allCanary(r.base, std::size_t(r.block - r.base))) return false;
    for (A_long y = 0; y < r.height; ++y) {
        if (!allCanary(r.block + std::size_t(y) * rowbytes + used, rowbytes - used)) return false;
    }
    const unsigned char* end = r.block + std::size_t(r.height) * rowbytes;
    return allCanary(end, std::size_t(r.base + r.baseBytes - end));
}

void Host::Impl::checkWorlds() {
    const OwnWork work(*this);
    for (auto& [data, record] : liveWorlds) {
        if (!record.breached && !canariesIntact(record)) {
            // The flag stays set while the world lives, so later checks and disposeWorld do not
            // report the same damage again.
            record.breached = true;
            violation(std::string("pixels were written outside a world of ") + std::to_string(record.width) +
                      " x " + std::to_string(record.height));
        }
    }
}

// Unlike checkWorlds, which goes through the host's records, this starts from the caller's world,
// so it also notices changed geometry or a null pointer.
void Host::checkWorld(const PF_EffectWorld* world) {
    const Impl::OwnWork work(*impl_);
    WorldRecord* r = impl_->recordOf(world);
    if (r == nullptr) {
        impl_->violation("a world's record was changed or the world is unknown");
    } else if (!r->breached && !canariesIntact(*r)) {
        r->breached = true;
        impl_->violation("pixels were written outside a world of " + std::to_string(r->width) + " x " +
                         std::to_string(r->height));
    }
}

}  // namespace hostsim
