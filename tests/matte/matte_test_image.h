// Small images for the matte kernel tests: padded rows, mattes drawn as text, a brute-force
// chessboard distance field, and per-depth channel values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/pixel.h"

namespace doz::test {

using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;

struct DepthName {
    template <class P>
    static std::string GetName(int) {
        return std::to_string(PixelTraits<P>::kDepth);
    }
};

template <class P>
using ChannelOf = typename PixelTraits<P>::Channel;

template <class P>
constexpr bool kIsFloat = std::is_floating_point_v<ChannelOf<P>>;

// The channel value f * full: rounded at integer depths, exact at float.
template <class P>
ChannelOf<P> fraction(double f) {
    const double v = f * static_cast<double>(PixelTraits<P>::kFull);
    if constexpr (kIsFloat<P>) {
        return static_cast<float>(v);
    } else {
        return static_cast<ChannelOf<P>>(std::lround(v));
    }
}

// A step that subtracts exactly at every depth: 1 at 8 bits, 128 at 16 bits, 1/256 at float.
template <class P>
ChannelOf<P> steps(int n) {
    if constexpr (std::is_same_v<P, Pixel8>) return static_cast<std::uint8_t>(n);
    if constexpr (std::is_same_v<P, Pixel16>) return static_cast<std::uint16_t>(n * 128);
    if constexpr (std::is_same_v<P, PixelF>) return static_cast<float>(n) / 256.0f;
}

template <class P>
bool sameBits(const P& a, const P& b) {
    return std::memcmp(&a, &b, sizeof(P)) == 0;
}

template <class P>
std::string describe(const P& p) {
    auto c = [](auto v) { return std::to_string(v); };
    return "{A " + c(p.alpha) + ", R " + c(p.red) + ", G " + c(p.green) + ", B " + c(p.blue) + "}";
}

// A width x height image whose rows carry two pixels of padding filled with a byte pattern, so
// that a kernel writing past a row's end, or into the wrong row, shows up.
template <class P>
class TestImage {
public:
    static constexpr unsigned char kPadByte = 0xA5;

    TestImage(int width, int height, P fill = P{})
        : width_(width),
          height_(height),
          stride_(width + 2),
          pixels_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(std::max(height, 0))) {
        if (!pixels_.empty()) std::memset(pixels_.data(), kPadByte, pixels_.size() * sizeof(P));
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) at(x, y) = fill;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    P& at(int x, int y) { return pixels_[static_cast<std::size_t>(y * stride_ + x)]; }
    const P& at(int x, int y) const { return pixels_[static_cast<std::size_t>(y * stride_ + x)]; }

    ImageView<P> view() {
        return {pixels_.data(), width_, height_, static_cast<std::ptrdiff_t>(stride_ * sizeof(P))};
    }
    ImageView<const P> cview() const {
        return {pixels_.data(), width_, height_, static_cast<std::ptrdiff_t>(stride_ * sizeof(P))};
    }

    bool paddingIntact() const {
        for (int y = 0; y < height_; ++y) {
            const auto* pad = reinterpret_cast<const unsigned char*>(&at(width_, y));
            for (std::size_t i = 0; i < 2 * sizeof(P); ++i)
                if (pad[i] != kPadByte) return false;
        }
        return true;
    }

private:
    int width_, height_, stride_;
    std::vector<P> pixels_;
};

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
// eight-neighbour inside the image), by brute force over all pairs. Without any boundary pixel
// every distance is `far`. All four channels hold the distance.
template <class P>
TestImage<PixelF> boxDistance(const TestImage<P>& matte, float far = 4000.0f) {
    const int w = matte.width(), h = matte.height();
    std::vector<std::pair<int, int>> boundary;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!isOpaque(matte, x, y)) continue;
            bool edge = false;
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx)
                    edge = edge || !isOpaque(matte, nx, ny);
            if (edge) boundary.emplace_back(x, y);
        }
    }
    TestImage<PixelF> field(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float d = far;
            for (auto [bx, by] : boundary)
                d = std::min(d, static_cast<float>(std::max(std::abs(bx - x), std::abs(by - y))));
            field.at(x, y) = {d, d, d, d};
        }
    }
    return field;
}

}  // namespace doz::test
