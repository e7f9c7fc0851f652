// Images for the kernel tests: one padded image type at any pixel depth, and the per-depth
// helpers the kernel tests share (typed-test depth lists, channel values, bit comparison).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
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

// A width x height image of pixel type P whose view sits inside memory the kernel must not touch:
// `frame` pixels on every side (rows above and below, columns left and right) and `pad` more
// pixels at the end of every row. Everything outside the view starts as `outside` and
// outsideIntact() tells whether it still holds those bits, so that a kernel writing past a row's
// end, into the wrong row or across the border shows up; with a frame, one reading across the
// border reads `outside`, which a test can choose to change the result.
//
// By default there is no frame, two pixels of padding, and the outside holds the byte 0xA5.
// The image never hands out a null view: without any pixel it still holds one outside pixel.
template <class P>
class TestImage {
public:
    static constexpr unsigned char kPadByte = 0xA5;

    struct Margins {
        int frame = 0;
        int pad = 2;
    };

    static P padPattern() {
        P p;
        std::memset(static_cast<void*>(&p), kPadByte, sizeof(P));
        return p;
    }

    TestImage(int width, int height, P fill = P{})
        : TestImage(width, height, fill, Margins{}, padPattern()) {}

    TestImage(int width, int height, P fill, Margins margins, P outside)
        : width_(std::max(width, 0)),
          height_(std::max(height, 0)),
          frame_(margins.frame),
          stride_(width_ + 2 * margins.frame + margins.pad),
          rows_(height_ + 2 * margins.frame),
          outside_(outside),
          pixels_(
              std::max<std::size_t>(1, static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rows_)),
              outside) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) at(x, y) = fill;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // (x, y) may reach into the frame: -frame <= x < width + frame + pad, likewise y.
    P& at(int x, int y) { return pixels_[index(x, y)]; }
    const P& at(int x, int y) const { return pixels_[index(x, y)]; }

    ImageView<P> view() { return {pixels_.data() + index(0, 0), width_, height_, rowBytes()}; }
    ImageView<const P> cview() const { return {pixels_.data() + index(0, 0), width_, height_, rowBytes()}; }

    // The first pixel outside the view that no longer holds its initial bits, as "(x, y)" in view
    // coordinates; empty when there is none.
    std::string outsideChange() const {
        for (std::size_t i = 0; i < pixels_.size(); ++i) {
            const int x = static_cast<int>(i % static_cast<std::size_t>(stride_)) - frame_;
            const int y = static_cast<int>(i / static_cast<std::size_t>(stride_)) - frame_;
            const bool inside = x >= 0 && y >= 0 && x < width_ && y < height_;
            if (!inside && !sameBits(pixels_[i], outside_)) {
                std::ostringstream at;
                at << "(" << x << ", " << y << ")";
                return at.str();
            }
        }
        return {};
    }
    bool outsideIntact() const { return outsideChange().empty(); }

    // Every pixel, inside the view and out, holds the same bits as in `other`.
    bool identical(const TestImage& other) const {
        return pixels_.size() == other.pixels_.size() &&
               std::memcmp(pixels_.data(), other.pixels_.data(), pixels_.size() * sizeof(P)) == 0;
    }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>((y + frame_) * stride_ + (x + frame_));
    }
    std::ptrdiff_t rowBytes() const {
        return static_cast<std::ptrdiff_t>(stride_) * static_cast<std::ptrdiff_t>(sizeof(P));
    }

    int width_, height_, frame_, stride_, rows_;
    P outside_;
    std::vector<P> pixels_;
};

}  // namespace doz::test
