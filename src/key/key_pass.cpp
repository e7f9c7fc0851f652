// Kernels of the key pass. See key_pass.h for the contract; the comments here
// say why each shortcut gives the same bits as the plain reference definitions
// the tests hold it to (tests/support/reference_color.h).
//
// Speed without changing a bit: prepareKeyPass does once per render what does
// not depend on the pixel. It converts the key colours, computes every slot's
// limits exactly as the match test would, turns each sphere radius r into the
// largest squared distance x with sqrtf(x) <= r (sqrtf is monotonic, so the
// comparison is the same and no square root is taken per slot), drops disabled
// slots, converts the replacement colours for each depth, and chooses one of
// nine kernels (conversion x test) for the colour space and perComponent. Per
// pixel a kernel scales, premultiplies, converts the pixel once (HSV with one
// division and no fmodf, Lab with three powf instead of five) and tests the
// slots four per step in SIMD lanes (simd4.h). Lab kernels first compute the
// lightness alone and skip the rest of the conversion, and every slot, that
// lightness already rules out; Lab94 also skips the costly part of the
// distance where the hue difference alone rules a slot out; with a decision
// grid in place (key_grid.h: Lab94 per colour, wide YUV and YCrCb boxes), a
// pixel whose colour lies in a settled cell takes the cell's decision without
// any conversion. Each shortcut is
// argued exact where it is made below, and the tests compare every kernel with
// the reference key pass of the tests byte for byte.
//
// Cost per 3840x2160 frame, one thread, one call per pixel (see
// bench/bench_key.cpp): a plain RGB key at 8 bits about twenty times a frame
// copy; Lab94 with 25 colours well over twenty times faster than converting
// every key colour for every pixel. prepareKeyPass: at most 50 colour
// conversions and a 32-step bisection per sphere slot.
#include "key/key_pass.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "common/maths.h"
#include "key/color_convert.h"
#include "key/key_grid.h"
#include "key/lab_constants.h"
#include "key/simd4.h"

