#include "matte/boundary.h"

#include <algorithm>
#include <cstdint>

#include "common/simd.h"

namespace doz {

namespace {

// The scan works on bit masks of transparency: bit j of a row mask is set when the pixel in
// column j of that row (relative to a strip, see below) has alpha 0. For one row y,
//   column(j) = mask(y - 1)[j] | mask(y)[j] | mask(y + 1)[j]   (rows outside the image: no bits)
//   boundary(j) = !mask(y)[j] && (column(j - 1) | column(j) | column(j + 1))
// which is the neighbour rule: the centre's own bit in the window changes nothing, because the
// centre must be opaque anyway, and columns outside the image have no bits, so they are no
// neighbours. Each matte row is turned into a mask once; the three masks in use rotate.
//
// Rows are cut into strips of kStripWidth columns so that a mask fits in a fixed array on the
// stack whatever the image width. A strip mask starts one word early: word 0 holds only the
// column left of the strip (in its bit 63), word 1 + k bit i holds column xs + 64k + i, and the
// last word the column right of the strip when the strip is full.
using Bits = std::uint64_t;
constexpr std::int32_t kStripWords = 64;
constexpr std::int32_t kStripWidth = 64 * kStripWords;
constexpr std::int32_t kMaskWords = kStripWords + 2;

// Bit i (0..3) set when p[i] is transparent. The SSE2 versions below give the same bits: each
// isolates the alpha of four pixels in four 32-bit lanes and compares with 0.
template <class P>
inline Bits transparent4(const P* p) noexcept {
    Bits m = 0;
    for (int i = 0; i < 4; ++i) m |= Bits{PixelTraits<P>::isZero(p[i].alpha)} << i;
    return m;
}

#if defined(DOZ_SSE2)
// Alpha is the first channel in memory, so on this little-endian processor it is the low part of
// the first 32-bit word of each pixel; shifting that word left by the width of the other bits
// keeps just the alpha bits.
template <>
inline Bits transparent4<Pixel8>(const Pixel8* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i alpha = _mm_slli_epi32(v, 24);
    return static_cast<Bits>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()))));
}

template <>
inline Bits transparent4<Pixel16>(const Pixel16* p) noexcept {
    const __m128 v01 = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 v23 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2));
    // The first 32-bit word of pixels 0, 1, 2, 3: alpha and red.
    const __m128i first = _mm_castps_si128(_mm_shuffle_ps(v01, v23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i alpha = _mm_slli_epi32(first, 16);
    return static_cast<Bits>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()))));
}

// Float: an ordered compare with 0.0, as the scalar test (-0.0 equals 0.0, NaN does not).
template <>
inline Bits transparent4<PixelF>(const PixelF* p) noexcept {
    const float* f = reinterpret_cast<const float*>(p);
    const __m128 a01 = _mm_shuffle_ps(_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 a23 = _mm_shuffle_ps(_mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12), _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 alpha = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
    return static_cast<Bits>(_mm_movemask_ps(_mm_cmpeq_ps(alpha, _mm_setzero_ps())));
}
#endif

// The mask of `row` (`width` pixels) for the strip of columns [xs, xe): columns xs - 1 to xe,
// those inside the row. Groups of four start at column xs, a multiple of 64, so a group never
// straddles two words.
template <class P>
void stripMask(const P* row, std::int32_t width, std::int32_t xs, std::int32_t xe, Bits* mask) noexcept {
    std::fill(mask, mask + kMaskWords, Bits{0});
    if (xs > 0 && PixelTraits<P>::isZero(row[xs - 1].alpha)) mask[0] = Bits{1} << 63;
    const std::int32_t end = xe < width ? xe + 1 : width;
    std::int32_t x = xs;
    for (; end - x >= 4; x += 4) {
        const std::int32_t j = x - xs + 64;
        mask[j >> 6] |= transparent4(row + x) << (j & 63);
    }
    for (; x < end; ++x) {
        const std::int32_t j = x - xs + 64;
        mask[j >> 6] |= Bits{PixelTraits<P>::isZero(row[x].alpha)} << (j & 63);
    }
}

}  // namespace

template <class P>
void extractBoundary(ImageView<const P> matte, ImageView<P> boundary) noexcept {
    using Traits = PixelTraits<P>;
    using Channel = typename Traits::Channel;
    const std::int32_t width = std::min(matte.width, boundary.width);
    const std::int32_t height = std::min(matte.height, boundary.height);
    if (width <= 0 || height <= 0) return;

    Bits masks[3][kMaskWords];
    for (std::int32_t xs = 0; xs < width; xs += std::min(width - xs, kStripWidth)) {
        const std::int32_t xe = xs + std::min(width - xs, kStripWidth);
        Bits* above = masks[0];
        Bits* here = masks[1];
        Bits* below = masks[2];
        std::fill(above, above + kMaskWords, Bits{0});
        stripMask(matte.row(0), matte.width, xs, xe, here);
        for (std::int32_t y = 0; y < height; ++y) {
            if (y + 1 < matte.height) {
                stripMask(matte.row(y + 1), matte.width, xs, xe, below);
            } else {
                std::fill(below, below + kMaskWords, Bits{0});
            }
            P* out = boundary.row(y);
            Bits left = above[0] | here[0] | below[0];
            Bits column = above[1] | here[1] | below[1];
            for (std::int32_t w = 1, x = xs; x < xe; ++w, x += 64) {
                const Bits right = above[w + 1] | here[w + 1] | below[w + 1];
                const Bits window = column | (column << 1) | (left >> 63) | (column >> 1) | (right << 63);
                Bits edge = window & ~here[w];
                const std::int32_t n = std::min(xe - x, std::int32_t{64});
                for (std::int32_t i = 0; i < n; ++i, edge >>= 1)
                    out[x + i].alpha = (edge & 1) != 0 ? Channel{0} : Traits::kFull;
                left = column;
                column = right;
            }
            Bits* spent = above;
            above = here;
            here = below;
            below = spent;
        }
    }
}

template void extractBoundary<Pixel8>(ImageView<const Pixel8>, ImageView<Pixel8>) noexcept;
template void extractBoundary<Pixel16>(ImageView<const Pixel16>, ImageView<Pixel16>) noexcept;
template void extractBoundary<PixelF>(ImageView<const PixelF>, ImageView<PixelF>) noexcept;

}  // namespace doz
