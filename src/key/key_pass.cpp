// Kernels of the key pass. See key_pass.h for the contract; the comments here
// say why each shortcut gives the same bits as the reference definitions in
// color_convert.cpp and color_match.cpp.
#include "key/key_pass.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "key/simd4.h"

namespace doz {
namespace {

using simd::F4;
using simd::M4;

// A pixel (or key colour) in a kernel's space: three components, plus chroma
// and hue angle for the Lab94 distance.
template <class V>
struct Pix {
    V c0, c1, c2, c3, c4;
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

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

// fmodf(h, 360) for every h. For -360 < h < 360 fmodf returns h itself (sign of
// zero included); for 360 <= h < 720 it returns h - 360, and that subtraction
// is exact (Sterbenz: 180 <= h <= 720), its zero positive like fmodf's. Every
// hue the conversions produce from finite channels lies in (-61, 361); other
// values (infinities, NaN, huge) go to fmodf itself.
template <class V>
V fmod360(V h) noexcept {
    const V reduced = simd::select(h >= 360.0f, h - 360.0f, h);
    if (simd::allLanes((h > -360.0f) & (h < 720.0f))) return reduced;
    return simd::perLane(h, reduced, [](float x, float quick) {
        return (x > -360.0f && x < 720.0f) ? quick : std::fmod(x, 360.0f);
    });
}

struct ConvRgb {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        return {r, g, b, V(0.0f), V(0.0f)};
    }
};

// rgbToHsv with one division: the three hue branches differ only in their
// numerator and offset, so those are selected and divided once. The selection
// keeps the reference's priority (max == min, then red, then green).
struct ConvHsv {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        using simd::select;
        V max = r;
        max = select(g > max, g, max);
        max = select(b > max, b, max);
        V min = r;
        min = select(g < min, g, min);
        min = select(b < min, b, min);
        const V delta = max - min;
        const auto redMax = r == max;
        const auto greenMax = g == max;
        const V numerator = select(redMax, g - b, select(greenMax, b - r, r - g));
        const V q = numerator * 60.0f / delta;
        V h = select(redMax, q, q + select(greenMax, V(120.0f), V(240.0f)));
        h = select(max == min, V(0.0f), h);
        h = fmod360(h);
        h = select(h < 0.0f, h + 360.0f, h);
        const V s = select(max != 0.0f, delta / max, V(0.0f));
        return {h * 0.0027777778f, s, max, V(0.0f), V(0.0f)};
    }
};

// U is stored normalised as the YUV test compares it.
struct ConvYuv {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        const V y = 0.299f * r + 0.587f * g + 0.114f * b;
        const V u = 0.436f * b - (0.28886f * g + 0.14713f * r);
        const V v = 0.615f * r - 0.51499f * g - 0.10001f * b;
        return {y, simd::mulAddViaDouble(u, 0.436, 1.146788990825688), v, V(0.0f), V(0.0f)};
    }
};

struct ConvYCbCr {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        const V y = 0.29891f * r + 0.58661f * g + 0.11448f * b;
        const V cb = 0.5f * b - (0.16874f * r + 0.33126f * g);
        const V cr = 0.5f * r - 0.41869f * g - 0.08131f * b;
        return {y, cb, cr, V(0.0f), V(0.0f)};
    }
};

