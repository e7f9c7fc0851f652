// Guarded world memory: every world the host makes lies in a block with a
// guard zone before its first row and after its last, and padding past the
// end of every row, all filled with a canary byte. A write outside the
// world's pixels changes a canary; the host checks every live world's
// canaries after each command and each world's at its disposal, and, when a
// test asks (HostOptions::checkWorldsAtEveryCall), at the start of each host
// function it serves, so a stray write is reported at the call after it
// happened. (Stray reads are not seen; ASan builds catch reads past the
// whole block.)
#pragma once

#include <cstddef>

#include "host_interface.h"

namespace hostsim {

enum class Depth;
struct WorldRecord;

// Where a world's pieces lie inside its block.
struct GuardedLayout {
    std::size_t rowbytes;    // pixels of one row, rounded up, plus the row padding
    std::size_t frontGuard;  // bytes before row 0; a multiple of 64, so pixels stay aligned
    std::size_t backGuard;   // bytes after the last row
    std::size_t blockBytes;  // all of it
};

// The layout of a width x height world of `bytesPerPixel`; rowbytes of 0
// means the world cannot be addressed with a 32-bit row stride.
GuardedLayout guardedLayout(A_long width, A_long height, std::size_t bytesPerPixel);

// Fills the guards and every row's padding of `r` with the canary.
void writeCanaries(const WorldRecord& r);

// True while every canary of `r` is intact.
bool canariesIntact(const WorldRecord& r);

}  // namespace hostsim
