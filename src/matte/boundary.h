// Boundary extraction: marks the inner edge of a matte for the distance methods.
#pragma once

#include "common/pixel.h"

namespace doz {

// Writes into `boundary` the seed image that the distance methods read: alpha 0 at every
// boundary pixel of `matte`, the depth's full value (PixelTraits<P>::kFull: 255, 32768 or 1.0)
// everywhere else.
//
// A boundary pixel is an opaque matte pixel (alpha not 0; for float, not equal to 0.0, so -0.0 is
// transparent and NaN is opaque) with at least one transparent pixel among its eight neighbours
// inside the image. Positions outside the image are no neighbours, so the image border makes no
// pixel a boundary pixel; a fully opaque or fully transparent matte has none.
//
// Inputs:  `matte` (alpha read only), `boundary` of the same size and depth.
// Outputs: the alpha of every `boundary` pixel that also lies in `matte`'s rectangle; the colour
//          channels of `boundary` are left as they are, and a position missing from either image
//          is neither read nor written. An empty matte writes nothing.
//          `matte` and `boundary` must not overlap.
// Cost:    one row-major scan (in strips of 4096 columns for wider images) reading each matte alpha
//          once into bit masks of transparency (SSE2, four pixels a step), then one alpha store per
//          pixel; about 2 KiB of stack, no other memory. Bound by memory traffic at 4K.
// Instantiated for Pixel8, Pixel16 and PixelF.
template <class P>
void extractBoundary(ImageView<const P> matte, ImageView<P> boundary) noexcept;

}  // namespace doz
