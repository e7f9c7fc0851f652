// The pool worlds and handles take their memory from (memory_pool.h).
#include "memory_pool.h"

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DOZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define DOZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define DOZ_POISON(p, n) ((void)(p), (void)(n))
#define DOZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace hostsim {
namespace {
constexpr std::size_t kAlign = 64;
// Integer division drops the remainder, so 100 rounded to 64 gives 163 / 64 * 64 = 128, and 128
// stays 128.
std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}
}  // namespace

MemoryPool::~MemoryPool() {
    for (auto& [bytes, block] : free_) {
        // Blocks in free_ are poisoned by give, so the poison is lifted before the allocator gets
        // the memory back.
        DOZ_UNPOISON(block, bytes);
        ::operator delete(block, std::align_val_t(kAlign));
    }
}

unsigned char* MemoryPool::take(std::size_t bytes) {
    // give rounds the same way, so both sides agree on the key: 0 and 64 bytes both become 64, and
    // only an exact rounded size is reused.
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

void MemoryPool::give(unsigned char* block, std::size_t bytes) noexcept {
    bytes = roundUp(std::max<std::size_t>(bytes, 1), kAlign);
    try {
        free_.emplace(bytes, block);
    } catch (const std::bad_alloc&) {
        // No room to keep it: the block goes back to the system instead.
        ::operator delete(block, std::align_val_t(kAlign));
        return;
    }
    // Poisoned only once free_ holds the block, so one released in the handler above goes back
    // unpoisoned.
    DOZ_POISON(block, bytes);
}

}  // namespace hostsim
