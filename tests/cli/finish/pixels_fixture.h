// Small host images at the three depths for the finishing stages' tests:
// pixels given as 0..1 floats, stored as each depth stores them, rows padded
// so that a stage that ignores the row stride reads the padding.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "common/pixel.h"
#include "sample_convert.h"

namespace finishtest {

struct Rgba {
    double a, r, g, b;
};

// The depth's stored value of a 0..1 float, as the host holds it.
template <class P>
typename doz::PixelTraits<P>::Channel stored(double v) {
    using T = doz::PixelTraits<P>;
    if constexpr (std::is_same_v<P, doz::PixelF>)
        return float(v);
    else
        return typename T::Channel(std::lround(std::clamp(v, 0.0, 1.0) * T::kFromFloat));
}

template <class P>
double unit(typename doz::PixelTraits<P>::Channel c) {
    return double(c) / double(doz::PixelTraits<P>::kFull);
}

// A width x height image at depth P, with two pixels of padding per row
// filled with a marker.
template <class P>
struct TestImage {
    int width, height;
    std::vector<P> storage;
    static constexpr int kPad = 2;

    TestImage(int w, int h, const std::vector<Rgba>& pixels) : width(w), height(h) {
        storage.resize(std::size_t((w + kPad) * h));
        std::memset(storage.data(), 0x5A, storage.size() * sizeof(P));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgba& p = pixels[std::size_t(y * w + x)];
                storage[std::size_t(y * (w + kPad) + x)] =
                    P{stored<P>(p.a), stored<P>(p.r), stored<P>(p.g), stored<P>(p.b)};
            }
    }
    doz::ImageView<P> view() {
        return {storage.data(), width, height, std::ptrdiff_t((width + kPad) * sizeof(P))};
    }
    dozkey::HostImage host() {
        return {storage.data(), width, height, std::ptrdiff_t((width + kPad) * sizeof(P)),
                doz::PixelTraits<P>::kDepth};
    }
    const P& at(int x, int y) const { return storage[std::size_t(y * (width + kPad) + x)]; }
    Rgba unitAt(int x, int y) const {
        const P& p = at(x, y);
        return {unit<P>(p.alpha), unit<P>(p.red), unit<P>(p.green), unit<P>(p.blue)};
    }
    // Whether the padding still holds the marker.
    bool paddingIntact() const {
        for (int y = 0; y < height; ++y) {
            const auto* pad =
                reinterpret_cast<const unsigned char*>(&storage[std::size_t(y * (width + kPad) + width)]);
            for (std::size_t i = 0; i < kPad * sizeof(P); ++i)
                if (pad[i] != 0x5A) return false;
        }
        return true;
    }
};

// The largest step of one stored unit at depth P, for comparing with a
// reference computed in double: half a unit of rounding, plus float error.
template <class P>
double tolerance() {
    if constexpr (std::is_same_v<P, doz::PixelF>)
        return 1e-5;
    else
        return 0.5 / double(doz::PixelTraits<P>::kFull) + 1e-5;
}

}  // namespace finishtest
