// A channel of any depth as a working float and back, for the finishing
// stages: the one place of this folder that knows how integers round.
#pragma once

#include <algorithm>
#include <type_traits>

#include "common/pixel.h"

namespace dozkey::finish {

template <class P>
float channelIn(typename doz::PixelTraits<P>::Channel c) noexcept {
    return doz::PixelTraits<P>::toFloat(c);
}

// Integers are clamped to 0..1 and rounded half up; floats are kept as they
// are (above 1 included), NaN among them.
template <class P>
typename doz::PixelTraits<P>::Channel channelOut(float v) noexcept {
    using Traits = doz::PixelTraits<P>;
    if constexpr (std::is_same_v<P, doz::PixelF>) {
        return v;
    } else {
        // max then min, not std::clamp: two instructions, no branch.
        const float clamped = std::min(std::max(v, 0.0f), 1.0f);
        return static_cast<typename Traits::Channel>(clamped * Traits::kFromFloat + 0.5f);
    }
}

// Calls `f(view)` with `image` (a HostImage) as the ImageView of its depth.
template <class Image, class F>
void withView(const Image& image, F&& f) {
    const auto as = [&](auto* pixel) {
        using P = std::remove_pointer_t<decltype(pixel)>;
        f(doz::ImageView<P>{static_cast<P*>(image.data), image.width, image.height, image.rowBytes});
    };
    switch (image.depth) {
        case 8: as(static_cast<doz::Pixel8*>(nullptr)); break;
        case 16: as(static_cast<doz::Pixel16*>(nullptr)); break;
        default: as(static_cast<doz::PixelF*>(nullptr)); break;
    }
}

}  // namespace dozkey::finish