namespace doz {
namespace {

using simd::F4;

// A pixel (or key colour) in a kernel's space.
template <class V>
struct Pix {
    // The three components in the order the conversion gives them: R G B,
    // H S V, L a b (a and b shifted for the Lab boxes and the Lab76 sphere),
    // Y U V (U normalised as the YUV test compares it) or Y Cb Cr.
    V first, second, third;
    V chroma, hue;  // LAB94_COLOR: sqrtf(a^2 + b^2) and the hue angle in degrees
    V hueSlack;     // LAB94_COLOR pixels: see TestLab94
};

// A key slot as a test sees it: colour and limits (see KeyPass).
template <class V>
struct Slot {
    V first, second, third, chroma, hue;
    V limit0, limit1, limit2;
    V reach;  // LAB94_COLOR: see TestLab94
};

// rgbToLab in two steps, so that a pixel whose lightness alone rules out every
// slot costs one powf: L's power and f(Y)'s are the same powf call under the
// same condition, so three powf instead of five when all are needed.
struct LabStart {
    float x, z, fy, l;
};
inline LabStart labStart(float r, float g, float b) noexcept {
    using namespace lab;
    const float xp = kToX[0] * r + kToX[1] * g + kToX[2] * b;
    const float yp = kToY[0] * r + kToY[1] * g + kToY[2] * b;
    const float zp = kToZ[0] * r + kToZ[1] * g + kToZ[2] * b;
    const float y = kScale * yp;
    LabStart s{kScale * xp, kScale * zp, 0.0f, 0.0f};
    if (y > kKnee) {
        s.fy = math::powf(y, kPower);
        s.l = kLightnessScale * s.fy - kLightnessOffset;
    } else {
        s.fy = kLineSlope * y + kLineBase;
        s.l = kDarkSlope * y;
    }
    return s;
}
inline float labF(float t) noexcept {
    using namespace lab;
    return t > kKnee ? math::powf(t, kPower) : kLineSlope * t + kLineBase;
}

// Lane bits of the slots j .. j + 3 that exist.
inline int validLanes(int remaining) noexcept {
    return remaining >= 4 ? 15 : (1 << remaining) - 1;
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

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

// fmodf(h, 360) for every h. For -360 < h < 360 fmodf returns h itself (sign of
// zero included); for 360 <= h < 720 it returns h - 360, and that subtraction
// is exact (Sterbenz: 180 <= h <= 720), its zero positive like fmodf's. Every
// hue the conversions produce from finite channels lies in (-61, 361); other
// values (infinities, NaN, huge) go to fmodf itself.
inline float fmod360(float h) noexcept {
    if (h > -360.0f && h < 720.0f) return h >= 360.0f ? h - 360.0f : h;
    return std::fmod(h, 360.0f);
}

struct ConvRgb {
    static constexpr bool kLightnessFirst = false;
    static Pix<float> apply(float r, float g, float b) noexcept { return {r, g, b, 0.0f, 0.0f, 0.0f}; }
};

// rgbToHsv with one division: the three hue branches differ only in their
// numerator and offset, so those are selected and divided once. The selection
// keeps the reference's priority (max == min, then red, then green).
struct ConvHsv {
    static constexpr bool kLightnessFirst = false;
    static Pix<float> apply(float r, float g, float b) noexcept {
        float max = r;
        max = g > max ? g : max;
        max = b > max ? b : max;
        float min = r;
        min = g < min ? g : min;
        min = b < min ? b : min;
        const float delta = max - min;
        const bool redMax = r == max;
        const bool greenMax = g == max;
        const float numerator = redMax ? g - b : (greenMax ? b - r : r - g);
        const float q = numerator * 60.0f / delta;
        float h = redMax ? q : q + (greenMax ? 120.0f : 240.0f);
        h = max == min ? 0.0f : h;
        h = fmod360(h);
        h = h < 0.0f ? h + 360.0f : h;
        const float s = max != 0.0f ? delta / max : 0.0f;
        return {h * 0.0027777778f, s, max, 0.0f, 0.0f, 0.0f};
    }
};

// U is stored normalised as the YUV test compares it.
struct ConvYuv {
    static constexpr bool kLightnessFirst = false;
    static Pix<float> apply(float r, float g, float b) noexcept {
        const Color3 yuv = rgbToYuv(Color3{{r, g, b}});
        return {yuv[0], yuvNormalisedU(yuv[1]), yuv[2], 0.0f, 0.0f, 0.0f};
    }
};

struct ConvYCbCr {
    static constexpr bool kLightnessFirst = false;
    static Pix<float> apply(float r, float g, float b) noexcept {
        const Color3 ycbcr = rgbToYCbCr(Color3{{r, g, b}});
        return {ycbcr[0], ycbcr[1], ycbcr[2], 0.0f, 0.0f, 0.0f};
    }
};

// Lab with a and b shifted to start at 0, as the Lab boxes and the Lab76 sphere
// compare them.
struct ConvLabShifted {
    static constexpr bool kLightnessFirst = true;
    static Pix<float> finish(const LabStart& s, float /*maxKeyChroma*/) noexcept {
        const float fx = labF(s.x), fz = labF(s.z);
        const float a = lab::kAScale * (fx - s.fy), b = lab::kBScale * (s.fy - fz);
        return {s.l, a + lab::kShiftA, b + lab::kShiftB, 0.0f, 0.0f, 0.0f};
    }
};

// Lab with chroma and hue angle in degrees, as lab94Distance derives them, and
// the hue slack of TestLab94: the largest hue weight denominator any slot can
// have with this pixel, times 1 + 2^-20.
struct ConvLab94 {
    static constexpr bool kLightnessFirst = true;
    static Pix<float> finish(const LabStart& s, float maxKeyChroma) noexcept {
        const float fx = labF(s.x), fz = labF(s.z);
        const float a = lab::kAScale * (fx - s.fy), b = lab::kBScale * (s.fy - fz);
        const float chroma = std::sqrt(a * a + b * b);
        float h = math::atan2f(b, a) * lab::kHalfTurn * lab::kInversePi + lab::kHalfTurn;
        if (h != 0.0f) h = fmod360(h < 0.0f ? h + 360.0f : h);
        const float widest = 1.0f + lab::kHueWeight * std::sqrt(maxKeyChroma * chroma);
        return {s.l, a, b, chroma, h, widest * (1.0f + 0x1p-20f)};
    }
};

// ---------------------------------------------------------------------------
// Tests: each returns the lanes that match. Box tests fail a lane when a
// difference is greater than its limit (a NaN difference does not fail);
// sphere tests compare the squared distance with the squared bound of the
// radius, which decides exactly as sqrtf(distance squared) <= radius.
//
// lightnessMayMatch(key, limit, first) is false only where the first component alone
// rules the slot out, computed with the very expression match uses: a box
// fails on it; a sum of squares (d0^2 + d1^2) + d2^2 is, after each rounding,
// never below the float d0^2 (adding a non-negative float to x rounds to at
// least x) unless it is NaN, and NaN never matches either.
// ---------------------------------------------------------------------------

struct TestBox {
    template <class V>
    static auto lightnessMayMatch(V key, V limit, V first) noexcept {
        return !(simd::absv(first - key) > limit);
    }
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        using simd::absv;
        return !((absv(p.first - k.first) > k.limit0) | (absv(p.second - k.second) > k.limit1) |
                 (absv(p.third - k.third) > k.limit2));
    }
};

struct TestHueBox {
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        using simd::absv;
        V hue = absv(p.first - k.first);
        hue = simd::select(hue > 0.5f, 1.0f - hue, hue);
        return !((hue > k.limit0) | (absv(p.second - k.second) > k.limit1) |
                 (absv(p.third - k.third) > k.limit2));
    }
};

struct TestSphere {
    template <class V>
    static auto lightnessMayMatch(V key, V limit, V first) noexcept {
        const V d0 = key - first;
        return !(d0 * d0 > limit);
    }
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        const V d0 = k.first - p.first, d1 = k.second - p.second, d2 = k.third - p.third;
        return d0 * d0 + d1 * d1 + d2 * d2 <= k.limit0;
    }
};

