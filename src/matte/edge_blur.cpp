#include "matte/edge_blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/maths.h"

namespace doz {

namespace {

constexpr float kPi = 3.1415927f;
constexpr double kHalfPi = 1.57079632679485;  // as the ramp recipe fixes it, not M_PI / 2

// A ramp value that came out NaN (only from out-of-contract amounts or distances) becomes 0,
// which keeps every weight in [0, 1] and every integer store defined.
inline float finiteOrZero(float w) noexcept {
    return std::isnan(w) ? 0.0f : w;
}

// The weights of row y, weightOf(opaque, d) for each of the matte's `width` pixels, into `out`.
// Columns that the distance field lacks (all of them when it lacks the row) count as beyond any
// ramp.
template <class P, class WeightOf>
void weightRow(ImageView<const P> matte, ImageView<const PixelF> distance, std::int32_t y, float* out,
               WeightOf& weightOf) noexcept {
    const P* m = matte.row(y);
    const std::int32_t known = y < distance.height ? std::min(matte.width, distance.width) : 0;
    const PixelF* d = known > 0 ? distance.row(y) : nullptr;
    std::int32_t x = 0;
    for (; x < known; ++x) out[x] = weightOf(!PixelTraits<P>::isZero(m[x].alpha), d[x].alpha);
    for (; x < matte.width; ++x)
        out[x] = weightOf(!PixelTraits<P>::isZero(m[x].alpha), std::numeric_limits<float>::infinity());
}

// Row-major offset of row y in the weights buffer.
inline std::size_t rowOffset(std::int32_t width, std::int32_t y) noexcept {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
}

template <class P, class WeightOf>
void fillWeights(ImageView<const P> matte, ImageView<const PixelF> distance, float* weights,
                 WeightOf weightOf) noexcept {
    if (matte.width <= 0) return;
    for (std::int32_t y = 0; y < matte.height; ++y)
        weightRow(matte, distance, y, weights + rowOffset(matte.width, y), weightOf);
}

// The ramps, one function object each, shared by the profiles and blurEdge.
struct InsideRamp {
    float amount, k;
    explicit InsideRamp(float a) noexcept : amount(a), k(kPi / a) {}
    float operator()(bool opaque, float d) const noexcept {
        if (!opaque) return 0.0f;
        if (!(d < amount)) return 1.0f;
        const float t = d * k;
        const double s = math::sin(static_cast<double>(t) - kHalfPi);
        return finiteOrZero(static_cast<float>(s + 1.0) * 0.5f);
    }
};

struct AroundRamp {
    float amount, k;
    explicit AroundRamp(float a) noexcept : amount(a), k(kPi / (a * 2.0f)) {}
    float operator()(bool opaque, float d) const noexcept {
        if (d == 0.0f) return 0.5f;
        if (!(d < amount)) return opaque ? 1.0f : 0.0f;
        const float t = opaque ? d * k : -(d * k);
        return finiteOrZero((math::sinf(t) + 1.0f) * 0.5f);
    }
};

struct OutsideRamp {
    float amount, k;
    explicit OutsideRamp(float a) noexcept : amount(a), k(kPi / a) {}
    float operator()(bool opaque, float d) const noexcept {
        if (opaque) return 1.0f;
        if (!(d < amount)) return 0.0f;
        const float t = d * k;
        const double s = math::sin(kHalfPi - static_cast<double>(t));
        return finiteOrZero(static_cast<float>(s + 1.0) * 0.5f);
    }
};

// Output alphas of row y from the row's weights `w`: w times the matte's alpha where that is not
// 0, else w times the source's alpha, read only where w is not 0 and the source has the pixel.
template <class P>
void composeRow(ImageView<const P> source, ImageView<const P> matte, ImageView<P> output, std::int32_t y,
                const float* w) noexcept {
    using Traits = PixelTraits<P>;
    const std::int32_t width = std::min(matte.width, output.width);
    if (y >= output.height || width <= 0) return;
    const std::int32_t sourced = y < source.height ? std::min(width, source.width) : 0;
    const P* m = matte.row(y);
    const P* s = sourced > 0 ? source.row(y) : nullptr;
    P* out = output.row(y);
    for (std::int32_t x = 0; x < width; ++x) {
        const auto a = m[x].alpha;
        float base = 0.0f;
        if (!Traits::isZero(a)) {
            base = Traits::alphaAsFloat(a);
        } else if (w[x] != 0.0f && x < sourced) {
            base = Traits::alphaAsFloat(s[x].alpha);
        }
        // Integer channels: the conversion truncates toward zero; float: stored as is.
        out[x].alpha = static_cast<typename Traits::Channel>(w[x] * base);
    }
}

// One pass over the rows: each row's weights are made and at once spent on the row's output.
template <class P, class WeightOf>
void blurRows(ImageView<const P> source, ImageView<const P> matte, ImageView<const PixelF> distance,
              ImageView<P> output, float* weights, WeightOf weightOf) noexcept {
    if (matte.width <= 0) return;
    for (std::int32_t y = 0; y < matte.height; ++y) {
        float* w = weights + rowOffset(matte.width, y);
        weightRow(matte, distance, y, w, weightOf);
        composeRow(source, matte, output, y, w);
    }
}

}  // namespace

template <class P>
void edgeWeightsInside(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                       float* weights) noexcept {
    fillWeights(matte, distance, weights, InsideRamp(amount));
}

template <class P>
void edgeWeightsAround(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                       float* weights) noexcept {
    fillWeights(matte, distance, weights, AroundRamp(amount));
}

template <class P>
void edgeWeightsOutside(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                        float* weights) noexcept {
    fillWeights(matte, distance, weights, OutsideRamp(amount));
}

template <class P>
void blurEdge(float amount, BlurDirection direction, ImageView<const P> source, ImageView<const P> matte,
              ImageView<const PixelF> distance, ImageView<P> output, float* weights) noexcept {
    switch (direction) {
        case BLUR_INSIDE: blurRows(source, matte, distance, output, weights, InsideRamp(amount)); break;
        case BLUR_AROUND: blurRows(source, matte, distance, output, weights, AroundRamp(amount)); break;
        case BLUR_OUTSIDE: blurRows(source, matte, distance, output, weights, OutsideRamp(amount)); break;
        default: break;
    }
}

template void edgeWeightsInside(float, ImageView<const Pixel8>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsInside(float, ImageView<const Pixel16>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsInside(float, ImageView<const PixelF>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsAround(float, ImageView<const Pixel8>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsAround(float, ImageView<const Pixel16>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsAround(float, ImageView<const PixelF>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsOutside(float, ImageView<const Pixel8>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsOutside(float, ImageView<const Pixel16>, ImageView<const PixelF>, float*) noexcept;
template void edgeWeightsOutside(float, ImageView<const PixelF>, ImageView<const PixelF>, float*) noexcept;
template void blurEdge(float, BlurDirection, ImageView<const Pixel8>, ImageView<const Pixel8>,
                       ImageView<const PixelF>, ImageView<Pixel8>, float*) noexcept;
template void blurEdge(float, BlurDirection, ImageView<const Pixel16>, ImageView<const Pixel16>,
                       ImageView<const PixelF>, ImageView<Pixel16>, float*) noexcept;
template void blurEdge(float, BlurDirection, ImageView<const PixelF>, ImageView<const PixelF>,
                       ImageView<const PixelF>, ImageView<PixelF>, float*) noexcept;

}  // namespace doz