// rgbToLab with f(Y) computed once: L's power and f(Y)'s are the same powf call
// under the same condition, so three powf instead of five.
struct Lab {
    float l, a, b;
};
inline Lab labOf(float r, float g, float b) noexcept {
    const float xp = 0.412453f * r + 0.35758f * g + 0.180423f * b;
    const float yp = 0.212671f * r + 0.71516f * g + 0.072169f * b;
    const float zp = 0.019334f * r + 0.119193f * g + 0.950227f * b;
    const float x = 3.00003f * xp;
    const float y = 3.00003f * yp;
    const float z = 3.00003f * zp;
    float fy, l;
    if (y > 0.008856f) {
        fy = std::pow(y, 0.33333f);
        l = 116.0f * fy - 16.0f;
    } else {
        fy = 7.787f * y + 0.13793103f;
        l = 903.3f * y;
    }
    const float fx = x > 0.008856f ? std::pow(x, 0.33333f) : 7.787f * x + 0.13793103f;
    const float fz = z > 0.008856f ? std::pow(z, 0.33333f) : 7.787f * z + 0.13793103f;
    return {l, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// Lab with a and b shifted to start at 0, as the Lab boxes and the Lab76 sphere
// compare them.
struct ConvLabShifted {
    static constexpr bool kLanewise = true;
    static Pix<float> apply(float r, float g, float b) noexcept {
        const Lab lab = labOf(r, g, b);
        return {lab.l, lab.a + kLabShiftA, lab.b + kLabShiftB, 0.0f, 0.0f};
    }
};

// Lab with chroma and hue angle in degrees, as lab94Distance derives them.
struct ConvLab94 {
    static constexpr bool kLanewise = true;
    static Pix<float> apply(float r, float g, float b) noexcept {
        const Lab lab = labOf(r, g, b);
        const float chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
        float h = std::atan2(lab.b, lab.a) * 180.0f * 0.31830987f + 180.0f;
        if (h != 0.0f) h = fmod360(h < 0.0f ? h + 360.0f : h);
        return {lab.l, lab.a, lab.b, chroma, h};
    }
};

// Converts four pixels. Lane-wise conversions run per lane and reuse the result
// of the previous pixel of the row when its colour has the same bits.
struct LaneMemo {
    float rgb[3] = {};
    Pix<float> out{};
    bool valid = false;
};

template <class Conv>
Pix<F4> convert4(F4 r, F4 g, F4 b, LaneMemo& memo) noexcept {
    if constexpr (!Conv::kLanewise) {
        return Conv::template apply<F4>(r, g, b);
    } else {
        alignas(16) float rr[4], gg[4], bb[4], o[5][4];
        r.store(rr);
        g.store(gg);
        b.store(bb);
        for (int i = 0; i < 4; ++i) {
            const float rgb[3] = {rr[i], gg[i], bb[i]};
            if (!memo.valid || std::memcmp(rgb, memo.rgb, sizeof rgb) != 0) {
                std::memcpy(memo.rgb, rgb, sizeof rgb);
                memo.out = Conv::apply(rr[i], gg[i], bb[i]);
                memo.valid = true;
            }
            o[0][i] = memo.out.c0;
            o[1][i] = memo.out.c1;
            o[2][i] = memo.out.c2;
            o[3][i] = memo.out.c3;
            o[4][i] = memo.out.c4;
        }
        return {F4::load(o[0]), F4::load(o[1]), F4::load(o[2]), F4::load(o[3]), F4::load(o[4])};
    }
}

template <class Conv>
Pix<float> convert1(float r, float g, float b) noexcept {
    if constexpr (Conv::kLanewise) {
        return Conv::apply(r, g, b);
    } else {
        return Conv::template apply<float>(r, g, b);
    }
}

// ---------------------------------------------------------------------------
// Tests: each returns the lanes that match. Box tests fail a lane when a
// difference is greater than its limit (a NaN difference does not fail);
// sphere tests compare the squared distance with the squared bound of the
// radius, which decides exactly as sqrtf(distance squared) <= radius.
// ---------------------------------------------------------------------------

struct TestBox {
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        using simd::absv;
        return !((absv(p.c0 - k.k0) > k.l0) | (absv(p.c1 - k.k1) > k.l1) | (absv(p.c2 - k.k2) > k.l2));
    }
};

struct TestHueBox {
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        using simd::absv;
        V hue = absv(p.c0 - k.k0);
        hue = simd::select(hue > 0.5f, 1.0f - hue, hue);
        return !((hue > k.l0) | (absv(p.c1 - k.k1) > k.l1) | (absv(p.c2 - k.k2) > k.l2));
    }
};

struct TestSphere {
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        const V d0 = k.k0 - p.c0, d1 = k.k1 - p.c1, d2 = k.k2 - p.c2;
        return d0 * d0 + d1 * d1 + d2 * d2 <= k.l0;
    }
};