// lab94Distance squared: ((dC / (1 + 0.045 C))^2 + dL^2) + (dH / (1 + 0.015 C))^2
// with C = sqrtf(C_key * C_pixel). The square root and the two divisions are
// skipped in lanes that cheaper facts already rule out:
// - dL^2 exceeds the bound (the sum is never below it, see above);
// - |dH| > reach * slack, where reach (the slot's) is the largest t with
//   fl(t * t) <= bound, and slack (the pixel's hueSlack) is fl(fl(1 + 0.015 Cm) (1 + 2^-20))
//   with Cm = sqrtf(maxKeyChroma * C_pixel). Every rounded step is monotonic,
//   so the slot's denominator D = fl(1 + 0.015 C) is at most fl(1 + 0.015 Cm);
//   the two roundings of reach * slack lose less than the 2^-20 margin, so
//   |dH| / D > reach (1 + 2^-21), its rounding stays above reach, the hue
//   term's square exceeds the bound and so does the sum. NaN or infinite
//   chroma makes the slack NaN or infinite, which prunes nothing; reach is
//   never below about 2^-75 (t * t rounds to 0 below it), a normal float, so
//   no step underflows.
struct TestLab94 {
    template <class V>
    static auto lightnessMayMatch(V key, V limit, V first) noexcept {
        const V dL = first - key;
        return !(dL * dL > limit);
    }
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        const V dL = p.first - k.first;
        const V dL2 = dL * dL;
        auto live = !(dL2 > k.limit0);
        if (!simd::anyLane(live)) return live;
        const V dH = p.hue - k.hue;
        live = live & !(simd::absv(dH) > k.reach * p.hueSlack);
        if (!simd::anyLane(live)) return live;
        const V chroma = simd::sqrtv(k.chroma * p.chroma);
        const V dC = p.chroma - k.chroma;
        const V wC = dC / (1.0f + lab::kChromaWeight * chroma);
        const V wH = dH / (1.0f + lab::kHueWeight * chroma);
        return wC * wC + dL2 + wH * wH <= k.limit0;
    }
};

// The enabled slots (bit j: slot j) that survive the first component, four
// slots per step.
template <class Test>
std::uint32_t slotsThatMayMatch(const KeyPass& pass, float first) noexcept {
    const F4 c(first);
    std::uint32_t survivors = 0;
    for (int j = 0; j < pass.count; j += kKeySlotLanes) {
        const auto ok = Test::lightnessMayMatch(F4::load(pass.key0 + j), F4::load(pass.limit0 + j), c);
        survivors |= static_cast<std::uint32_t>(simd::laneBits(ok) & validLanes(pass.count - j)) << j;
    }
    return survivors;
}

// ---------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------

template <class Conv, class Test>
struct Kernel {
    static constexpr std::uint32_t kAllSlots = 0xFFFFFFFFu;

    // One pixel in the kernel's space. Returns the slots it may match (bit j:
    // enabled slot j): for Lab those its lightness leaves, and then only the
    // lightness of out is set when there are none; otherwise all.
    static std::uint32_t convertOne(const KeyPass& pass, float r, float g, float b,
                                    Pix<float>& out) noexcept {
        if constexpr (Conv::kLightnessFirst) {
            const LabStart start = labStart(r, g, b);
            const std::uint32_t survivors = slotsThatMayMatch<Test>(pass, start.l);
            if (survivors != 0) out = Conv::finish(start, pass.maxKeyChroma);
            return survivors;
        } else {
            out = Conv::apply(r, g, b);
            return kAllSlots;
        }
    }

