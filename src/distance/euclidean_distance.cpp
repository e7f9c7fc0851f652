// Separable Euclidean distance transform; see euclidean_distance.h for the contract.
//
// Two layouts. Column scans (the usual case, see below): a first pass over the boundary image
// records the seeds as bits, row-major and column-major (2 bits per pixel of scratch); then one
// pass from the top row down computes each row's column distances from the nearest seed rows
// above and below every column, runs the row pass and writes the row's pixels. Nothing but the
// output is written to the distance image. Transformed columns: the distance image holds the
// plane of squared distances, compactly as width floats at the start of each row (a PixelF row
// holds 4 * width floats); the row pass reads row j from there and writes its pixels over it.
//
// The row pass leaves out samples of FAR_VALUE (F). Why that gives the same bits as
// distanceTransform1D when 1 <= s <= 4096, (n - 1) * s <= 2^14 and every other sample lies in
// [0, 2^30] ("finite"): every g = f + q^2 s s of a finite sample is below 2^31, and F plus or
// minus any such value is F (half an ulp of F is 2^42). So a far sample meeting a finite top
// crosses at (F / D) * r with 0 < D <= 2^15 + 1: beyond 7e11 samples, above every bound a
// finite pair can form (|x| < 2^31, as D >= 2 - 2^-7 and r <= 1); a finite sample meeting a far
// top crosses below -7e11; two far samples cross at exactly 0. Following the envelope steps:
//   - a far sample after a finite one is pushed (no pop) with a bound beyond every sample; the
//     next far sample pops it (0 <= bound) and is pushed the same way; the next finite sample
//     pops it (-7e11 <= bound) and goes on with exactly the values and decisions it would meet
//     had the far run not been there. Trailing far samples leave one far parabola whose bound
//     lies beyond the last sample, which no sample takes.
//   - leading far samples leave parabola 0 (bound -F) and, when there are two or more, the
//     last of them with bound 0; the first finite sample at m pops the latter and is pushed over
//     parabola 0 with bound (-F / (2m s)) * r < -7e11. No later crossing reaches that bound, so
//     parabola 0 is never popped and no sample takes it: the finite sample at m stands in for
//     it, with bound -F, as the bottom of the envelope.
//   - a row without any finite sample gives (q - v)^2 s s + F = F everywhere.
// So the envelope of the finite samples alone, in order, with their own positions, gives every
// sample the same parabola and value. The first crossing each finite sample forms is with the
// finite sample before it, always the last one pushed; those crossings are formed beforehand
// in one vectorised loop, with the same operations. Every sample q takes the parabola whose
// interval (z[k], z[k + 1]] holds it, found by counting the bounds below q as distanceTransform1D
// does; the value (q - p)^2 s s + f[p] and its square root are formed four lanes at a time with
// the same IEEE operations, which give the same bits as the scalar ones.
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
// and gets (d^2 * s) * s + 0 with d^2 exact, or F + (exact integer) = F without any seed. The
// scans form d as min(j - above, below - j) from the nearest seed rows of the column (integers
// below 2^24, exact in float; +infinity without a seed, which the cap turns into F).
#include "distance/euclidean_distance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/simd.h"

