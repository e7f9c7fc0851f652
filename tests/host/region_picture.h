// A test picture for region renders: chroma green with foreground shapes that
// touch every border and corner of the frame, thin lines one and two pixels
// wide, a diagonal, and partly transparent source pixels, so that any region
// of the frame has matte edges near it.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_fixture.h"

namespace doztest {

inline constexpr PF_Pixel kRegionGreen{255, 0, 177, 64};

inline Picture regionPicture(int w, int h) {
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t(4 * w * h))};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = p.at(x, y);
            const int dx = x - w / 3, dy = y - h / 2;
            const bool disc = dx * dx + dy * dy < (h * h) / 12;
            const bool corner = (x < 4 && y < 5) || (x >= w - 6 && y >= h - 3);
            const bool edgeBar = (y < 2 && x > w / 2 && x < w - 8) || (x >= w - 2 && y > 4 && y < h / 2);
            const bool line = x == 2 * w / 3 || y == h - 9 || (x == y + 5 && x < w / 2);
            const bool fg = disc || corner || edgeBar || line;
            px[0] = static_cast<std::uint8_t>((x * 13 + y * 7) % 11 == 0 ? 140 : 255);
            if (fg) {
                px[1] = static_cast<std::uint8_t>(150 + (x * 7) % 100);
                px[2] = static_cast<std::uint8_t>(40 + (y * 5) % 60);
                px[3] = static_cast<std::uint8_t>(30 + (x + y) % 50);
            } else {
                // The screen, unevenly lit.
                px[1] = static_cast<std::uint8_t>(kRegionGreen.red + (x + 2 * y) % 9);
                px[2] = static_cast<std::uint8_t>(kRegionGreen.green - (3 * x + y) % 13);
                px[3] = static_cast<std::uint8_t>(kRegionGreen.blue + (x * y) % 7);
            }
        }
    }
    return p;
}

// FNV-1a over bytes: a fingerprint of a rendered frame.
inline std::uint64_t fingerprint(const std::vector<unsigned char>& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace doztest