struct TestLab94 {
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        const V chroma = simd::sqrtv(k.kChroma * p.c3);
        const V dL = p.c0 - k.k0;
        const V dC = p.c3 - k.kChroma;
        const V dH = p.c4 - k.kHue;
        const V wC = dC / (1.0f + 0.045f * chroma);
        const V wH = dH / (1.0f + 0.015f * chroma);
        return wC * wC + dL * dL + wH * wH <= k.l0;
    }
};

// ---------------------------------------------------------------------------
// Pixel reading and writing
// ---------------------------------------------------------------------------

template <class P>
struct Quad {
    F4 a, r, g, b;
};

// Scales four pixels to floats, exactly as PixelTraits<P>::toFloat per channel.
template <class P>
Quad<P> load4(const P* in) noexcept {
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
        __m128 p0 = _mm_loadu_ps(&in[0].alpha), p1 = _mm_loadu_ps(&in[1].alpha);
        __m128 p2 = _mm_loadu_ps(&in[2].alpha), p3 = _mm_loadu_ps(&in[3].alpha);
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
    if constexpr (std::is_same_v<P, Pixel8>) return pass.replace8[j];
    else if constexpr (std::is_same_v<P, Pixel16>) return pass.replace16[j];
    else return pass.replaceFloat[j];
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

inline int validLanes(int remaining) noexcept { return remaining >= 4 ? 15 : (1 << remaining) - 1; }

// ---------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------

template <class Conv, class Test>
struct Kernel {
    // One pixel: the slots are the lanes, four per step.
    template <class P>
    static void pixel(const KeyPass& pass, const P& src, P& dst) {
        using T = PixelTraits<P>;
        const P in = src;
        float r = T::toFloat(in.red), g = T::toFloat(in.green), b = T::toFloat(in.blue);
        if (pass.premultiplied) {
            const float a = T::toFloat(in.alpha);
            r = r * a;
            g = g * a;
            b = b * a;
        }
        const Pix<float> p1 = convert1<Conv>(r, g, b);
        const Pix<F4> p{F4(p1.c0), F4(p1.c1), F4(p1.c2), F4(p1.c3), F4(p1.c4)};
        int matched = -1;
        for (int j = 0; j < pass.count; j += KeyPass::kLanes) {
            const Slot<F4> k{F4::load(pass.key0 + j),     F4::load(pass.key1 + j),
                             F4::load(pass.key2 + j),     F4::load(pass.keyChroma + j),
                             F4::load(pass.keyHue + j),   F4::load(pass.limit0 + j),
                             F4::load(pass.limit1 + j),   F4::load(pass.limit2 + j)};
            const int bits = simd::laneBits(Test::match(k, p)) & validLanes(pass.count - j);
            if (bits != 0) {
                matched = j + std::countr_zero(static_cast<unsigned>(bits));
                break;
            }
        }
        dst = keyedPixel(pass, in, matched);
    }

    // Four pixels: the pixels are the lanes; slots are tested in order until
    // every lane has its first match.
    template <class P>
    static void quad(const KeyPass& pass, const P* in, P* out, LaneMemo& memo) {
        Quad<P> q = load4(in);
        if (pass.premultiplied) {
            q.r = q.r * q.a;
            q.g = q.g * q.a;
            q.b = q.b * q.a;
        }
        const Pix<F4> p = convert4<Conv>(q.r, q.g, q.b, memo);
        int matched[4] = {-1, -1, -1, -1};
        int done = 0;
        for (int j = 0; j < pass.count; ++j) {
            const Slot<F4> k{F4(pass.key0[j]),   F4(pass.key1[j]),   F4(pass.key2[j]),
                             F4(pass.keyChroma[j]), F4(pass.keyHue[j]), F4(pass.limit0[j]),
                             F4(pass.limit1[j]), F4(pass.limit2[j])};
            const int bits = simd::laneBits(Test::match(k, p)) & ~done;
            if (bits != 0) {
                for (int i = 0; i < 4; ++i) {
                    if (bits & (1 << i)) matched[i] = j;
                }
                done |= bits;
                if (done == 15) break;
            }
        }
        for (int i = 0; i < 4; ++i) out[i] = keyedPixel(pass, in[i], matched[i]);
    }

    // A row, four pixels per step. A group of four that repeats the previous
    // pixel bit for bit takes its result (a flat screen costs a compare).
    template <class P>
    static void row(const KeyPass& pass, const P* src, P* dst, std::int32_t count) {
        LaneMemo memo;
        P lastIn{}, lastOut{};
        bool haveLast = false;
        std::int32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            P in[4], out[4];
            std::memcpy(in, src + x, sizeof in);
            if (haveLast && std::memcmp(&in[0], &lastIn, sizeof(P)) == 0 &&
                std::memcmp(&in[1], &lastIn, sizeof(P)) == 0 &&
                std::memcmp(&in[2], &lastIn, sizeof(P)) == 0 &&
                std::memcmp(&in[3], &lastIn, sizeof(P)) == 0) {
                for (int i = 0; i < 4; ++i) dst[x + i] = lastOut;
                continue;
            }
            quad(pass, in, out, memo);
            std::memcpy(dst + x, out, sizeof out);
            lastIn = in[3];
            lastOut = out[3];
            haveLast = true;
        }
        if (x < count) {
            const std::int32_t rest = count - x;
            P in[4], out[4];
            for (int i = 0; i < 4; ++i) in[i] = src[x + (i < rest ? i : rest - 1)];
            quad(pass, in, out, memo);
            for (int i = 0; i < rest; ++i) dst[x + i] = out[i];
        }
    }
};

