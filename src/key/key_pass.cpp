// Kernels of the key pass. See key_pass.h for the contract; the comments here
// say why each shortcut gives the same bits as the reference definitions in
// color_convert.cpp and color_match.cpp.
#include "key/key_pass.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/maths.h"
#include "key/key_grid.h"
#include "key/simd4.h"

// The AVX2 row kernels need GCC's target pragma. They are left out on Windows,
// where GCC cannot align 32-byte vectors on the stack (its bug 54412) and
// would emit aligned moves to misaligned spill slots.
#if defined(DOZ_KEY_SSE2) && defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
#define DOZ_KEY_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
#include "key/simd8.h"
#pragma GCC pop_options
#endif

// Small helpers of the row kernels must be inlined into their loops.
#if defined(__GNUC__)
#define DOZ_KEY_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define DOZ_KEY_ALWAYS_INLINE inline
#endif

namespace doz {
namespace {

using simd::F4;
using simd::M4;

// A pixel (or key colour) in a kernel's space: three components, plus, for
// the Lab94 distance, chroma, hue angle and the pixel's hue slack (see
// TestLab94).
template <class V>
struct Pix {
    V c0, c1, c2, c3, c4, c5;
};

// A key slot as a test sees it: colour and limits (see KeyPass).
template <class V>
struct Slot {
    V k0, k1, k2, kChroma, kHue, l0, l1, l2;
};

constexpr float kLabShiftA = 133.037f;
constexpr float kLabShiftB = 163.488f;
constexpr float kLabRange[3] = {151.301f, 264.367f, 295.573f};
constexpr float kLab76ToleranceFactor[3] = {2709.93f, 578.714f, 414.676f};
constexpr float kLab76RadiusSquared = 180145.296875f;
constexpr double kLab94RadiusFactor = 352.978;

// rgbToLab in two steps, so that a pixel whose lightness alone rules out every
// slot costs one powf: L's power and f(Y)'s are the same powf call under the
// same condition, so three powf instead of five when all are needed.
struct LabStart {
    float x, z, fy, l;
};
inline LabStart labStart(float r, float g, float b) noexcept {
    const float xp = 0.412453f * r + 0.35758f * g + 0.180423f * b;
    const float yp = 0.212671f * r + 0.71516f * g + 0.072169f * b;
    const float zp = 0.019334f * r + 0.119193f * g + 0.950227f * b;
    const float y = 3.00003f * yp;
    LabStart s{3.00003f * xp, 3.00003f * zp, 0.0f, 0.0f};
    if (y > 0.008856f) {
        s.fy = math::powf(y, 0.33333f);
        s.l = 116.0f * s.fy - 16.0f;
    } else {
        s.fy = 7.787f * y + 0.13793103f;
        s.l = 903.3f * y;
    }
    return s;
}
inline float labF(float t) noexcept {
    return t > 0.008856f ? math::powf(t, 0.33333f) : 7.787f * t + 0.13793103f;
}

// Lane bits of the slots j .. j + 3 that exist.
inline int validLanes(int remaining) noexcept {
    return remaining >= 4 ? 15 : (1 << remaining) - 1;
}

// ---------------------------------------------------------------------------
// Pixel reading and writing
// ---------------------------------------------------------------------------

// Alpha, red, green and blue of a group of pixels, one lane per pixel.
template <class V>
struct Lanes {
    V a, r, g, b;
};

// Scales four pixels to floats, exactly as PixelTraits<P>::toFloat per channel.
template <class P>
DOZ_KEY_ALWAYS_INLINE Lanes<F4> load4(const P* in) noexcept {
    using T = PixelTraits<P>;
#if defined(DOZ_KEY_SSE2)
    if constexpr (std::is_same_v<P, Pixel8>) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128 k = _mm_set1_ps(T::kToFloat);
        const auto channel = [&](__m128i c) { return F4(_mm_mul_ps(_mm_cvtepi32_ps(c), k)); };
        return {channel(_mm_and_si128(v, low)), channel(_mm_and_si128(_mm_srli_epi32(v, 8), low)),
                channel(_mm_and_si128(_mm_srli_epi32(v, 16), low)), channel(_mm_srli_epi32(v, 24))};
    } else if constexpr (std::is_same_v<P, Pixel16>) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2));
        const __m128i t0 = _mm_unpacklo_epi16(v0, v1);  // a0 a2 r0 r2 g0 g2 b0 b2
        const __m128i t1 = _mm_unpackhi_epi16(v0, v1);  // a1 a3 r1 r3 g1 g3 b1 b3
        const __m128i ar = _mm_unpacklo_epi16(t0, t1);  // a0 a1 a2 a3 r0 r1 r2 r3
        const __m128i gb = _mm_unpackhi_epi16(t0, t1);  // g0 g1 g2 g3 b0 b1 b2 b3
        const __m128i zero = _mm_setzero_si128();
        const __m128 k = _mm_set1_ps(T::kToFloat);
        const auto channel = [&](__m128i c) { return F4(_mm_mul_ps(_mm_cvtepi32_ps(c), k)); };
        return {channel(_mm_unpacklo_epi16(ar, zero)), channel(_mm_unpackhi_epi16(ar, zero)),
                channel(_mm_unpacklo_epi16(gb, zero)), channel(_mm_unpackhi_epi16(gb, zero))};
    } else {
        const float* f = reinterpret_cast<const float*>(in);
        __m128 p0 = _mm_loadu_ps(f), p1 = _mm_loadu_ps(f + 4), p2 = _mm_loadu_ps(f + 8),
               p3 = _mm_loadu_ps(f + 12);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        return {F4(p0), F4(p1), F4(p2), F4(p3)};
    }
