// Separable Euclidean distance transform; see euclidean_distance.h for the contract.
//
// Working layout: the distance image itself holds the plane of squared distances, compactly as
// width floats at the start of each row (a PixelF row holds 4 * width floats). The row pass
// transforms row j from there into a scratch line and then writes row j's pixels over it.
//
// Why the column scans give the same bits as the transform when stepY = s is a whole number and
// (n - 1) * s <= 4096 (n = height): every q^2 * s * s, 2q * s and difference of two of them is
// an integer <= 2^24, hence exact. Seed samples are 0, the others FAR_VALUE (F), and F plus any
// such integer is F. So the crossing of two seed parabolas is ((q^2 - v^2) s^2) / (2 (q - v) s)
// = (q + v) s / 2 exactly, times r = fl(1 / s) within 2^-11 of the midpoint (q + v) / 2; a seed
// meeting a far parabola crosses it beyond +-3e12 samples; two far parabolas cross at exactly 0.
// Following the envelope steps with these values: leading far samples collapse to the far
// parabola 0 (bound -F), each seed is pushed with a bound below 0 or at its midpoint with the
// previous seed (midpoints of successive seed pairs differ by >= 1, so no seed is ever popped),
// trailing far samples keep at most one far parabola beyond every sample. A sample therefore
// takes a nearest seed (a sample exactly between two takes either; both give the same value)
// and gets (d^2 * s) * s + 0 with d^2 exact, or F + (exact integer) = F without any seed.
#include "distance/euclidean_distance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "distance/keep_or_zero.h"

