// Final pass: turns the keep matte in the output into the keyed result, one pixel at a time.
#pragma once

#include <limits>

#include "common/pixel.h"

namespace doz {

// out.alpha <- in.alpha - out.alpha, where `in` is the source pixel and `out` the output pixel
// holding the matte of matched pixels (alpha of what is kept). Colour channels are untouched.
//
// - out.alpha == 0 leaves in.alpha (for float: compares equal to 0.0, so -0.0 too).
// - Integer depths: the difference saturates at 0. The earlier stages keep the matte alpha at or
//   below the source alpha, but a source whose alpha differs from the one the matte was taken
//   from must not wrap around to an almost opaque pixel.
// - Float: the plain difference, neither clamped nor rounded (it may be negative or NaN).
//
// Reads only its two pixels and writes only `out`, so the host may call it on any thread.
// Cost: constant. The host's per-pixel callbacks finalPixel8/16/Float are thin wrappers of it.
template <class P>
constexpr void finalPixel(const P& in, P& out) noexcept {
    using Channel = typename PixelTraits<P>::Channel;
    if (PixelTraits<P>::isZero(out.alpha)) {
        out.alpha = in.alpha;
    } else if constexpr (std::numeric_limits<Channel>::is_integer) {
        out.alpha = out.alpha < in.alpha ? static_cast<Channel>(in.alpha - out.alpha) : Channel{0};
    } else {
        out.alpha = in.alpha - out.alpha;
    }
}

}  // namespace doz