#else
    alignas(16) float a[4], r[4], g[4], b[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = T::toFloat(in[i].alpha);
        r[i] = T::toFloat(in[i].red);
        g[i] = T::toFloat(in[i].green);
        b[i] = T::toFloat(in[i].blue);
    }
    return {F4::load(a), F4::load(r), F4::load(g), F4::load(b)};
#endif
}

template <class P>
const P& replacementOf(const KeyPass& pass, int j) noexcept {
    if constexpr (std::is_same_v<P, Pixel8>)
        return pass.replace8[j];
    else if constexpr (std::is_same_v<P, Pixel16>)
        return pass.replace16[j];
    else
        return pass.replaceFloat[j];
}

// The destination pixel for a source pixel and the index of its matched
// enabled slot (-1: none).
template <class P>
P keyedPixel(const KeyPass& pass, const P& in, int matched) noexcept {
    P out = in;
    if (matched < 0) {
        out.alpha = typename PixelTraits<P>::Channel{0};
    } else if (pass.replace[matched]) {
        const P& rep = replacementOf<P>(pass, matched);
        out.red = rep.red;
        out.green = rep.green;
        out.blue = rep.blue;
    }
    return out;
}

// Four destination pixels when no replacement applies: the source with alpha
// cleared (all bits zero, so +0.0 for floats) in the lanes without a match.
template <class P>
DOZ_KEY_ALWAYS_INLINE void storeKept4(const P* in, P* out, int matchedBits) noexcept {
#if defined(DOZ_KEY_SSE2)
    const __m128i bit = _mm_set_epi32(8, 4, 2, 1);
    const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(matchedBits), bit), bit);
    if constexpr (std::is_same_v<P, Pixel8>) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i m = _mm_or_si128(keep, _mm_set1_epi32(static_cast<int>(0xFFFFFF00u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(v, m));
    } else if constexpr (std::is_same_v<P, Pixel16>) {
        const __m128i colour = _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFFFFFF0000ull));
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2));
        const __m128i m0 = _mm_or_si128(_mm_unpacklo_epi32(keep, keep), colour);
        const __m128i m1 = _mm_or_si128(_mm_unpackhi_epi32(keep, keep), colour);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(v0, m0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_and_si128(v1, m1));
    } else {
        const __m128i colour = _mm_set_epi32(-1, -1, -1, 0);
        const float* f = reinterpret_cast<const float*>(in);
        float* o = reinterpret_cast<float*>(out);
        const __m128i k[4] = {_mm_shuffle_epi32(keep, 0x00), _mm_shuffle_epi32(keep, 0x55),
                              _mm_shuffle_epi32(keep, 0xAA), _mm_shuffle_epi32(keep, 0xFF)};
        __m128i v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_castps_si128(_mm_loadu_ps(f + 4 * i));
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_ps(o + 4 * i, _mm_castsi128_ps(_mm_and_si128(v[i], _mm_or_si128(k[i], colour))));
        }
    }
