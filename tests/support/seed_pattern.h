// Seed patterns (which pixels a distance field measures from) and the images the distance kernels
// read and write in tests: boundary images at the three depths, and a four-channel distance image
// that checks the kernel kept inside its rows and wrote one value into all four channels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "common/pixel.h"
#include "support/random.h"
#include "support/test_image.h"

namespace doz::test {

// Which pixels are seeds (first channel zero), row-major.
struct SeedPattern {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> seed;  // 1 = seed

    SeedPattern() = default;
    SeedPattern(std::int32_t w, std::int32_t h, bool fill = false)
        : width(w), height(h), seed(static_cast<std::size_t>(w) * h, fill ? 1 : 0) {}
    bool at(std::int32_t i, std::int32_t j) const {
        return seed[static_cast<std::size_t>(j) * width + i] != 0;
    }
    void set(std::int32_t i, std::int32_t j, bool s = true) {
        seed[static_cast<std::size_t>(j) * width + i] = s ? 1 : 0;
    }
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The inner boundary of a region, as the matte boundary is made: pixels inside the region with a
// pixel outside it among their eight neighbours (pixels outside the image do not count).
// inside(i, j) tells whether a pixel of the w x h image is in the region.
template <class Inside>
SeedPattern innerBoundary(std::int32_t w, std::int32_t h, Inside&& inside) {
    SeedPattern p(w, h);
    for (std::int32_t j = 0; j < h; ++j)
        for (std::int32_t i = 0; i < w; ++i) {
            if (!inside(i, j)) continue;
            bool edge = false;
            for (std::int32_t y = std::max(0, j - 1); y <= std::min(h - 1, j + 1); ++y)
                for (std::int32_t x = std::max(0, i - 1); x <= std::min(w - 1, i + 1); ++x)
                    edge = edge || !inside(x, y);
            p.set(i, j, edge);
        }
    return p;
}

inline SeedPattern randomSeeds(std::int32_t w, std::int32_t h, double density, std::uint32_t rngSeed) {
    SeedPattern p(w, h);
    Random rnd(rngSeed);
    for (auto& s : p.seed) s = rnd.chance(density) ? 1 : 0;
    return p;
}

// The inner boundary of a union of random discs.
inline SeedPattern blobSeeds(std::int32_t w, std::int32_t h, int discs, std::uint32_t rngSeed) {
    Random rnd(rngSeed);
    std::vector<std::uint8_t> inside(static_cast<std::size_t>(w) * h, 0);
    for (int d = 0; d < discs; ++d) {
        const double cx = rnd.real(0.0, w), cy = rnd.real(0.0, h),
                     r = rnd.real(1.0, 2.0 + 0.25 * std::max(w, h));
        for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t i = 0; i < w; ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= r * r)
                    inside[static_cast<std::size_t>(j) * w + i] = 1;
    }
    return innerBoundary(w, h, [&](std::int32_t i, std::int32_t j) {
        return inside[static_cast<std::size_t>(j) * w + i] != 0;
    });
}

// A boundary image of depth P with `pad` extra pixels per row. Seeds get alpha zero (for float,
// +0.0 and -0.0 alternately) and non-zero colour channels; other pixels get a non-zero alpha
// that varies (full, the smallest step, and for float also NaN, a negative and a denormal) and
// zero colour channels, so that reading any channel but alpha changes the result.
template <class P>
TestImage<P> boundaryImage(const SeedPattern& pattern, std::int32_t pad = 3) {
    using Traits = PixelTraits<P>;
    using Channel = typename Traits::Channel;
    TestImage<P> image(pattern.width, pattern.height, P{}, {.frame = 0, .pad = pad}, P{});
    std::vector<Channel> others = {Traits::kFull, Channel(1)};
    if constexpr (std::is_floating_point_v<Channel>) {
        others.push_back(std::numeric_limits<float>::quiet_NaN());
        others.push_back(-1.0f);
        others.push_back(std::numeric_limits<float>::denorm_min());
    }
    std::size_t n = 0;
    for (std::int32_t j = 0; j < pattern.height; ++j)
        for (std::int32_t i = 0; i < pattern.width; ++i, ++n) {
            P& px = image.at(i, j);
            if (pattern.at(i, j)) {
                px.alpha = (n % 2 == 1) ? Channel(-0.0f) : Channel(0);
                px.red = px.green = px.blue = Traits::kFull;
            } else {
                px.alpha = others[n % others.size()];
                px.red = px.green = px.blue = Channel(0);
            }
        }
    return image;
}

// A float distance image with `pad` extra pixels per row, filled with NaN before the kernel runs;
// its padding holds a marker value.
inline TestImage<PixelF> distanceImage(std::int32_t w, std::int32_t h, std::int32_t pad = 2) {
    constexpr float kMarker = -12345.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return TestImage<PixelF>(w, h, PixelF{nan, nan, nan, nan}, {.frame = 0, .pad = pad},
                             PixelF{kMarker, kMarker, kMarker, kMarker});
}

// The first channel of each pixel of a distance image, row-major, after checking that all four
// channels hold the same bits and that the padding still holds its marker.
inline std::vector<float> distancePlane(const TestImage<PixelF>& image) {
    const std::string written = image.outsideChange();
    EXPECT_TRUE(written.empty()) << "padding written at " << written;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
    for (int j = 0; j < image.height(); ++j) {
        for (int i = 0; i < image.width(); ++i) {
            const PixelF& p = image.at(i, j);
            const bool same = std::memcmp(&p.alpha, &p.red, 4) == 0 &&
                              std::memcmp(&p.alpha, &p.green, 4) == 0 &&
                              std::memcmp(&p.alpha, &p.blue, 4) == 0;
            EXPECT_TRUE(same) << "channels differ at (" << i << ", " << j << ")";
            out.push_back(p.alpha);
        }
    }
    return out;
}

// Element-wise bit equality of two planes, reporting the first few differences.
inline ::testing::AssertionResult samePlanes(const std::vector<float>& got, const std::vector<float>& want,
                                             std::int32_t width) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
    int shown = 0;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (std::size_t n = 0; n < got.size(); ++n) {
        if (std::memcmp(&got[n], &want[n], sizeof(float)) == 0) continue;
        if (shown == 0) result = ::testing::AssertionFailure();
        if (shown++ < 8) {
            result << " (" << n % width << ", " << n / width << "): got " << got[n] << " want " << want[n]
                   << ";";
        }
    }
    if (shown > 8) result << " ... " << shown << " differences";
    return result;
}

}  // namespace doz::test