namespace doz {
namespace {

static_assert(sizeof(PixelF) == 4 * sizeof(float), "a PixelF row must hold 4 * width floats");

constexpr float kNone = std::numeric_limits<float>::infinity();

// Where the row pass may leave out samples of FAR_VALUE (see the top of this file): steps in
// [1, kShortcutStepMax], lines spanning at most kShortcutSpan full-resolution pixels, every other
// sample in [0, kShortcutFinite].
constexpr float kShortcutStepMax = 4096.0f;
constexpr double kShortcutSpan = 16384.0;
constexpr float kShortcutFinite = 1073741824.0f;  // 2^30

inline float* floatRow(ImageView<PixelF> image, std::int32_t y) noexcept {
    return reinterpret_cast<float*>(image.row(y));
}

template <class P>
inline bool isSeed(const P& pixel) noexcept {
    return PixelTraits<P>::isZero(pixel.alpha);
}

inline std::int64_t wordsFor(std::int64_t bits) noexcept {
    return (bits + 31) / 32;
}

// The scratch regions, carved from the caller's two arrays in the order of euclideanScratchSize.
struct Lines {
    float* work;    // column block (kColumnBlock * height) or one whole line
    float* line;    // one transformed column or row
    float* bounds;  // envelope bounds, one more than the longest line
    // The samples of a row that take part in its envelope, in order ("finite samples"):
    float* f;                // value
    float* g;                // value + q^2 * s * s
    float* twoQs;            // float(2q) * s
    float* qSq;              // q^2 * s * s (column scans: fixed per column)
    float* cross;            // crossing with the previous finite sample
    float* stackG;           // g of each parabola on the envelope
    float* stackTwoQ;        // 2q * s of each parabola on the envelope
    float* above;            // column scans: row of the nearest seed above, -infinity without one
    float* below;            // column scans: row of the next seed at or below, +infinity without one
    std::int32_t* sites;     // envelope sites
    std::int32_t* pos;       // column of each finite sample
    std::int32_t* slot;      // column scans: finite-sample index of each column
    std::uint32_t* rowBits;  // column scans: seed bits, row-major, rowWords words per row
    std::uint32_t* colBits;  // column scans: seed bits, column-major, colWords words per column
    std::int64_t rowWords, colWords;
};

Lines carve(EuclideanScratch scratch, std::int32_t width, std::int32_t height) noexcept {
    const std::ptrdiff_t longest = std::max(width, height);
    const std::ptrdiff_t work =
        std::max<std::ptrdiff_t>(width, static_cast<std::ptrdiff_t>(kColumnBlock) * height);
    Lines l{};
    float* fl = scratch.floats;
    l.work = fl;
    fl += work;
    l.line = fl;
    fl += longest;
    l.bounds = fl;
    fl += longest + 1;
    for (float** region :
         {&l.f, &l.g, &l.twoQs, &l.qSq, &l.cross, &l.stackG, &l.stackTwoQ, &l.above, &l.below}) {
        *region = fl;
        fl += width;
    }
    // int32 and uint32 may alias each other: the bit planes live in the int array.
    std::int32_t* in = scratch.ints;
    l.sites = in;
    in += longest;
    l.pos = in;
    in += width;
    l.slot = in;
    in += width;
    l.rowWords = wordsFor(width);
    l.colWords = wordsFor(height);
    l.rowBits = reinterpret_cast<std::uint32_t*>(in);
    in += l.rowWords * height;
    l.colBits = reinterpret_cast<std::uint32_t*>(in);
    return l;
}

bool columnsByScan(std::int32_t height, float stepY) noexcept {
    if (!(stepY >= 1.0f && stepY <= 4096.0f)) return false;
    if (static_cast<float>(static_cast<std::int32_t>(stepY)) != stepY) return false;
    return static_cast<double>(height - 1) * static_cast<double>(stepY) <= 4096.0;
}

bool rowsByShortcut(std::int32_t width, float stepX) noexcept {
    if (!(stepX >= 1.0f && stepX <= kShortcutStepMax)) return false;
    return static_cast<double>(width - 1) * static_cast<double>(stepX) <= kShortcutSpan;
}

// sqrtf, correctly rounded like every IEEE square root. On x86-64 the instruction is used
// directly: std::sqrt would keep a branch for errno that blocks the vector form.
inline float root(float value) noexcept {
#if defined(DOZ_SSE2)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(value)));
#else
    return std::sqrt(value);
#endif
}

inline void putPixel(float* pixel, float d) noexcept {
    pixel[0] = d;
    pixel[1] = d;
    pixel[2] = d;
    pixel[3] = d;
}

#if defined(DOZ_SSE2)
// The four lanes of d into four consecutive pixels, each lane into all four channels.
inline void putPixels4(float* pixels, __m128 d) noexcept {
    _mm_storeu_ps(pixels, _mm_shuffle_ps(d, d, 0x00));
    _mm_storeu_ps(pixels + 4, _mm_shuffle_ps(d, d, 0x55));
    _mm_storeu_ps(pixels + 8, _mm_shuffle_ps(d, d, 0xAA));
    _mm_storeu_ps(pixels + 12, _mm_shuffle_ps(d, d, 0xFF));
}
#endif

// Writes sqrtf(value) into all four channels of pixel q, for q in [0, width).
inline void writeRoots(float* out, const float* values, std::int32_t width) noexcept {
    std::int32_t q = 0;
#if defined(DOZ_SSE2)
    for (; q + 4 <= width; q += 4)
        putPixels4(out + 4 * static_cast<std::ptrdiff_t>(q), _mm_sqrt_ps(_mm_loadu_ps(values + q)));
#endif
    for (; q < width; ++q) putPixel(out + 4 * static_cast<std::ptrdiff_t>(q), root(values[q]));
}

// Pixels q in [q, end) of the parabola rooted at sample p with value fp:
// sqrtf(((q - p)^2 * s * s) + fp), the output expression of distanceTransform1D, per lane.
inline void writeParabola(float* out, std::int32_t q, std::int32_t end, std::int32_t p, float fp,
                          float s) noexcept {
#if defined(DOZ_SSE2)
    const __m128 sv = _mm_set1_ps(s);
    const __m128 fv = _mm_set1_ps(fp);
    __m128i dq = _mm_add_epi32(_mm_set1_epi32(q - p), _mm_setr_epi32(0, 1, 2, 3));
    for (; q + 4 <= end; q += 4) {
        const __m128 d = _mm_cvtepi32_ps(dq);
        const __m128 value = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(d, d), sv), sv), fv);
        putPixels4(out + 4 * static_cast<std::ptrdiff_t>(q), _mm_sqrt_ps(value));
        dq = _mm_add_epi32(dq, _mm_set1_epi32(4));
    }