namespace doz {
namespace {

static_assert(sizeof(PixelF) == 4 * sizeof(float), "a PixelF row must hold 4 * width floats");

constexpr float kNone = std::numeric_limits<float>::infinity();

inline float* floatRow(ImageView<PixelF> image, std::int32_t y) noexcept {
    return reinterpret_cast<float*>(image.row(y));
}

template <class P>
inline bool isSeed(const P& pixel) noexcept {
    return PixelTraits<P>::isZero(pixel.alpha);
}

// The scratch regions, carved from the caller's two arrays in the order of euclideanScratchSize.
struct Lines {
    float* work;          // column block (kColumnBlock * height) or scan line (width)
    float* line;          // one transformed column or row
    float* bounds;        // envelope bounds, one more than the longest line
    std::int32_t* sites;  // envelope sites
};

Lines carve(EuclideanScratch scratch, std::int32_t width, std::int32_t height) noexcept {
    const std::ptrdiff_t longest = std::max(width, height);
    const std::ptrdiff_t work =
        std::max<std::ptrdiff_t>(width, static_cast<std::ptrdiff_t>(kColumnBlock) * height);
    return {scratch.floats, scratch.floats + work, scratch.floats + work + longest, scratch.ints};
}

bool columnsByScan(std::int32_t height, float stepY) noexcept {
    if (!(stepY >= 1.0f && stepY <= 4096.0f)) return false;
    if (static_cast<float>(static_cast<std::int32_t>(stepY)) != stepY) return false;
    return static_cast<double>(height - 1) * static_cast<double>(stepY) <= 4096.0;
}

// Column pass by scans. Down: each row's compact floats get the number of rows since the last
// seed above in the column (0 on a seed, +infinity before the first). Up: `below` carries the
// same from underneath; the nearer of the two gives the column's squared distance.
template <class P>
void columnsDown(ImageView<const P> boundary, ImageView<PixelF> distance) noexcept {
    const std::int32_t width = boundary.width;
    for (std::int32_t j = 0; j < boundary.height; ++j) {
        const P* seeds = boundary.row(j);
        float* up = floatRow(distance, j);
        if (j == 0) {
            for (std::int32_t i = 0; i < width; ++i) up[i] = keepOrZero(!isSeed(seeds[i]), kNone);
        } else {
            const float* above = floatRow(distance, j - 1);
            for (std::int32_t i = 0; i < width; ++i) up[i] = keepOrZero(!isSeed(seeds[i]), above[i] + 1.0f);
        }
    }
}

// Turns row j's "rows since a seed above" into the column pass's squared distances, in place.
inline void columnsUpRow(float* row, float* below, std::int32_t width, float stepY) noexcept {
    for (std::int32_t i = 0; i < width; ++i) {
        const float up = row[i];
        const float down = keepOrZero(up != 0.0f, below[i] + 1.0f);
        below[i] = down;
        const float d = std::min(up, down);
        row[i] = std::min(d * d * stepY * stepY, FAR_VALUE);  // +infinity (no seed) becomes FAR_VALUE
    }
}

// Column pass by the transform, kColumnBlock columns at a time: gather the block's samples
// column-major into `work`, transform each column, scatter the results into the compact rows.
template <class P>
void columnsByTransform(ImageView<const P> boundary, ImageView<PixelF> distance, float stepY,
                        const Lines& lines) noexcept {
    const std::int32_t width = boundary.width;
    const std::int32_t height = boundary.height;
    for (std::int32_t first = 0; first < width; first += kColumnBlock) {
        const std::int32_t count = std::min(kColumnBlock, width - first);
        for (std::int32_t j = 0; j < height; ++j) {
            const P* seeds = boundary.row(j) + first;
            for (std::int32_t c = 0; c < count; ++c) {
                lines.work[static_cast<std::ptrdiff_t>(c) * height + j] = isSeed(seeds[c]) ? 0.0f : FAR_VALUE;
            }
        }
        for (std::int32_t c = 0; c < count; ++c) {
            float* column = lines.work + static_cast<std::ptrdiff_t>(c) * height;
            distanceTransform1D(lines.line, column, lines.sites, lines.bounds, height, stepY);
            std::copy(lines.line, lines.line + height, column);
        }
        for (std::int32_t j = 0; j < height; ++j) {
            float* row = floatRow(distance, j) + first;
            for (std::int32_t c = 0; c < count; ++c)
                row[c] = lines.work[static_cast<std::ptrdiff_t>(c) * height + j];
        }
    }
}

// Row pass of row j and the output: transform the compact squared distances, then write the
// square roots as four-channel pixels over them.
void rowAndOutput(float* row, std::int32_t width, float stepX, const Lines& lines) noexcept {
    distanceTransform1D(lines.line, row, lines.sites, lines.bounds, width, stepX);
    for (std::int32_t i = 0; i < width; ++i) {
        const float d = std::sqrt(lines.line[i]);
        float* p = row + 4 * static_cast<std::ptrdiff_t>(i);
        p[0] = d;
        p[1] = d;
        p[2] = d;
        p[3] = d;
    }
}

}  // namespace

EuclideanScratchSize euclideanScratchSize(std::int32_t width, std::int32_t height) noexcept {
    if (width <= 0 || height <= 0) return {};
    const std::int64_t longest = std::max(width, height);
    const std::int64_t work = std::max<std::int64_t>(width, std::int64_t{kColumnBlock} * height);
    return {work + longest + (longest + 1), longest};
}

void distanceTransform1D(float* lineOut, const float* lineIn, std::int32_t* envelopeSites,
                         float* envelopeBounds, std::int32_t n, float s) noexcept {
    if (n <= 0) return;
    std::int32_t* const v = envelopeSites;
    float* const z = envelopeBounds;
    const float r = 1.0f / s;

    // f[q] + q^2 * s * s, formed once per sample (the same value every time the steps below
    // need it). lineOut holds it until the output overwrites it. For q < 2^24, float(q) * float(q)
    // is the float of the integer q^2 (one rounding of the same exact value).
    float* const g = lineOut;
    for (std::int32_t q = 0; q < n; ++q) {
        const float qf = static_cast<float>(q);
        g[q] = lineIn[q] + qf * qf * s * s;
    }

    std::int32_t k = 0;
    v[0] = 0;
    z[0] = -FAR_VALUE;
    for (std::int32_t q = 1; q < n; ++q) {
        const float gq = g[q];
        const float twoQs = static_cast<float>(2 * q) * s;
        std::int32_t p = v[k];
        float x = ((gq - g[p]) / (twoQs - static_cast<float>(2 * p) * s)) * r;
        while (k > 0 && x <= z[k]) {
            --k;
            p = v[k];
            x = ((gq - g[p]) / (twoQs - static_cast<float>(2 * p) * s)) * r;
        }
        ++k;
        v[k] = q;
        z[k] = x;
    }
    z[k + 1] = FAR_VALUE;
    const std::int32_t top = k;

    // Sample q takes parabola k(q), the k reached by "while q > z[k + 1], k += 1". Pushing x
    // only after x > z[k] (or at k = 0) makes z[1..top] strictly increasing, so k(q) is the number
    // of bounds z[1..top] below q: count, at the first sample above each bound, one more parabola,
    // and sum the counts along the line. For q < 2^24, q > b holds exactly for q >= floor(b) + 1.
    // This replaces a data-dependent branch per sample by a scan without branches. lineOut holds
    // the counts until the output overwrites them.
    float* const count = lineOut;
    std::fill(count, count + n, 0.0f);
    const float lastSample = static_cast<float>(n - 1);
    for (std::int32_t m = 1; m <= top; ++m) {
        const float bound = z[m];
        if (bound >= lastSample) break;  // this and all later bounds lie at or beyond the last sample
        count[bound < 0.0f ? 0 : static_cast<std::int32_t>(bound) + 1] += 1.0f;
    }
    k = 0;
    for (std::int32_t q = 0; q < n; ++q) {
        k += static_cast<std::int32_t>(count[q]);
        const std::int32_t p = v[k];
        const float dq = static_cast<float>(q - p);
        lineOut[q] = dq * dq * s * s + lineIn[p];
    }
}

template <class P>
void euclideanDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                       EuclideanScratch scratch) noexcept {
    const std::int32_t width = boundary.width;
    const std::int32_t height = boundary.height;
    if (width <= 0 || height <= 0) return;
    const Lines lines = carve(scratch, width, height);

    if (columnsByScan(height, stepY)) {
        columnsDown(boundary, distance);
        std::fill(lines.work, lines.work + width, kNone);
        for (std::int32_t j = height - 1; j >= 0; --j) {
            float* row = floatRow(distance, j);
            columnsUpRow(row, lines.work, width, stepY);
            rowAndOutput(row, width, stepX, lines);
        }
    } else {
        columnsByTransform(boundary, distance, stepY, lines);
        for (std::int32_t j = 0; j < height; ++j) rowAndOutput(floatRow(distance, j), width, stepX, lines);
    }
}

template void euclideanDistance<Pixel8>(ImageView<const Pixel8>, ImageView<PixelF>, float, float,
                                        EuclideanScratch) noexcept;
template void euclideanDistance<Pixel16>(ImageView<const Pixel16>, ImageView<PixelF>, float, float,
                                         EuclideanScratch) noexcept;
template void euclideanDistance<PixelF>(ImageView<const PixelF>, ImageView<PixelF>, float, float,
                                        EuclideanScratch) noexcept;

}  // namespace doz
