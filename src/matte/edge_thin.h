// Edge thin: grows or shrinks a matte by a distance measured from its boundary.
//
// Both operations read a distance field whose alpha holds, per pixel, the distance to the
// nearest boundary pixel (0 on boundary pixels, which are opaque; see extractBoundary), in
// full-resolution pixels. Because every transparent pixel is at least one step from the boundary,
// the inclusive test of growMatte and the strict test of shrinkMatte give rings of equal width on
// either side of the edge: with a chessboard field in whole pixels, growing by N restores the
// transparent pixels at distances 1..N and shrinking by N clears the opaque pixels at 0..N-1.
//
// A matte pixel is transparent when its alpha is 0 (for float: compares equal to 0.0, so -0.0
// is transparent and NaN is opaque). Both scan the matte's rectangle row by row; a position
// where the distance field (or, for growMatte, the source) has no pixel is skipped.
// Cost: one row-major scan over the rectangle the images share, O(width * height), bound by
// reading the matte and the distance field; no memory besides the images. Neither can fail.
// Instantiated for Pixel8, Pixel16 and PixelF.
#pragma once

#include "common/pixel.h"

namespace doz {

// Every transparent matte pixel whose distance d satisfies d <= amount (a NaN distance never
// does) takes the source pixel at the same position whole: all four channels, alpha included,
// copied byte for byte (float NaN payloads and -0.0 survive). Nothing is rescaled.
// `amount` is in full-resolution pixels; the caller passes it only when greater than 0.
template <class P>
void growMatte(ImageView<const P> source, ImageView<P> matte, ImageView<const PixelF> distance,
               float amount) noexcept;

// Every opaque matte pixel whose distance d satisfies d < amount (strict; a NaN distance never
// does) gets alpha 0; its colour channels stay. `amount` >= 0 is the thinning width in
// full-resolution pixels (the negated edge thin amount); 0 changes nothing.
template <class P>
void shrinkMatte(ImageView<P> matte, ImageView<const PixelF> distance, float amount) noexcept;

}  // namespace doz