#else
    P tmp[4];
    for (int i = 0; i < 4; ++i) {
        tmp[i] = in[i];
        if (!(matchedBits & (1 << i))) tmp[i].alpha = typename PixelTraits<P>::Channel{0};
    }
    for (int i = 0; i < 4; ++i) out[i] = tmp[i];
#endif
}

// ---------------------------------------------------------------------------
// The kernels, once per instruction set
// ---------------------------------------------------------------------------

// Baseline: eight pixels per row step as two four-lane halves (SSE2 on every
// x86-64 processor).
namespace baseline {
using simd::F4x2;
using RowVec = F4x2;
constexpr int kRowLanes = 8;
template <class P>
DOZ_KEY_ALWAYS_INLINE Lanes<F4x2> loadGroup(const P* in) noexcept {
    const Lanes<F4> lo = load4(in), hi = load4(in + 4);
    return {F4x2(lo.a, hi.a), F4x2(lo.r, hi.r), F4x2(lo.g, hi.g), F4x2(lo.b, hi.b)};
}
template <class P>
DOZ_KEY_ALWAYS_INLINE void storeKept(const P* in, P* out, int matchedBits) noexcept {
    storeKept4(in, out, matchedBits & 15);
    storeKept4(in + 4, out + 4, matchedBits >> 4);
}
#define DOZ_KEY_PIXEL_FORM 1
#include "key/key_kernels.inl"
#undef DOZ_KEY_PIXEL_FORM
}  // namespace baseline

#if DOZ_KEY_AVX2
// AVX2: eight pixels per row step. Compiled for AVX2 and called only when the
// processor has it; the same IEEE operations per lane, so the same bits.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
using simd::F8;
using RowVec = F8;
constexpr int kRowLanes = 8;
template <class P>
DOZ_KEY_ALWAYS_INLINE Lanes<F8> loadGroup(const P* in) noexcept {
    if constexpr (std::is_same_v<P, Pixel8>) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i low = _mm256_set1_epi32(0xFF);
        const __m256 k = _mm256_set1_ps(PixelTraits<Pixel8>::kToFloat);
        const auto channel = [&](__m256i c) { return F8(_mm256_mul_ps(_mm256_cvtepi32_ps(c), k)); };
        return {channel(_mm256_and_si256(v, low)), channel(_mm256_and_si256(_mm256_srli_epi32(v, 8), low)),
                channel(_mm256_and_si256(_mm256_srli_epi32(v, 16), low)), channel(_mm256_srli_epi32(v, 24))};
    } else {
        const Lanes<F4> lo = load4(in), hi = load4(in + 4);
        return {F8(lo.a, hi.a), F8(lo.r, hi.r), F8(lo.g, hi.g), F8(lo.b, hi.b)};
    }
}
template <class P>
DOZ_KEY_ALWAYS_INLINE void storeKept(const P* in, P* out, int matchedBits) noexcept {
    if constexpr (std::is_same_v<P, Pixel8>) {
        const __m256i bit = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
        const __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(matchedBits), bit), bit);
        const __m256i m = _mm256_or_si256(keep, _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u)));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(v, m));
    } else {
        storeKept4(in, out, matchedBits & 15);
        storeKept4(in + 4, out + 4, matchedBits >> 4);
    }
}
#define DOZ_KEY_PIXEL_FORM 0
#include "key/key_kernels.inl"
#undef DOZ_KEY_PIXEL_FORM
}  // namespace avx2
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------

// The largest x >= 0 with sqrtf(x) <= radius, so that for every x (NaN
// included) `x <= bound` decides exactly as `sqrtf(x) <= radius`: sqrtf is
// correctly rounded, hence monotonic, and the bit patterns of non-negative
// floats are ordered like their values, so a bisection over them finds the
// boundary. NaN when no x qualifies (radius negative or NaN).
float squaredBound(float radius) noexcept {
    if (!(radius >= 0.0f)) return std::numeric_limits<float>::quiet_NaN();
    constexpr std::uint32_t kInfinityBits = 0x7F800000u;
    if (std::sqrt(std::bit_cast<float>(kInfinityBits)) <= radius) return std::bit_cast<float>(kInfinityBits);
    std::uint32_t lo = 0, hi = kInfinityBits;  // sqrtf(lo) <= radius < sqrtf(hi)
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (std::sqrt(std::bit_cast<float>(mid)) <= radius) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return std::bit_cast<float>(lo);
}

