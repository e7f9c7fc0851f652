// Two raster passes for the box and approximate distances; see raster_distance.h for the
// contract. The two methods differ only in the neighbour groups, chosen at compile time.
//
// Working layout: the forward pass stores its values compactly as width floats at the start of
// each distance row (a PixelF row holds 4 * width floats, so they fit). The backward pass reads
// row j's compact values, the finished row j + 1 (first channel), and writes row j's pixels,
// right to left. Writing pixel i covers floats 4i..4i+3 of the row; the compact values still to
// be read are those left of the chunk being processed (indices < i0 <= 4 * i0), so they survive.
//
// The passes are rewritten, without changing a single result, so that the work carried from
// pixel to pixel is one addition and one minimum:
//   - min(C, a, b) == min(min(C, b), a): min of NaN-free floats is associative and commutative,
//     so the cap and the row above (or below) can be taken for a whole row before the chain.
//   - x + s rounds monotonically in x and in s, so min(x, y) + s == min(x + s, y + s) and
//     min(K + stepX, K + stepY) == K + min(stepX, stepY). The backward candidate
//       capped min(K + stepX, min(lower, min(Fold(i+1), K)) + stepY)
//     thus equals min(P(i), K + min(stepX, stepY)), with P(i) = capped(min(lower, Fold(i+1)) +
//     stepY) computed ahead of the chain (Fold being the forward values).
//   - Absent neighbours and the absent K at the right border are +infinity, which a minimum
//     ignores; infinity plus a finite step stays infinity.
#include "distance/raster_distance.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace doz {
namespace {

static_assert(sizeof(PixelF) == 4 * sizeof(float), "a PixelF row must hold 4 * width floats");

constexpr float kNone = std::numeric_limits<float>::infinity();
constexpr std::int32_t kChunk = 128;  // pixels per backward block (stack arrays)

inline float minf(float a, float b) noexcept {
    return b < a ? b : a;
}

inline float* floatRow(ImageView<PixelF> image, std::int32_t y) noexcept {
    return reinterpret_cast<float*>(image.row(y));
}

template <class P>
inline bool isSeed(const P& pixel) noexcept {
    return PixelTraits<P>::isZero(pixel.alpha);
}

// Forward pass, row 0: (0, 0) starts at C - 1 unless it is a seed; then only the left neighbour.
template <class P>
void forwardTopRow(const P* seeds, float* out, std::int32_t width, float stepX, float cap) noexcept {
    float c = isSeed(seeds[0]) ? 0.0f : cap - 1.0f;
    out[0] = c;
    for (std::int32_t i = 1; i < width; ++i) {
        const float m = minf(cap, c + stepX);
        c = isSeed(seeds[i]) ? 0.0f : m;  // a branch: seeds are rare along a row
        out[i] = c;
    }
}

// Forward pass, row j >= 1: `above` holds row j - 1 (compact), `out` receives row j (compact).
template <bool kDiagonals, class P>
void forwardRow(const P* seeds, const float* above, float* out, std::int32_t width, float stepX, float stepY,
                float cap) noexcept {
    // The capped candidate from the row above, for the whole row.
    if constexpr (kDiagonals) {
        if (width == 1) {
            out[0] = minf(cap, above[0] + stepY);
        } else {
            out[0] = minf(cap, minf(above[0], above[1]) + stepY);
            for (std::int32_t i = 1; i + 1 < width; ++i) {
                out[i] = minf(cap, minf(minf(above[i - 1], above[i]), above[i + 1]) + stepY);
            }
            out[width - 1] = minf(cap, minf(above[width - 2], above[width - 1]) + stepY);
        }
    } else {
        for (std::int32_t i = 0; i < width; ++i) out[i] = minf(cap, above[i] + stepY);
    }
    // The left-neighbour chain; column 0 has no left neighbour (c is +infinity there).
    float c = kNone;
    for (std::int32_t i = 0; i < width; ++i) {
        const float m = minf(out[i], c + stepX);
        c = isSeed(seeds[i]) ? 0.0f : m;  // a branch: seeds are rare along a row
        out[i] = c;
    }
}

inline void storePixel(float* row, std::int32_t i, float v) noexcept {
    float* p = row + 4 * static_cast<std::ptrdiff_t>(i);
    p[0] = v;
    p[1] = v;
    p[2] = v;
    p[3] = v;
}

// Backward pass, bottom row: each pixel is lowered by its already lowered right neighbour plus
// stepX (capped); the rightmost pixel keeps its forward value.
void backwardBottomRow(float* row, std::int32_t width, float stepX, float cap) noexcept {
    float g = row[width - 1];
    storePixel(row, width - 1, g);
    for (std::int32_t i = width - 2; i >= 0; --i) {
        const float forward = row[i];  // read before pixel i (floats 4i..4i+3) is written
        g = minf(minf(forward, cap), g + stepX);
        storePixel(row, i, g);
    }
}

// Backward pass, row j < H - 1: `below` is row j + 1, finished (four floats per pixel); `row`
// holds row j's forward values compactly and receives its pixels.
template <bool kDiagonals>
void backwardRow(const float* below, float* row, std::int32_t width, float stepY, float minStep,
                 float cap) noexcept {
    float carried = kNone;       // K: the previous candidate; none right of the row
    float rightForward = kNone;  // forward value of the pixel right of the current block
    for (std::int32_t end = width; end > 0;) {
        const std::int32_t begin = std::max<std::int32_t>(0, end - kChunk);
        const std::int32_t n = end - begin;
        float forward[kChunk + 1];
        float lower[kChunk + 2];
        float fromBelow[kChunk];
        for (std::int32_t k = 0; k < n; ++k) forward[k] = row[begin + k];
        forward[n] = rightForward;
        rightForward = forward[0];
        lower[0] = begin > 0 ? below[4 * static_cast<std::ptrdiff_t>(begin - 1)] : kNone;
        for (std::int32_t k = 0; k < n; ++k) lower[k + 1] = below[4 * static_cast<std::ptrdiff_t>(begin + k)];
        lower[n + 1] = end < width ? below[4 * static_cast<std::ptrdiff_t>(end)] : kNone;
        for (std::int32_t k = 0; k < n; ++k) {
            const float group = kDiagonals ? minf(minf(lower[k], lower[k + 1]), lower[k + 2]) : lower[k + 1];
            fromBelow[k] = minf(cap, minf(group, forward[k + 1]) + stepY);
        }
        for (std::int32_t k = n - 1; k >= 0; --k) {
            carried = minf(fromBelow[k], carried + minStep);
            storePixel(row, begin + k, minf(forward[k], carried));
        }
        end = begin;
    }
}

template <bool kDiagonals, class P>
void rasterDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                    float cap) noexcept {
    const std::int32_t width = boundary.width;
    const std::int32_t height = boundary.height;
    if (width <= 0 || height <= 0) return;

    forwardTopRow(boundary.row(0), floatRow(distance, 0), width, stepX, cap);
    for (std::int32_t j = 1; j < height; ++j) {
        forwardRow<kDiagonals>(boundary.row(j), floatRow(distance, j - 1), floatRow(distance, j), width,
                               stepX, stepY, cap);
    }

    backwardBottomRow(floatRow(distance, height - 1), width, stepX, cap);
    const float minStep = minf(stepX, stepY);
    for (std::int32_t j = height - 2; j >= 0; --j) {
        backwardRow<kDiagonals>(floatRow(distance, j + 1), floatRow(distance, j), width, stepY, minStep, cap);
    }
}

}  // namespace

template <class P>
void boxDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                 float maxDistance) noexcept {
    rasterDistance<true>(boundary, distance, stepX, stepY, maxDistance);
}

template <class P>
void approximateDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                         float maxDistance) noexcept {
    rasterDistance<false>(boundary, distance, stepX, stepY, maxDistance);
}

template void boxDistance<Pixel8>(ImageView<const Pixel8>, ImageView<PixelF>, float, float, float) noexcept;
template void boxDistance<Pixel16>(ImageView<const Pixel16>, ImageView<PixelF>, float, float, float) noexcept;
template void boxDistance<PixelF>(ImageView<const PixelF>, ImageView<PixelF>, float, float, float) noexcept;
template void approximateDistance<Pixel8>(ImageView<const Pixel8>, ImageView<PixelF>, float, float,
                                          float) noexcept;
template void approximateDistance<Pixel16>(ImageView<const Pixel16>, ImageView<PixelF>, float, float,
                                           float) noexcept;
template void approximateDistance<PixelF>(ImageView<const PixelF>, ImageView<PixelF>, float, float,
                                          float) noexcept;

}  // namespace doz
