// The worlds the simulated host knows: the host's own (a layer's pixels, an
// output buffer) and those made for the module through new_world or the
// world suite. Each lives in a guarded block from the memory pool
// (world_guard.h) and is found again by the address of its pixels.
#pragma once

#include <cstddef>

#include "host_interface.h"

namespace hostsim {

enum class Depth { Bits8 = 8, Bits16 = 16, Float = 32 };

std::size_t bytesPerPixel(Depth depth);

// One world the host knows, whoever asked for it.
struct WorldRecord {
    Depth depth;
    A_long width, height, rowbytes;
    unsigned char* block;  // row 0's first pixel: the world's data
    unsigned char* base;   // the whole guarded block (world_guard.h)
    std::size_t baseBytes;
    bool madeForModule;     // counted as outstanding until disposed
    bool breached = false;  // a canary was found overwritten (reported once)
    // Handed to the module bottom-up: its data is the top row, the last one
    // in memory, and its rowbytes is -rowbytes. The fields above keep the
    // memory's own order, top to bottom at rising addresses.
    bool bottomUp = false;
};

// Row y (0 the top row) of the world, as the module sees it.
inline unsigned char* rowOf(const WorldRecord& r, A_long y) {
    const A_long inMemory = r.bottomUp ? r.height - 1 - y : y;
    return r.block + std::size_t(inMemory) * std::size_t(r.rowbytes);
}

// The rowbytes the module is given: negative for a bottom-up world.
inline A_long rowbytesOf(const WorldRecord& r) {
    return r.bottomUp ? -r.rowbytes : r.rowbytes;
}

}  // namespace hostsim