template <class Conv, class Test>
void install(KeyPass& pass) noexcept {
    using K = Kernel<Conv, Test>;
    pass.pixel8 = &K::template pixel<Pixel8>;
    pass.pixel16 = &K::template pixel<Pixel16>;
    pass.pixelFloat = &K::template pixel<PixelF>;
    pass.row8 = &K::template row<Pixel8>;
    pass.row16 = &K::template row<Pixel16>;
    pass.rowFloat = &K::template row<PixelF>;
}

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
        case KeyKernel::HSV_SPHERE: return convert1<ConvHsv>(r, g, b);
        case KeyKernel::LAB_BOX:
        case KeyKernel::LAB_SPHERE: return convert1<ConvLabShifted>(r, g, b);
        case KeyKernel::LAB94_COLOR: return convert1<ConvLab94>(r, g, b);
        case KeyKernel::YUV_BOX: return convert1<ConvYuv>(r, g, b);
        case KeyKernel::YCBCR_BOX: return convert1<ConvYCbCr>(r, g, b);
        default: return convert1<ConvRgb>(r, g, b);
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

KeyPass prepareKeyPass(const KeySettings& s) noexcept {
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
        const Pix<float> key = convertKey(pass.kernel, s.slotColor[i].red, s.slotColor[i].green,
                                          s.slotColor[i].blue);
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
                limit[0] = squaredBound(static_cast<float>(static_cast<double>(eps + t[0]) * kLab94RadiusFactor));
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
    }

    switch (pass.kernel) {
        case KeyKernel::RGB_BOX: install<ConvRgb, TestBox>(pass); break;
        case KeyKernel::RGB_SPHERE: install<ConvRgb, TestSphere>(pass); break;
        case KeyKernel::HSV_BOX: install<ConvHsv, TestHueBox>(pass); break;
        case KeyKernel::HSV_SPHERE: install<ConvHsv, TestSphere>(pass); break;
        case KeyKernel::LAB_BOX: install<ConvLabShifted, TestBox>(pass); break;
        case KeyKernel::LAB_SPHERE: install<ConvLabShifted, TestSphere>(pass); break;
        case KeyKernel::LAB94_COLOR: install<ConvLab94, TestLab94>(pass); break;
        case KeyKernel::YUV_BOX: install<ConvYuv, TestBox>(pass); break;
        case KeyKernel::YCBCR_BOX: install<ConvYCbCr, TestBox>(pass); break;
    }
    return pass;
}

}  // namespace doz
