// Edge blur: softens a matte's alpha along a half-cosine ramp measured from its boundary.
//
// Every pixel gets a weight in [0, 1] from its distance d to the matte's boundary (the alpha of a
// float distance field, in full-resolution pixels, 0 on boundary pixels) and from whether the
// matte is opaque there (alpha not 0; for float, not equal to 0.0). The ramp has width A pixels
// and lies inside the edge, across it or outside it:
//
//   inside   opaque:  (1 - cos(pi d / A)) / 2 for d < A, else 1;  transparent: 0
//   around   d == 0:  1/2;  opaque: (1 + sin(pi d / 2A)) / 2, transparent: (1 - sin(pi d / 2A)) / 2
//            for d < A; beyond A: 1 opaque, 0 transparent
//   outside  opaque:  1;  transparent: (1 + cos(pi d / A)) / 2 for d < A, else 0
//
// The profiles evaluate these with a fixed float/double recipe (below) so that every build gives
// the same bits. Distances that are NaN, +infinity or missing (the distance field has no pixel at
// the position) count as beyond the ramp; the sine is evaluated only inside it (d < A).
#pragma once

#include <cstdint>

#include "common/pixel.h"

namespace doz {

// The direction popup's values, in its order.
enum BlurDirection : std::int32_t {
    BLUR_INSIDE = 1,
    BLUR_AROUND = 2,
    BLUR_OUTSIDE = 3,
};

// Weight profiles. Each writes every element of `weights`, which holds matte.width * matte.height
// floats, row-major with row stride matte.width (the weight of (x, y) is weights[y * width + x]).
// `amount` is A > 0 in full-resolution pixels. Only the matte's alpha and the distance field's
// alpha are read. Every weight lies in [0, 1]; a NaN that an out-of-contract input (an amount so
// small that pi / A overflows, a distance of -infinity) would make in the ramp becomes 0.
// Cost: one row-major scan, one sine per pixel inside the ramp; no memory besides `weights`.
//
// Arithmetic, with pi the float 3.1415927f and h the double 1.57079632679485 (a hair under pi/2,
// used as written), and sin and sinf the effect's own (common/maths.h), so that every build gives
// the same weights:
//   inside:  k = pi / A (float); t = d * k (float); weight = float(sin(double(t) - h) + 1.0) * 0.5f
//   around:  k = pi / (A * 2) (float); t = d * k, negated when transparent; weight =
//            (sinf(t) + 1.0f) * 0.5f
//   outside: k = pi / A (float); t = d * k (float); weight = float(sin(h - double(t)) + 1.0) * 0.5f
template <class P>
void edgeWeightsInside(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                       float* weights) noexcept;
template <class P>
void edgeWeightsAround(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                       float* weights) noexcept;
template <class P>
void edgeWeightsOutside(float amount, ImageView<const P> matte, ImageView<const PixelF> distance,
                        float* weights) noexcept;

// Rewrites the output's alpha with the blur weights of `direction` (A = `amount` > 0):
// for each matte pixel (x, y) with alpha a and weight w,
//   base = a when a is not 0, else the source's alpha at (x, y)  (the source is read only when
//          a is 0 and w is not 0; a position where the source has no pixel gives base 0),
//   v    = w * base, a float product (integer alphas are converted to float first),
//   output alpha = v truncated toward zero at 8 and 16 bits (it always fits: 0 <= v <= base),
//                  v itself for float (no clamping; NaN and infinities pass through).
// The output's colour channels are not touched. The scan covers the matte's rectangle; positions
// where the output has no pixel (an output smaller than the matte) are neither read nor written.
//
// `weights` is scratch memory of at least matte.width * matte.height floats that the caller
// obtains (the render path takes it from a host memory handle); it may be null only for an
// empty matte. Its contents on return are the weights of `direction`. A `direction` outside the
// enumeration changes nothing.
// Cost: one row-major scan; each row's weights are made and then at once composed into the row's
// output while they are still in cache. Bound by memory traffic at 4K (the distance field alone
// is 16 bytes a pixel); the sine is evaluated only inside the ramp. No memory besides `weights`.
// Cannot fail.
// All four are instantiated for Pixel8, Pixel16 and PixelF.
template <class P>
void blurEdge(float amount, BlurDirection direction, ImageView<const P> source, ImageView<const P> matte,
              ImageView<const PixelF> distance, ImageView<P> output, float* weights) noexcept;

}  // namespace doz
