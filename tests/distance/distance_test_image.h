// Seed patterns and the images the distance kernels read and write in tests: boundary images at
// the three depths with padded rows, and a padded four-channel distance image that checks the
// kernel kept inside its rows and wrote one value into all four channels of every pixel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common/pixel.h"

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

inline SeedPattern randomSeeds(std::int32_t w, std::int32_t h, double density, std::uint32_t rngSeed) {
    SeedPattern p(w, h);
    std::mt19937 rng(rngSeed);
    std::bernoulli_distribution coin(density);
    for (auto& s : p.seed) s = coin(rng) ? 1 : 0;
    return p;
}

// The inner boundary of a union of random discs: disc pixels with a pixel outside the discs among
// their eight neighbours (pixels outside the image do not count), as the matte boundary is made.
inline SeedPattern blobSeeds(std::int32_t w, std::int32_t h, int discs, std::uint32_t rngSeed) {
    std::mt19937 rng(rngSeed);
    std::vector<std::uint8_t> inside(static_cast<std::size_t>(w) * h, 0);
    std::uniform_real_distribution<double> ux(0.0, w), uy(0.0, h), ur(1.0, 2.0 + 0.25 * std::max(w, h));
    for (int d = 0; d < discs; ++d) {
        const double cx = ux(rng), cy = uy(rng), r = ur(rng);
        for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t i = 0; i < w; ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= r * r)
                    inside[static_cast<std::size_t>(j) * w + i] = 1;
    }
    SeedPattern p(w, h);
    for (std::int32_t j = 0; j < h; ++j)
        for (std::int32_t i = 0; i < w; ++i) {
            if (!inside[static_cast<std::size_t>(j) * w + i]) continue;
            bool edge = false;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const std::int32_t x = i + di, y = j + dj;
                    if (x >= 0 && y >= 0 && x < w && y < h && !inside[static_cast<std::size_t>(y) * w + x])
                        edge = true;
                }
            p.set(i, j, edge);
        }
    return p;
}

// A boundary image of depth P with `pad` extra pixels per row. Seeds get alpha zero (for float,
// +0.0 and -0.0 alternately) and non-zero colour channels; other pixels get a non-zero alpha
// that varies (full, the smallest step, and for float also NaN, a negative and a denormal) and
// zero colour channels, so that reading any channel but alpha changes the result.
template <class P>
struct BoundaryImage {
    using Traits = PixelTraits<P>;
    using Channel = typename Traits::Channel;
    std::vector<P> storage;
    ImageView<const P> view;

    BoundaryImage(const SeedPattern& pattern, std::int32_t pad = 3) {
        const std::int32_t stride = pattern.width + pad;
        storage.assign(static_cast<std::size_t>(std::max(stride, 1)) * std::max(pattern.height, 1), P{});
        std::vector<Channel> others = {Traits::kFull, Channel(1)};
        if constexpr (std::is_floating_point_v<Channel>) {
            others.push_back(std::numeric_limits<float>::quiet_NaN());
            others.push_back(-1.0f);
            others.push_back(std::numeric_limits<float>::denorm_min());
        }
        std::size_t n = 0;
        for (std::int32_t j = 0; j < pattern.height; ++j)
            for (std::int32_t i = 0; i < pattern.width; ++i, ++n) {
                P& px = storage[static_cast<std::size_t>(j) * stride + i];
                if (pattern.at(i, j)) {
                    px.alpha = (n % 2 == 1) ? Channel(-0.0f) : Channel(0);
                    px.red = px.green = px.blue = Traits::kFull;
                } else {
                    px.alpha = others[n % others.size()];
                    px.red = px.green = px.blue = Channel(0);
                }
            }
        view =
            ImageView<const P>{storage.data(), pattern.width, pattern.height,
                               static_cast<std::ptrdiff_t>(stride) * static_cast<std::ptrdiff_t>(sizeof(P))};
    }
};

// A float distance image with `pad` extra pixels per row, filled with NaN before the kernel runs.
// plane() returns the first channel of each pixel after checking that all four channels hold
// the same bits and that the padding still holds its marker.
struct DistanceImage {
    static constexpr float kMarker = -12345.0f;
    std::int32_t width, height, stride;
    std::vector<PixelF> storage;
    ImageView<PixelF> view;

    DistanceImage(std::int32_t w, std::int32_t h, std::int32_t pad = 2)
        : width(w), height(h), stride(w + pad) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        storage.assign(static_cast<std::size_t>(std::max(stride, 1)) * std::max(h, 1),
                       PixelF{nan, nan, nan, nan});
        for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t i = w; i < stride; ++i)
                storage[static_cast<std::size_t>(j) * stride + i] =
                    PixelF{kMarker, kMarker, kMarker, kMarker};
        view = ImageView<PixelF>{
            storage.data(), w, h,
            static_cast<std::ptrdiff_t>(stride) * static_cast<std::ptrdiff_t>(sizeof(PixelF))};
    }

    std::vector<float> plane() const {
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(width) * height);
        for (std::int32_t j = 0; j < height; ++j) {
            for (std::int32_t i = 0; i < stride; ++i) {
                const PixelF& p = storage[static_cast<std::size_t>(j) * stride + i];
                if (i >= width) {
                    EXPECT_TRUE(p.alpha == kMarker && p.red == kMarker && p.green == kMarker &&
                                p.blue == kMarker)
                        << "padding written at (" << i << ", " << j << ")";
                    continue;
                }
                const bool same = std::memcmp(&p.alpha, &p.red, 4) == 0 &&
                                  std::memcmp(&p.alpha, &p.green, 4) == 0 &&
                                  std::memcmp(&p.alpha, &p.blue, 4) == 0;
                EXPECT_TRUE(same) << "channels differ at (" << i << ", " << j << ")";
                out.push_back(p.alpha);
            }
        }
        return out;
    }
};

// Calls f(P{}) for each pixel depth.
template <class F>
void forEachDepth(F&& f) {
    f(Pixel8{});
    f(Pixel16{});
    f(PixelF{});
}

template <class P>
std::string depthName() {
    return std::to_string(PixelTraits<P>::kDepth) + "-bit";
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
