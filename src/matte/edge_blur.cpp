#include "matte/edge_blur.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace doz {

namespace {

constexpr float kPi = 3.1415927f;
constexpr double kHalfPi = 1.57079632679485;  // as the ramp recipe fixes it, not M_PI / 2

// A ramp value that came out NaN (only from out-of-contract amounts or distances) becomes 0,
// which keeps every weight in [0, 1] and every integer store defined.
inline float finiteOrZero(float w) noexcept { return std::isnan(w) ? 0.0f : w; }

// Scans the matte's rectangle and stores weightOf(opaque, d) for every pixel. A position that
// the distance field lacks is treated as beyond any ramp.
template <class P, class WeightOf>
void fillWeights(ImageView<const P> matte, ImageView<const PixelF> distance, float* weights,
                 WeightOf weightOf) noexcept {
    const std::size_t width = matte.width > 0 ? static_cast<std::size_t>(matte.width) : 0;
    for (std::int32_t y = 0; y < matte.height; ++y) {
        float* row = weights + static_cast<std::size_t>(y) * width;
        for (std::int32_t x = 0; x < matte.width; ++x) {
            const bool opaque = !PixelTraits<P>::isZero(matte.pixelAt(x, y)->alpha);
            const PixelF* d = distance.pixelAt(x, y);
            row[x] = weightOf(opaque, d != nullptr ? d->alpha : std::numeric_limits<float>::infinity());
        }
    }
}

}  // namespace

template <class P>
void edgeWeightsInside(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                       float* weights) noexcept {
    const float k = kPi / amount;
    fillWeights(matte, distance, weights, [amount, k](bool opaque, float d) noexcept {
        if (!opaque) return 0.0f;
        if (!(d < amount)) return 1.0f;
        const float t = d * k;
        const double s = std::sin(static_cast<double>(t) - kHalfPi);
        return finiteOrZero(static_cast<float>(s + 1.0) * 0.5f);
    });
}

template <class P>
void edgeWeightsAround(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                       float* weights) noexcept {
    const float k = kPi / (amount * 2.0f);
    fillWeights(matte, distance, weights, [amount, k](bool opaque, float d) noexcept {
        if (d == 0.0f) return 0.5f;
        if (!(d < amount)) return opaque ? 1.0f : 0.0f;
        const float t = opaque ? d * k : -(d * k);
        return finiteOrZero((std::sin(t) + 1.0f) * 0.5f);  // float overload: single-precision sine
    });
}

template <class P>
void edgeWeightsOutside(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                        float* weights) noexcept {
    const float k = kPi / amount;
    fillWeights(matte, distance, weights, [amount, k](bool opaque, float d) noexcept {
        if (opaque) return 1.0f;
        if (!(d < amount)) return 0.0f;
        const float t = d * k;
        const double s = std::sin(kHalfPi - static_cast<double>(t));
        return finiteOrZero(static_cast<float>(s + 1.0) * 0.5f);
    });
}

template <class P>
void blurEdge(float amount, BlurDirection direction, ImageView<const P> source, ImageView<const P> matte,
              ImageView<const PixelF> distance, ImageView<P> output, float* weights) noexcept {
    using Traits = PixelTraits<P>;
    switch (direction) {
        case BLUR_INSIDE:
            edgeWeightsInside(amount, matte, distance, weights);
            break;
        case BLUR_AROUND:
            edgeWeightsAround(amount, matte, distance, weights);
            break;
        case BLUR_OUTSIDE:
            edgeWeightsOutside(amount, matte, distance, weights);
            break;
        default:
            return;
    }
    const std::size_t width = matte.width > 0 ? static_cast<std::size_t>(matte.width) : 0;
    for (std::int32_t y = 0; y < matte.height; ++y) {
        const float* row = weights + static_cast<std::size_t>(y) * width;
        for (std::int32_t x = 0; x < matte.width; ++x) {
            P* out = output.pixelAt(x, y);
            if (out == nullptr) continue;
            const auto a = matte.pixelAt(x, y)->alpha;
            const float w = row[x];
            float base = 0.0f;
            if (!Traits::isZero(a)) {
                base = Traits::alphaAsFloat(a);
            } else if (w != 0.0f) {
                if (const P* s = source.pixelAt(x, y)) base = Traits::alphaAsFloat(s->alpha);
            }
            // Integer channels: the conversion truncates toward zero; float: stored as is.
            out->alpha = static_cast<typename Traits::Channel>(w * base);
        }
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