// The largest t >= 0 with fl(t * t) <= bound (the product is monotonic in t,
// so bisection over the bit patterns finds it). NaN when bound is NaN.
float squareReach(float bound) noexcept {
    if (!(bound >= 0.0f)) return std::numeric_limits<float>::quiet_NaN();
    constexpr std::uint32_t kInfinityBits = 0x7F800000u;
    const float inf = std::bit_cast<float>(kInfinityBits);
    if (inf * inf <= bound) return inf;
    std::uint32_t lo = 0, hi = kInfinityBits;  // lo qualifies, hi does not
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const float t = std::bit_cast<float>(mid);
        if (t * t <= bound) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return std::bit_cast<float>(lo);
}

KeyKernel chooseKernel(std::int32_t colorSpace, bool perComponent) noexcept {
    switch (colorSpace) {
        case COLOR_SPACE_HSV: return perComponent ? KeyKernel::HSV_BOX : KeyKernel::HSV_SPHERE;
        case COLOR_SPACE_LAB76: return perComponent ? KeyKernel::LAB_BOX : KeyKernel::LAB_SPHERE;
        case COLOR_SPACE_LAB94: return perComponent ? KeyKernel::LAB_BOX : KeyKernel::LAB94_COLOR;
        case COLOR_SPACE_YUV: return KeyKernel::YUV_BOX;
        case COLOR_SPACE_YCRCB: return KeyKernel::YCBCR_BOX;
        default: return perComponent ? KeyKernel::RGB_BOX : KeyKernel::RGB_SPHERE;
    }
}

Pix<float> convertKey(KeyKernel kernel, float r, float g, float b) noexcept {
    switch (kernel) {
        case KeyKernel::HSV_BOX:
        case KeyKernel::HSV_SPHERE: return baseline::ConvHsv::apply<float>(r, g, b);
        case KeyKernel::LAB_BOX:
        case KeyKernel::LAB_SPHERE: return baseline::ConvLabShifted::finish(labStart(r, g, b), 0.0f);
        case KeyKernel::LAB94_COLOR: return baseline::ConvLab94::finish(labStart(r, g, b), 0.0f);
        case KeyKernel::YUV_BOX: return baseline::ConvYuv::apply<float>(r, g, b);
        case KeyKernel::YCBCR_BOX: return baseline::ConvYCbCr::apply<float>(r, g, b);
        default: return baseline::ConvRgb::apply<float>(r, g, b);
    }
}

// The thresholds slot i is tested with.
void thresholdsFor(const KeySettings& s, int i, float (&t)[3]) noexcept {
    if (s.perColor) {
        if (s.perComponent) {
            t[0] = s.slotThreshold1[i];
            t[1] = s.slotThreshold2[i];
            t[2] = s.slotThreshold3[i];
        } else {
            t[0] = t[1] = t[2] = s.slotThreshold[i];
        }
    } else if (s.perComponent) {
        t[0] = s.threshold1;
        t[1] = s.threshold2;
        t[2] = s.threshold3;
    } else {
        t[0] = t[1] = t[2] = s.threshold > 0.0f ? s.threshold : 0.0f;
    }
}

}  // namespace

KeyIsa bestKeyIsa() noexcept {
#if DOZ_KEY_AVX2
    if (__builtin_cpu_supports("avx2")) return KeyIsa::AVX2;
#endif
    return KeyIsa::BASELINE;
}

KeyPass prepareKeyPass(const KeySettings& s) noexcept {
    return prepareKeyPass(s, bestKeyIsa());
}

