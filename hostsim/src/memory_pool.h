// The host's memory manager, as far as a module can see it: the memory of
// worlds and handles comes from a pool that keeps blocks across frames and
// hands them out again by size, so a module meets reused, dirty memory as it
// would in a real host. Blocks are 64-byte aligned. While a block sits in the
// pool it is poisoned under AddressSanitizer, so a module that keeps using a
// disposed world or handle is caught there; without ASan such a use goes
// unseen. The pool records no violations itself: the worlds and handles that
// lend its blocks do.
#pragma once

#include <cstddef>
#include <map>

namespace hostsim {

class MemoryPool {
public:
    MemoryPool() = default;
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    unsigned char* take(std::size_t bytes);  // never null; throws std::bad_alloc
    // Takes a block back to hand out again; with no room to keep it, frees it.
    void give(unsigned char* block, std::size_t bytes) noexcept;

private:
    std::multimap<std::size_t, unsigned char*> free_;
};

}  // namespace hostsim
