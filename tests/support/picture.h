// Test pictures for frames rendered through the module: an 8-bit A, R, G, B picture written into
// a host world at any depth, pixels read back as floats, and a world's pixel bytes. Free of
// GoogleTest, so that programs built without it (also by the Windows cross-build) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostsim/host.h"

namespace doztest {

// An 8-bit picture: A, R, G, B per pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
    std::uint8_t* at(int x, int y) { return &argb[std::size_t(4 * (y * width + x))]; }
};

// A pixel of any depth as floats on the 0..1 scale.
struct Sample {
    float a, r, g, b;
};

// A new host world of `depth` bits holding `pic`: 8-bit values as they are, 16-bit on the host's
// scale (v * 32768 / 255, rounded half up), float as v / 255.
inline hostsim::HostWorld worldOf(hostsim::Host& host, const Picture& pic, int depth) {
    hostsim::HostWorld w = host.makeHostWorld(pic.width, pic.height, depth);
    for (int y = 0; y < pic.height; ++y) {
        auto* row =
            static_cast<unsigned char*>(static_cast<void*>(w->data)) + std::ptrdiff_t(y) * w->rowbytes;
        for (int x = 0; x < pic.width; ++x) {
            const std::uint8_t* p = &pic.argb[std::size_t(4 * (y * pic.width + x))];
            for (int c = 0; c < 4; ++c) {
                if (depth == 8) {
                    row[4 * x + c] = p[c];
                } else if (depth == 16) {
                    const auto v = static_cast<std::uint16_t>((p[c] * 32768u * 2 + 255) / 510);
                    std::memcpy(row + 8 * x + 2 * c, &v, 2);
                } else {
                    const float v = float(p[c]) / 255.0f;
                    std::memcpy(row + 16 * x + 4 * c, &v, 4);
                }
            }
        }
    }
    return w;
}

inline Sample sampleAt(const PF_EffectWorld& w, int depth, int x, int y) {
    const auto* row =
        static_cast<const unsigned char*>(static_cast<const void*>(w.data)) + std::ptrdiff_t(y) * w.rowbytes;
    float v[4];
    for (int c = 0; c < 4; ++c) {
        if (depth == 8) {
            v[c] = float(row[4 * x + c]) / 255.0f;
        } else if (depth == 16) {
            std::uint16_t s;
            std::memcpy(&s, row + 8 * x + 2 * c, 2);
            v[c] = float(s) / 32768.0f;
        } else {
            std::memcpy(&v[c], row + 16 * x + 4 * c, 4);
        }
    }
    return Sample{v[0], v[1], v[2], v[3]};
}

// The pixel bytes of a world's rows, padding left out.
inline std::vector<unsigned char> pixelBytes(const PF_EffectWorld& w, int depth) {
    const std::size_t rowBytes = std::size_t(w.width) * std::size_t(depth == 8 ? 4 : depth == 16 ? 8 : 16);
    std::vector<unsigned char> out;
    for (int y = 0; y < w.height; ++y) {
        const auto* row = static_cast<const unsigned char*>(static_cast<const void*>(w.data)) +
                          std::ptrdiff_t(y) * w.rowbytes;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

}  // namespace doztest
