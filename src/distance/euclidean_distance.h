// Exact Euclidean distance field by the separable distance transform of sampled functions:
// P. F. Felzenszwalb and D. P. Huttenlocher, "Distance Transforms of Sampled Functions",
// Theory of Computing 8 (2012). A one-dimensional transform by the lower envelope of parabolas
// runs down every column (sample spacing stepY), then along every row (spacing stepX), on
// squared distances; the 32-bit square root then gives the distance.
//
// Input: a boundary image whose seed pixels have a zero first channel (PixelTraits<P>::isZero:
// 0 at 8 and 16 bits, == 0.0 for float, so -0.0 is a seed and NaN is not). Nothing else is read.
// Output: every pixel of `distance` (same size as `boundary`) gets, in all four channels,
//   sqrtf(min over seeds (a, b) of ((i - a) * stepX)^2 + ((j - b) * stepY)^2)
// as the transform computes it in 32-bit float (see distanceTransform1D), in full-resolution
// pixels when the steps are the host's downsample denominators. Nothing is capped: with no
// seed every pixel is sqrtf(FAR_VALUE) == 1e10. The earlier content of `distance` does not
// matter; when the column pass runs the transform, its memory serves as the working plane
// (compact width floats per row).
//
// Exactness: the result equals, bit for bit, the transform run as written on a row-major plane
// (column pass, then row pass, each line copied out, transformed and copied back). While every
// term the transform forms stays an exact integer (squared full-resolution distances below 2^24,
// lines up to about 4096 full-resolution pixels) that is the exact nearest-seed distance. Past
// that its 32-bit crossing points round by whole samples: a column of 4099 pixels with seeds at
// rows 4097 and 4098 gives row 4098 the distance 1. Such results are kept, as written.
// Column pass: when stepY is a whole number >= 1 and (height - 1) * stepY <= 4096, every value
// the one-dimensional transform forms on a column of 0 / FAR_VALUE samples is an exact integer
// below 2^24 (or absorbs into FAR_VALUE), so its output is exactly ((d * d) * stepY) * stepY for
// the distance d in samples to the nearest seed of the column, or FAR_VALUE without one. The
// column pass then needs only the seed rows next to each pixel in its column: the seeds are
// recorded as bits, and the column values of each row are formed just before its row pass;
// otherwise the column pass runs the transform on blocks of kColumnBlock columns gathered into
// scratch memory.
// Row pass: when 1 <= stepX <= 4096 and (width - 1) * stepX <= 16384, samples of FAR_VALUE (the
// columns without any seed) cannot change which parabola any other sample takes, nor its value,
// so the envelope is built over the other samples only. A row with any other sample outside
// [0, 2^30] (the transformed column pass gives such values for large stepY or tall images) runs
// the full transform instead. The reasons are set out in euclidean_distance.cpp.
//
// Scratch memory comes from the caller (the host adapter borrows it from host handles); the
// kernel allocates nothing and runs on the calling thread only.
// Cost: O(width * height) with one division per envelope step; with column scans, one read of
// the boundary image, one write of the distance image, and per row a pass over the columns that
// hold a seed plus the envelope steps of the row pass. The envelope steps dominate: about one
// pop per sample, each a division whose outcome steers a branch, so the time grows with the
// number of columns that hold a seed. At 3840 x 2160 the scratch is about 2.3 MiB, mostly the
// two seed bit planes.
// An image without pixels (width or height 0) returns at once and writes nothing. Cannot fail.
// Instantiated for Pixel8, Pixel16 and PixelF.
#pragma once

#include <cstdint>

#include "common/pixel.h"

namespace doz {

// The 32-bit float nearest to 1e20: the squared distance of a pixel with no seed in reach and,
// negated and plain, the outer bounds of every lower envelope.
inline constexpr float FAR_VALUE = 1e20f;

// Columns transformed together when the column pass cannot use the row-major scans.
inline constexpr std::int32_t kColumnBlock = 16;

// Caller-provided working memory for euclideanDistance: `floats` and `ints` must point to at
// least euclideanScratchSize(width, height).floats and .ints elements. Contents need not be
// initialised and are garbage afterwards.
struct EuclideanScratch {
    float* floats = nullptr;
    std::int32_t* ints = nullptr;
};

struct EuclideanScratchSize {
    std::int64_t floats = 0;
    std::int64_t ints = 0;
};

// Scratch needed for a width x height image, with L = max(width, height):
//   floats: max(width, kColumnBlock * height) + L + (L + 1) + 9 * width
//   ints:   L + 2 * width + ceil(width / 32) * height + ceil(height / 32) * width
// (at 3840 x 2160: 76801 floats and 531840 ints, 2434564 bytes). Zero for an empty image.
EuclideanScratchSize euclideanScratchSize(std::int32_t width, std::int32_t height) noexcept;

// The Euclidean distance field of `boundary` into `distance`; see the top of this file.
// stepX and stepY must be > 0; the whole-number fast path of the column pass is chosen by them.
template <class P>
void euclideanDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                       EuclideanScratch scratch) noexcept;

// One-dimensional transform: for the n samples f[0..n-1] in `lineIn`, writes into lineOut[q],
// for every q, the minimum over p of ((q - p) * s)^2 + f[p], by the lower envelope of parabolas,
// computed in 32-bit float exactly as follows (v = envelopeSites, z = envelopeBounds, r = 1 / s):
//   k = 0, v[0] = 0, z[0] = -FAR_VALUE.
//   For q = 1 .. n-1: x = (((f[q] + q^2 * s * s) - (f[v[k]] + v[k]^2 * s * s)) /
//     (2q * s - 2v[k] * s)) * r; while x <= z[k], k -= 1 and x is formed again with the new v[k]
//     (a crossing exactly on a bound removes the older parabola); then k += 1, v[k] = q, z[k] = x.
//   z[k + 1] = FAR_VALUE. For q = 0 .. n-1: while q > z[k + 1], k += 1 (a sample exactly on a
//     bound takes the left parabola); lineOut[q] = (q - v[k])^2 * s * s + f[v[k]].
// Squares of integers are the float of the integer square; products are evaluated left to right.
// The popping stops at k = 0 (reached only if x <= -FAR_VALUE, impossible for s >= 1 and f in
// [0, FAR_VALUE]). With n == 1, lineOut[0] = f[0]; with n <= 0 nothing happens.
// Requirements: lineOut and lineIn do not overlap; envelopeSites holds n entries and
// envelopeBounds n + 1; s > 0; n < 2^24; no NaN in lineIn. lineIn is only read.
void distanceTransform1D(float* lineOut, const float* lineIn, std::int32_t* envelopeSites,
                         float* envelopeBounds, std::int32_t n, float s) noexcept;

}  // namespace doz