#endif
    for (; q < end; ++q) {
        const float offset = static_cast<float>(q - p);
        putPixel(out + 4 * static_cast<std::ptrdiff_t>(q), root(offset * offset * s * s + fp));
    }
}

// The row as distanceTransform1D gives it, from `line` (width samples) into the pixels `out`.
// `out` may hold the samples itself: the transform reads them all before anything is written.
void rowByTransform(float* out, const float* samples, std::int32_t width, float stepX,
                    const Lines& lines) noexcept {
    distanceTransform1D(lines.line, samples, lines.sites, lines.bounds, width, stepX);
    writeRoots(out, lines.line, width);
}

// Crossings of every finite sample with the one before it: the first value that the envelope
// step of distanceTransform1D forms for it, since the sample before it is always the last pushed.
void crossPrevious(const Lines& lines, std::int32_t count, float s) noexcept {
    const float r = 1.0f / s;
    const float* g = lines.g;
    const float* twoQs = lines.twoQs;
    float* cross = lines.cross;
    for (std::int32_t t = 1; t < count; ++t) cross[t] = ((g[t] - g[t - 1]) / (twoQs[t] - twoQs[t - 1])) * r;
}

// The envelope step of distanceTransform1D over the finite samples 0..count-1 (count >= 1), with
// the same values in the same order; returns the index of the top parabola. sites hold indices
// of finite samples. The g and 2q * s of every parabola on the envelope are kept beside its bound
// (stackG, stackTwoQ), so that a pop reads them without going through its site. The test k > 0
// of distanceTransform1D is left out: every crossing of two finite samples lies above -2^31
// (see the top of this file), so x <= z[0] = -FAR_VALUE never holds and the bottom bound stops
// the popping by itself.
std::int32_t envelope(const Lines& lines, std::int32_t count, float s) noexcept {
    const float r = 1.0f / s;
    const float* g = lines.g;
    const float* twoQs = lines.twoQs;
    std::int32_t* v = lines.sites;
    float* z = lines.bounds;
    float* stackG = lines.stackG;
    float* stackTwoQ = lines.stackTwoQ;
    std::int32_t k = 0;
    v[0] = 0;
    z[0] = -FAR_VALUE;
    stackG[0] = g[0];
    stackTwoQ[0] = twoQs[0];
    float top = -FAR_VALUE;  // z[k]
    for (std::int32_t t = 1; t < count; ++t) {
        float x = lines.cross[t];
        const float gt = g[t];
        const float twoQ = twoQs[t];
        if (x <= top) {
            do {
                --k;
                x = ((gt - stackG[k]) / (twoQ - stackTwoQ[k])) * r;
            } while (x <= z[k]);
        }
        ++k;
        v[k] = t;
        z[k] = x;
        stackG[k] = gt;
        stackTwoQ[k] = twoQ;
        top = x;
    }
    return k;
}

