// Box (chessboard) and approximate (city-block) distance fields by two raster passes.
//
// Input: a boundary image whose seed pixels are those with a zero first channel (alpha), as
// PixelTraits<P>::isZero decides: 0 at 8 and 16 bits; for float a comparison equal to 0.0, so
// -0.0 is a seed and NaN is not. No other channel is read and the image is not changed.
// Output: every pixel of `distance` (same width and height as `boundary`) gets one value in all
// four channels. Its earlier content does not matter; its memory serves as the working plane.
//
// Units: a move of one pixel left or right adds `stepX`, a move of one row up or down adds
// `stepY` (the host's downsample denominators, so that values are in full-resolution pixels).
// `maxDistance` is the cap C: no value above it is stored.
//
// The passes, with F(i, j) the value at column i, row j (row 0 at the top) and capped(v) = min(v, C):
//   Forward, rows top to bottom, each left to right. (0, 0) becomes 0 if it is a seed, else C - 1.
//   Every other seed becomes 0; every other pixel the capped minimum of F(i-1, j) + stepX and
//   min(row-above group) + stepY. The row-above group is F(i-1..i+1, j-1) for the box distance
//   (the diagonals add stepY too) and F(i, j-1) for the approximate distance.
//   Backward, rows bottom to top, each right to left, no seed test, values only lowered. Bottom
//   row: F(i) = min(F(i), capped(F(i+1) + stepX)) with F(i+1) already lowered. Other rows carry
//   the previous candidate K (reset per row): candidate(i) = capped min(K + stepX, min(lower
//   group) + stepY), F(i, j) = min(F(i, j), candidate(i)), K = candidate(i). The lower group is
//   F(i-1..i+1, j+1) for the box distance, F(i, j+1) for the approximate one, plus the lowered
//   right neighbour F(i+1, j), which thus adds stepY, not stepX.
// Neighbours outside the image are no candidates. All arithmetic is 32-bit float and the results
// equal those passes bit for bit (for NaN-free steps and cap). With stepX == stepY == s every
// pixel ends at min(C, s * distance to the nearest seed) under the method's metric, except that a
// non-seed (0, 0) ends at no more than C - 1; with no seed at all every value is C and (0, 0) is
// C - 1. With stepX != stepY the result is what the passes give, which is not a symmetric metric.
//
// An image without pixels (width or height 0) returns at once and writes nothing.
// Cost: two passes, O(width * height), no memory besides `distance` (a few KiB of stack).
// The forward pass keeps its values compactly in the first width floats of each distance row;
// the backward pass reads them back and writes the four-channel pixels in place. Cannot fail.
// Instantiated for Pixel8, Pixel16 and PixelF.
#pragma once

#include "common/pixel.h"

namespace doz {

template <class P>
void boxDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                 float maxDistance) noexcept;

template <class P>
void approximateDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                         float maxDistance) noexcept;

}  // namespace doz
