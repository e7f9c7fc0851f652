// Images and memory the simulated host lends: worlds (host-owned or made for
// the module), handles, and the pool that keeps their memory across frames
// the way a real host's memory manager does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_interface.h"

namespace hostsim {

enum class Depth { Bits8 = 8, Bits16 = 16, Float = 32 };

std::size_t bytesPerPixel(Depth depth);

// Memory blocks reused by size. Blocks are 64-byte aligned. While a block
// sits in the pool it is poisoned under AddressSanitizer, so a module that
// keeps using a disposed world or handle is caught.
class MemoryPool {
public:
    MemoryPool() = default;
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    unsigned char* take(std::size_t bytes);  // never null; throws std::bad_alloc
    void give(unsigned char* block, std::size_t bytes);

private:
    std::multimap<std::size_t, unsigned char*> free_;
};

// One world the host knows, whoever asked for it.
struct WorldRecord {
    Depth depth;
    A_long width, height, rowbytes;
    unsigned char* block;  // row 0's first pixel: the world's data
    unsigned char* base;   // the whole guarded block (world_guard.h)
    std::size_t baseBytes;
    bool madeForModule;     // counted as outstanding until disposed
    bool breached = false;  // a canary was found overwritten (reported once)
};

struct HandleRecord {
    void* memory;  // the handle points at this member
    std::size_t bytes;
    std::size_t blockBytes;
    int locks;
};

// Fill bytes for memory the module did not ask to be cleared: 8/16-bit
// channels get this byte, float channels a quiet NaN.
inline constexpr unsigned char kGarbageByte = 0xA5;

}  // namespace hostsim