    // The pixel's colour as the tests see it: scaled, and premultiplied when asked.
    template <class P>
    static void scaled(const KeyPass& pass, const P& in, float& r, float& g, float& b) noexcept {
        using T = PixelTraits<P>;
        r = T::toFloat(in.red);
        g = T::toFloat(in.green);
        b = T::toFloat(in.blue);
        if (pass.premultiplied) {
            const float a = T::toFloat(in.alpha);
            r = r * a;
            g = g * a;
            b = b * a;
        }
    }

    // One pixel through the decision grid: a pixel in a settled cell takes the
    // cell's decision here, in a small function; the rest take the exact test.
    template <class P>
    static void gridPixel(const KeyPass& pass, const P& src, P& dst) {
        const P in = src;
        float r, g, b;
        scaled(pass, in, r, g, b);
        const std::uint8_t code = keyGridLookup(pass.grid, r, g, b);
        if (code != kKeyGridUnsettled) {
            dst = keyedPixel(pass, in, code == kKeyGridNoMatch ? -1 : int{code});
            return;
        }
        pixel(pass, in, dst);
    }

    // One pixel by the exact test: the slots are the lanes, four per step.
    // Never inlined into gridPixel, whose settled pixels would otherwise pay
    // for this path's registers and stack on every call.
    template <class P>
    [[gnu::noinline]] static void pixel(const KeyPass& pass, const P& src, P& dst) {
        const P in = src;
        if (pass.count == 0) {  // no slot to test: nothing matches, no conversion needed
            dst = keyedPixel(pass, in, -1);
            return;
        }
        float r, g, b;
        scaled(pass, in, r, g, b);
        int matched = -1;
        Pix<float> p1;
        const std::uint32_t survivors = convertOne(pass, r, g, b, p1);
        if (survivors != 0) {
            const Pix<F4> p{F4(p1.first),  F4(p1.second), F4(p1.third),
                            F4(p1.chroma), F4(p1.hue),    F4(p1.hueSlack)};
            for (int j = 0; j < pass.count; j += kKeySlotLanes) {
                if (((survivors >> j) & 15u) == 0) continue;
                const Slot<F4> k{
                    F4::load(pass.key0 + j),      F4::load(pass.key1 + j),   F4::load(pass.key2 + j),
                    F4::load(pass.keyChroma + j), F4::load(pass.keyHue + j), F4::load(pass.limit0 + j),
                    F4::load(pass.limit1 + j),    F4::load(pass.limit2 + j), F4::load(pass.reach + j)};
                const int bits = simd::laneBits(Test::match(k, p)) & validLanes(pass.count - j);
                if (bits != 0) {
                    matched = j + std::countr_zero(static_cast<unsigned>(bits));
                    break;
                }
            }
        }
        dst = keyedPixel(pass, in, matched);
    }
};

template <class Conv, class Test>
void installPixels(KeyPass& pass) noexcept {
    using K = Kernel<Conv, Test>;
    pass.pixel8 = &K::template pixel<Pixel8>;
    pass.pixel16 = &K::template pixel<Pixel16>;
    pass.pixelFloat = &K::template pixel<PixelF>;
    pass.gridPixel8 = &K::template gridPixel<Pixel8>;
    pass.gridPixel16 = &K::template gridPixel<Pixel16>;
    pass.gridPixelFloat = &K::template gridPixel<PixelF>;
}

