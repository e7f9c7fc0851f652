// Mattes for the matte kernel tests: drawn as text into padded test images, and their chessboard
// distance field from the brute-force nearest seed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/pixel.h"
#include "support/nearest_seed.h"
#include "support/seed_pattern.h"
#include "support/test_image.h"

namespace doz::test {

// Alpha for one character of a drawn matte:
//   '.' 0 (transparent)     '#' full value          'h' half the full value (opaque)
//   'z' -0.0 at float, 0 at integer depths (transparent either way)
//   'n' NaN at float, full at integer depths (opaque either way)
template <class P>
ChannelOf<P> alphaOf(char c) {
    switch (c) {
        case '.': return ChannelOf<P>{0};
        case '#': return PixelTraits<P>::kFull;
        case 'h': return fraction<P>(0.5);
        case 'z':
            if constexpr (kIsFloat<P>) return -0.0f;
            return ChannelOf<P>{0};
        case 'n':
            if constexpr (kIsFloat<P>) return std::numeric_limits<float>::quiet_NaN();
            return PixelTraits<P>::kFull;
    }
    ADD_FAILURE() << "unknown matte character '" << c << "'";
    return ChannelOf<P>{0};
}

// A matte drawn as text, one string per row; the colour channels get a fixed recognisable value.
template <class P>
TestImage<P> drawMatte(const std::vector<std::string>& rows) {
    const int height = static_cast<int>(rows.size());
    const int width = height > 0 ? static_cast<int>(rows[0].size()) : 0;
    TestImage<P> image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            P& p = image.at(x, y);
            p.alpha = alphaOf<P>(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
            p.red = fraction<P>(0.25);
            p.green = fraction<P>(0.5);
            p.blue = fraction<P>(0.75);
        }
    }
    return image;
}

template <class P>
bool isOpaque(const TestImage<P>& m, int x, int y) {
    return !(m.at(x, y).alpha == ChannelOf<P>{0});
}

// Chessboard distance to the nearest boundary pixel (an opaque pixel with a transparent
// eight-neighbour inside the image), from the brute-force nearest seed; without any boundary
// pixel every distance is `far`. All four channels hold the distance.
template <class P>
TestImage<PixelF> boxDistance(const TestImage<P>& matte, float far = 4000.0f) {
    const int w = matte.width(), h = matte.height();
    const SeedPattern boundary = innerBoundary(w, h, [&](int x, int y) { return isOpaque(matte, x, y); });
    const NearestSeed nearest = nearestSeedByMetric(boundary);
    TestImage<PixelF> field(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::int64_t d =
                nearest.chessboard[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                   static_cast<std::size_t>(x)];
            const float v = d < 0 ? far : std::min(far, static_cast<float>(d));
            field.at(x, y) = {v, v, v, v};
        }
    }
    return field;
}

}  // namespace doz::test
