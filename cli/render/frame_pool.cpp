/*
 * Supplies the pool's default starter, which moves each body into a std::thread.
 */
#include "frame_pool.h"

namespace dozkey {

ThreadStarter systemThreads() {
    return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

}  // namespace dozkey