// The output of distanceTransform1D from the envelope: sample q takes the parabola whose
// interval (z[k], z[k + 1]] holds it; its value's square root goes into the four channels.
void writeEnvelope(float* out, std::int32_t width, float s, const Lines& lines, std::int32_t top) noexcept {
    const float lastSample = static_cast<float>(width - 1);
    std::int32_t q = 0;
    for (std::int32_t k = 0; k <= top && q < width; ++k) {
        std::int32_t end = width;
        if (k < top) {
            // The first sample above the bound; for q < 2^24, q > b holds exactly for q >= floor(b) + 1.
            const float bound = lines.bounds[k + 1];
            end = bound >= lastSample ? width : bound < 0.0f ? 0 : static_cast<std::int32_t>(bound) + 1;
        }
        const std::int32_t site = lines.sites[k];
        writeParabola(out, q, end, lines.pos[site], lines.f[site], s);
        q = std::max(q, end);
    }
}

// Row pass of a row whose finite samples (count of them) are in lines.f, g, twoQs and pos.
void rowByEnvelope(float* out, std::int32_t width, float s, std::int32_t count, const Lines& lines) noexcept {
    if (count == 0) {
        std::fill(out, out + 4 * static_cast<std::ptrdiff_t>(width), root(FAR_VALUE));
        return;
    }
    crossPrevious(lines, count, s);
    writeEnvelope(out, width, s, lines, envelope(lines, count, s));
}

// Row pass of a row whose samples are the compact floats at the start of `row` (transformed
// column pass), written over them.
void rowFromPlane(float* row, std::int32_t width, float s, const Lines& lines, bool shortcut) noexcept {
    if (shortcut) {
        std::int32_t count = 0;
        for (std::int32_t q = 0; q < width; ++q) {
            const float f = row[q];
            if (f == FAR_VALUE) continue;
            if (!(f >= 0.0f && f <= kShortcutFinite)) {
                shortcut = false;
                break;
            }
            lines.pos[count] = q;
            lines.f[count] = f;
            ++count;
        }
        if (shortcut) {
            for (std::int32_t t = 0; t < count; ++t) {
                const float qf = static_cast<float>(lines.pos[t]);
                lines.twoQs[t] = static_cast<float>(2 * lines.pos[t]) * s;
                lines.g[t] = lines.f[t] + qf * qf * s * s;
            }
            rowByEnvelope(row, width, s, count, lines);
            return;
        }
    }
    rowByTransform(row, row, width, s, lines);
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

// Column scans, first step: the seeds as bits, row-major and column-major.
template <class P>
void markSeeds(ImageView<const P> boundary, const Lines& lines) noexcept {
    const std::int32_t width = boundary.width;
    const std::int32_t height = boundary.height;
    std::fill(lines.rowBits, lines.rowBits + lines.rowWords * height, 0u);
    std::fill(lines.colBits, lines.colBits + lines.colWords * width, 0u);
    for (std::int32_t j = 0; j < height; ++j) {
        const P* seeds = boundary.row(j);
        std::uint32_t* rowBits = lines.rowBits + lines.rowWords * j;
        const std::uint32_t rowBit = 1u << (j % 32);
        std::uint32_t* colWord = lines.colBits + j / 32;
        // Seeds are sparse: a count over 32 pixels (which the compiler vectorises) finds the
        // groups that hold any.
        for (std::int32_t first = 0; first < width; first += 32) {
            const std::int32_t end = std::min(first + 32, width);
            std::int32_t found = 0;
            for (std::int32_t i = first; i < end; ++i) found += isSeed(seeds[i]) ? 1 : 0;
            if (found == 0) continue;
            std::uint32_t bits = 0;
            for (std::int32_t i = first; i < end; ++i) {
                if (isSeed(seeds[i])) {
                    bits |= 1u << (i - first);
                    colWord[lines.colWords * i] |= rowBit;
                }
            }
            rowBits[first / 32] = bits;
        }
    }
}

// The first seed row >= from in a column's bits, as a float; +infinity without one.
inline float seedRowFrom(const std::uint32_t* column, std::int64_t words, std::int32_t from) noexcept {
    std::int64_t w = from / 32;
    if (w >= words) return kNone;
    std::uint32_t bits = column[w] & (~0u << (from % 32));
    while (bits == 0) {
        if (++w == words) return kNone;
        bits = column[w];
    }
    return static_cast<float>(w * 32 + std::countr_zero(bits));
}

}  // namespace