KeyPass prepareKeyPass(const KeySettings& s, KeyIsa isa) noexcept {
    KeyPass pass{};
    const bool lab76 = s.colorSpace == COLOR_SPACE_LAB76;
    pass.kernel = chooseKernel(s.colorSpace, s.perComponent);
    pass.premultiplied = s.premultiplied;
    const float eps = s.precisionTolerance;
    const bool mayReplace = s.colorKeep && s.enableReplace;
    const int slots = s.numColors < 0 ? 0 : (s.numColors > MAX_COLOR_SLOTS ? MAX_COLOR_SLOTS : s.numColors);

    for (int i = 0; i < slots; ++i) {
        if (!s.slotUseColor[i]) continue;
        float t[3];
        thresholdsFor(s, i, t);
        const Pix<float> key =
            convertKey(pass.kernel, s.slotColor[i].red, s.slotColor[i].green, s.slotColor[i].blue);
        const int j = pass.count++;
        pass.key0[j] = key.c0;
        pass.key1[j] = key.c1;
        pass.key2[j] = key.c2;
        pass.keyChroma[j] = key.c3;
        pass.keyHue[j] = key.c4;

        // Limits as the match tests compute them, with scale (1, 1, 1).
        float limit[3] = {0.0f, 0.0f, 0.0f};
        switch (pass.kernel) {
            case KeyKernel::RGB_SPHERE:
            case KeyKernel::HSV_SPHERE: {
                const float scaleLength = std::sqrt(1.0f * 1.0f + 1.0f * 1.0f + 1.0f * 1.0f);
                limit[0] = squaredBound(scaleLength * (eps + t[0]));
                break;
            }
            case KeyKernel::LAB_SPHERE:
                limit[0] = squaredBound(std::sqrt(kLab76RadiusSquared) * (eps + t[0]));
                break;
            case KeyKernel::LAB94_COLOR:
                limit[0] =
                    squaredBound(static_cast<float>(static_cast<double>(eps + t[0]) * kLab94RadiusFactor));
                limit[1] = squareReach(limit[0]);  // for the hue pruning of the Lab94 test
                if (!std::isnan(pass.maxKeyChroma) && !(key.c3 <= pass.maxKeyChroma)) {
                    pass.maxKeyChroma = key.c3;  // a NaN chroma sticks and turns the pruning off
                }
                break;
            case KeyKernel::LAB_BOX:
                for (int c = 0; c < 3; ++c) {
                    limit[c] = lab76 ? t[c] * kLabRange[c] + eps * kLab76ToleranceFactor[c]
                                     : (eps + t[c]) * kLabRange[c];
                }
                break;
            default:  // RGB, HSV, YUV, YCrCb boxes; per colour the three thresholds are equal
                for (int c = 0; c < 3; ++c) limit[c] = t[c] * 1.0f + eps;
                break;
        }
        pass.limit0[j] = limit[0];
        pass.limit1[j] = limit[1];
        pass.limit2[j] = limit[2];

        pass.slot[j] = static_cast<std::int8_t>(i);
        pass.replace[j] = mayReplace && s.slotUseReplace[i];
        const PixelF& rep = s.slotReplaceColor[i];
        pass.replace8[j] = {0, replacementChannel<Pixel8>(rep.red), replacementChannel<Pixel8>(rep.green),
                            replacementChannel<Pixel8>(rep.blue)};
        pass.replace16[j] = {0, replacementChannel<Pixel16>(rep.red), replacementChannel<Pixel16>(rep.green),
                             replacementChannel<Pixel16>(rep.blue)};
        pass.replaceFloat[j] = {0.0f, rep.red, rep.green, rep.blue};
        pass.anyReplace = pass.anyReplace || pass.replace[j];

        KeyPass::Broadcast& b = pass.lanes[j];
        for (int lane = 0; lane < KeyPass::kLanes; ++lane) {
            b.k0[lane] = key.c0;
            b.k1[lane] = key.c1;
            b.k2[lane] = key.c2;
            b.kChroma[lane] = key.c3;
            b.kHue[lane] = key.c4;
            b.l0[lane] = limit[0];
            b.l1[lane] = limit[1];
            b.l2[lane] = limit[2];
        }
    }

    baseline::install(pass, pass.kernel);
    pass.isa = KeyIsa::BASELINE;
#if DOZ_KEY_AVX2
    if (isa == KeyIsa::AVX2 && bestKeyIsa() == KeyIsa::AVX2) {
        avx2::install(pass, pass.kernel);
        pass.isa = KeyIsa::AVX2;
    }
#else
    (void)isa;
#endif
    return pass;
}

}  // namespace doz
