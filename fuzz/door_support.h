// What the doors share: reading choices off the input's bytes, a private
// folder for the files an input becomes, the host every door keeps, and the
// host's own account of a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "hostsim/host.h"

namespace dozfuzz {

// Takes choices from the front of an input; past its end every choice is 0,
// so any input, even an empty one, makes a whole set of choices.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // A whole number from lo to hi (lo <= hi).
    long long between(long long lo, long long hi) {
        const unsigned long long span = static_cast<unsigned long long>(hi - lo) + 1;
        return lo + static_cast<long long>(u32() % span);
    }
    float rawFloat() {
        const std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    std::size_t remaining() const { return size_ - pos_; }
    std::string_view rest() {
        const std::string_view r(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return r;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A folder of this process's own under the system's temporary folder, made
// at first use and removed when the process ends; its name is the same from
// run to run unless another process holds that one.
const std::filesystem::path& scratchFolder();

// Writes `bytes` to `path`, replacing it.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

// The effect module the doors load.
const char* modulePath();

// "" when `host` holds nothing of the module's and saw no breach since
// `violationsBefore` breaches, else what it holds or the first breach.
std::string hostFaults(const hostsim::Host& host, std::size_t violationsBefore);

// Sets every parameter of `host` that differs from its default back to it,
// and forgets the calls the host logged, which would otherwise grow with
// every input of a long run.
void resetHost(hostsim::Host& host);

}  // namespace dozfuzz