// Installs the per-pixel functions of a kernel.
void install(KeyPass& pass, KeyKernel kernel) noexcept {
    switch (kernel) {
#define DOZ_KEY_INSTALL(C, T) installPixels<C, T>(pass)
        case KeyKernel::RGB_BOX: DOZ_KEY_INSTALL(ConvRgb, TestBox); break;
        case KeyKernel::RGB_SPHERE: DOZ_KEY_INSTALL(ConvRgb, TestSphere); break;
        case KeyKernel::HSV_BOX: DOZ_KEY_INSTALL(ConvHsv, TestHueBox); break;
        case KeyKernel::HSV_SPHERE: DOZ_KEY_INSTALL(ConvHsv, TestSphere); break;
        case KeyKernel::LAB_BOX: DOZ_KEY_INSTALL(ConvLabShifted, TestBox); break;
        case KeyKernel::LAB_SPHERE: DOZ_KEY_INSTALL(ConvLabShifted, TestSphere); break;
        case KeyKernel::LAB94_COLOR: DOZ_KEY_INSTALL(ConvLab94, TestLab94); break;
        case KeyKernel::YUV_BOX: DOZ_KEY_INSTALL(ConvYuv, TestBox); break;
        case KeyKernel::YCBCR_BOX: DOZ_KEY_INSTALL(ConvYCbCr, TestBox); break;
#undef DOZ_KEY_INSTALL
    }
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------

// The largest float x >= 0 for which `holds(x)`, of a predicate that holds at
// 0 and, over the non-negative floats, up to some point and not beyond it.
// The bit patterns of non-negative floats are ordered like their values, so a
// bisection over them finds that point; +infinity when the predicate holds
// there too.
template <class Predicate>
float largestHolding(Predicate holds) noexcept {
    constexpr std::uint32_t kInfinityBits = 0x7F800000u;
    if (holds(std::bit_cast<float>(kInfinityBits))) return std::bit_cast<float>(kInfinityBits);
    std::uint32_t lo = 0, hi = kInfinityBits;  // holds(lo), !holds(hi)
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (holds(std::bit_cast<float>(mid))) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return std::bit_cast<float>(lo);
}

// The largest x >= 0 with sqrtf(x) <= radius, so that for every x (NaN
// included) `x <= bound` decides exactly as `sqrtf(x) <= radius`: sqrtf is
// correctly rounded, hence monotonic. NaN when no x qualifies (radius
// negative or NaN).
float squaredBound(float radius) noexcept {
    if (!(radius >= 0.0f)) return std::numeric_limits<float>::quiet_NaN();
    return largestHolding([radius](float x) { return std::sqrt(x) <= radius; });
}

// The largest t >= 0 with fl(t * t) <= bound (the product is monotonic in t).
// NaN when bound is NaN (or negative).
float squareReach(float bound) noexcept {
    if (!(bound >= 0.0f)) return std::numeric_limits<float>::quiet_NaN();
    return largestHolding([bound](float t) { return t * t <= bound; });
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
        case KeyKernel::HSV_SPHERE: return ConvHsv::apply(r, g, b);
        case KeyKernel::LAB_BOX:
        case KeyKernel::LAB_SPHERE: return ConvLabShifted::finish(labStart(r, g, b), 0.0f);
        case KeyKernel::LAB94_COLOR: return ConvLab94::finish(labStart(r, g, b), 0.0f);
        case KeyKernel::YUV_BOX: return ConvYuv::apply(r, g, b);
        case KeyKernel::YCBCR_BOX: return ConvYCbCr::apply(r, g, b);
        default: return ConvRgb::apply(r, g, b);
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

void kernelComponents(KeyKernel kernel, float r, float g, float b, float (&out)[3]) noexcept {
    const Pix<float> p = convertKey(kernel, r, g, b);
    out[0] = p.first;
    out[1] = p.second;
    out[2] = p.third;
}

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
        const Pix<float> key =
            convertKey(pass.kernel, s.slotColor[i].red, s.slotColor[i].green, s.slotColor[i].blue);
        const int j = pass.count++;
        pass.key0[j] = key.first;
        pass.key1[j] = key.second;
        pass.key2[j] = key.third;
        pass.keyChroma[j] = key.chroma;
        pass.keyHue[j] = key.hue;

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
                limit[0] = squaredBound(std::sqrt(lab::kLab76RadiusSquared) * (eps + t[0]));
                break;
            case KeyKernel::LAB94_COLOR:
                limit[0] = squaredBound(
                    static_cast<float>(static_cast<double>(eps + t[0]) * lab::kLab94RadiusFactor));
                pass.reach[j] = squareReach(limit[0]);  // for the hue pruning of the Lab94 test
                if (!std::isnan(pass.maxKeyChroma) && !(key.chroma <= pass.maxKeyChroma)) {
                    pass.maxKeyChroma = key.chroma;  // a NaN chroma sticks and turns the pruning off
                }
                break;
            case KeyKernel::LAB_BOX:
                for (int c = 0; c < 3; ++c) {
                    limit[c] = lab76 ? t[c] * lab::kRange[c] + eps * lab::kLab76ToleranceFactor[c]
                                     : (eps + t[c]) * lab::kRange[c];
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

    install(pass, pass.kernel);
    return pass;
}

}  // namespace doz