EuclideanScratchSize euclideanScratchSize(std::int32_t width, std::int32_t height) noexcept {
    if (width <= 0 || height <= 0) return {};
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t longest = std::max(w, h);
    const std::int64_t work = std::max<std::int64_t>(w, std::int64_t{kColumnBlock} * h);
    return {work + longest + (longest + 1) + 9 * w, longest + 2 * w + wordsFor(w) * h + wordsFor(h) * w};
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

namespace {

// Column pass by scans and row pass, row by row from the top. The columns holding a seed are
// the finite samples of every row; for each of them `above` and `below` hold the nearest seed
// rows, so row j's column distance is min(j - above, below - j), the count the column
// transform's closed form needs (see the top of this file).
template <class P>
void euclideanByScans(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                      const Lines& lines) noexcept {
    const std::int32_t width = boundary.width;
    const std::int32_t height = boundary.height;
    markSeeds(boundary, lines);

    std::int32_t count = 0;
    for (std::int32_t i = 0; i < width; ++i) {
        const float first = seedRowFrom(lines.colBits + lines.colWords * i, lines.colWords, 0);
        if (first == kNone) continue;
        const float qf = static_cast<float>(i);
        lines.slot[i] = count;
        lines.pos[count] = i;
        lines.above[count] = -kNone;
        lines.below[count] = first;
        lines.twoQs[count] = static_cast<float>(2 * i) * stepX;
        lines.qSq[count] = qf * qf * stepX * stepX;
        ++count;
    }

    const bool shortcut = rowsByShortcut(width, stepX);
    for (std::int32_t j = 0; j < height; ++j) {
        const float jf = static_cast<float>(j);
        for (std::int32_t t = 0; t < count; ++t) {
            const float d = std::min(jf - lines.above[t], lines.below[t] - jf);
            const float f = std::min(d * d * stepY * stepY, FAR_VALUE);
            lines.f[t] = f;
            lines.g[t] = f + lines.qSq[t];
        }
        // The seeds of row j become the nearest seeds above.
        const std::uint32_t* rowBits = lines.rowBits + lines.rowWords * j;
        for (std::int64_t w = 0; w < lines.rowWords; ++w) {
            for (std::uint32_t bits = rowBits[w]; bits != 0; bits &= bits - 1) {
                const auto i = static_cast<std::int32_t>(w * 32 + std::countr_zero(bits));
                const std::int32_t t = lines.slot[i];
                lines.above[t] = jf;
                lines.below[t] = seedRowFrom(lines.colBits + lines.colWords * i, lines.colWords, j + 1);
            }
        }
        float* out = floatRow(distance, j);
        if (shortcut) {
            rowByEnvelope(out, width, stepX, count, lines);
        } else {
            std::fill(lines.work, lines.work + width, FAR_VALUE);
            for (std::int32_t t = 0; t < count; ++t) lines.work[lines.pos[t]] = lines.f[t];
            rowByTransform(out, lines.work, width, stepX, lines);
        }
    }
}

}  // namespace

template <class P>
void euclideanDistance(ImageView<const P> boundary, ImageView<PixelF> distance, float stepX, float stepY,
                       EuclideanScratch scratch) noexcept {
    const std::int32_t width = boundary.width;
    const std::int32_t height = boundary.height;
    if (width <= 0 || height <= 0) return;
    const Lines lines = carve(scratch, width, height);

    if (columnsByScan(height, stepY)) {
        euclideanByScans(boundary, distance, stepX, stepY, lines);
    } else {
        columnsByTransform(boundary, distance, stepY, lines);
        const bool shortcut = rowsByShortcut(width, stepX);
        for (std::int32_t j = 0; j < height; ++j)
            rowFromPlane(floatRow(distance, j), width, stepX, lines, shortcut);
    }
}

template void euclideanDistance<Pixel8>(ImageView<const Pixel8>, ImageView<PixelF>, float, float,
                                        EuclideanScratch) noexcept;
template void euclideanDistance<Pixel16>(ImageView<const Pixel16>, ImageView<PixelF>, float, float,
                                         EuclideanScratch) noexcept;
template void euclideanDistance<PixelF>(ImageView<const PixelF>, ImageView<PixelF>, float, float,
                                        EuclideanScratch) noexcept;

}  // namespace doz
