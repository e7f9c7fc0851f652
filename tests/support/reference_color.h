// The reference definitions of keying a colour: the conversions into HSV and
// Lab and the six match tests, written plainly, one colour at a time. The
// effect computes the same decisions with fewer operations (key/key_pass.h);
// the tests and benchmarks hold it to these bit for bit. The YUV and YCrCb
// conversions are the effect's own (key/color_convert.h).
//
// The six colour match tests: does one pixel lie within the limits of one key
// colour? Both colours are already converted into the test's colour space
// (color_convert.h); thresholds are fractions of a component's range unless
// stated otherwise.
//
// Each test has two modes. perComponent: a box, three limits, the pixel fails
// as soon as |pixel c - key c| > limit c (so a NaN difference never fails).
// Otherwise: a sphere, the pixel matches when radius >= distance (so a NaN
// distance never matches), except YUV and YCrCb, which stay a box with T0 as
// every threshold. epsilon is the precision tolerance (key_settings.h); scale
// is (1, 1, 1) in the key pass. Limits in box mode:
//   RGB, HSV, YUV, YCrCb   Tc * Sc + epsilon
//   Lab76                  Tc * range c + epsilon * (2709.93, 578.714, 414.676)
//   Lab94                  (epsilon + Tc) * range c
// with Lab ranges (151.301, 264.367, 295.573). Sphere radii:
//   RGB, HSV   sqrtf(S0^2 + S1^2 + S2^2) * (epsilon + T0)
//   Lab76      sqrtf(180145.296875) * (epsilon + T0)   (the diagonal of the Lab box)
//   Lab94      float((double)(epsilon + T0) * 352.978), against lab94Distance
// Lab76 and both Lab94 boxes compare copies with a and b shifted by 133.037 and
// 163.488 (so both start at 0); Lab tests ignore scale. The HSV box measures
// hue along the shorter arc of the hue circle: d = |pixel - key| in turns, and
// 1 - d when d > 0.5. The HSV sphere takes the hue difference straight. YUV
// compares U normalised as float(((double)U + 0.436) * (1 / 0.872)).
//
// Pure, no state, no failure, safe on any thread; the arguments are read only,
// so one converted pixel can be tested against any number of keys.
#pragma once

#include <array>
#include <cmath>

#include "common/maths.h"
#include "key/color_convert.h"
#include "key/lab_constants.h"

namespace doz {

// Hue, saturation, value. max and min are taken as `m = r; if (g > m) m = g;
// if (b > m) m = b` (and likewise with <), so a NaN red makes both NaN. Hue h
// in degrees: 0 when max == min; else (g - b) * 60 / delta when r == max,
// (b - r) * 60 / delta + 120 when g == max, (r - g) * 60 / delta + 240
// otherwise; then h = fmodf(h, 360), plus 360 when negative. Output
// (h * (1/360), delta / max or 0 when max == 0, max): hue in turns from 0 up to
// 1 (a hue a hair below 0 can round up to exactly 1), S and V 0..1 on the cube.
inline Color3 rgbToHsv(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    float max = r;
    if (g > max) max = g;
    if (b > max) max = b;
    float min = r;
    if (g < min) min = g;
    if (b < min) min = b;
    const float delta = max - min;

    float h;
    if (max == min) {
        h = 0.0f;
    } else if (r == max) {
        h = (g - b) * 60.0f / delta;
    } else if (g == max) {
        h = (b - r) * 60.0f / delta + 120.0f;
    } else {
        h = (r - g) * 60.0f / delta + 240.0f;
    }
    h = std::fmod(h, 360.0f);
    if (h < 0.0f) h += 360.0f;

    const float s = max != 0.0f ? delta / max : 0.0f;
    return Color3{{h * 0.0027777778f, s, max}};
}

// CIE L*a*b* through XYZ scaled by 3.00003, so the reference white is 0.33333
// per component: white gives L = 151.301, a ~ -12.11, b ~ -8.29; black gives
// (0, 0, 0). f(t) = powf(t, 0.33333) above 0.008856, else 7.787 t + 16/116;
// L = 116 powf(Y, 0.33333) - 16 above 0.008856, else 903.3 Y; a = 500 (f(X) -
// f(Y)); b = 200 (f(Y) - f(Z)). Ranges on the unit cube: L 0..151.301,
// a -133.037..131.330, b -163.488..132.086. Cost: up to five powf.
inline Color3 rgbToLab(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    using namespace lab;
    const float xp = kToX[0] * r + kToX[1] * g + kToX[2] * b;
    const float yp = kToY[0] * r + kToY[1] * g + kToY[2] * b;
    const float zp = kToZ[0] * r + kToZ[1] * g + kToZ[2] * b;
    const float x = kScale * xp;
    const float y = kScale * yp;
    const float z = kScale * zp;

    const auto f = [](float t) { return t > kKnee ? math::powf(t, kPower) : kLineSlope * t + kLineBase; };
    const float l = y > kKnee ? kLightnessScale * math::powf(y, kPower) - kLightnessOffset : kDarkSlope * y;
    const float a = kAScale * (f(x) - f(y));
    const float bb = kBScale * (f(y) - f(z));
    return Color3{{l, a, bb}};
}

using Float3 = std::array<float, 3>;

using ColorMatchTest = bool (*)(const Color3& key, const Color3& pixel, const Float3& thresholds,
                                const Float3& scale, float tolerance, bool perComponent);

namespace reference_detail {

using lab::kLab76RadiusSquared;
using lab::kLab76ToleranceFactor;
using lab::kLab94RadiusFactor;
using lab::kRange;

// Box test: fails as soon as one absolute difference exceeds its limit.
inline bool inBox(const Color3& key, const Color3& pixel, const float (&limit)[3]) {
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(pixel[c] - key[c]) > limit[c]) return false;
    }
    return true;
}

inline float distance(const Color3& key, const Color3& pixel) {
    const float d0 = key[0] - pixel[0], d1 = key[1] - pixel[1], d2 = key[2] - pixel[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

inline bool inSphere(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps) {
    const float scaleLength = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const float radius = scaleLength * (eps + t[0]);
    return radius >= distance(key, pixel);
}

inline Color3 shiftedLab(const Color3& lab) {
    return Color3{{lab[0], lab[1] + lab::kShiftA, lab[2] + lab::kShiftB}};
}

// Hue angle of a Lab colour in degrees, in [0, 360].
inline float labHueDegrees(const Color3& lab) {
    float h = math::atan2f(lab[2], lab[1]) * lab::kHalfTurn * lab::kInversePi + lab::kHalfTurn;
    if (h != 0.0f) h = std::fmod(h < 0.0f ? h + 360.0f : h, 360.0f);
    return h;
}

}  // namespace reference_detail

inline float lab94Distance(const Color3& key, const Color3& pixel) noexcept;

inline bool matchRgb(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
                     bool perComponent) noexcept {
    if (!perComponent) return reference_detail::inSphere(key, pixel, t, s, eps);
    const float limit[3] = {t[0] * s[0] + eps, t[1] * s[1] + eps, t[2] * s[2] + eps};
    return reference_detail::inBox(key, pixel, limit);
}

inline bool matchHsv(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
                     bool perComponent) noexcept {
    if (!perComponent) return reference_detail::inSphere(key, pixel, t, s, eps);
    float hue = std::fabs(pixel[0] - key[0]);
    if (hue > 0.5f) hue = 1.0f - hue;
    if (hue > t[0] * s[0] + eps) return false;
    if (std::fabs(pixel[1] - key[1]) > t[1] * s[1] + eps) return false;
    if (std::fabs(pixel[2] - key[2]) > t[2] * s[2] + eps) return false;
    return true;
}

inline bool matchLab76(const Color3& key, const Color3& pixel, const Float3& t, const Float3& /*scale*/,
                       float eps, bool perComponent) noexcept {
    const Color3 k = reference_detail::shiftedLab(key), p = reference_detail::shiftedLab(pixel);
    if (!perComponent) {
        const float radius = std::sqrt(lab::kLab76RadiusSquared) * (eps + t[0]);
        return radius >= reference_detail::distance(k, p);
    }
    float limit[3];
    for (int c = 0; c < 3; ++c) limit[c] = t[c] * lab::kRange[c] + eps * lab::kLab76ToleranceFactor[c];
    return reference_detail::inBox(k, p, limit);
}

inline bool matchLab94(const Color3& key, const Color3& pixel, const Float3& t, const Float3& /*scale*/,
                       float eps, bool perComponent) noexcept {
    if (!perComponent) {
        const float radius = static_cast<float>(static_cast<double>(eps + t[0]) * lab::kLab94RadiusFactor);
        return lab94Distance(key, pixel) <= radius;
    }
    float limit[3];
    for (int c = 0; c < 3; ++c) limit[c] = (eps + t[c]) * lab::kRange[c];
    return reference_detail::inBox(reference_detail::shiftedLab(key), reference_detail::shiftedLab(pixel),
                                   limit);
}

inline bool matchYuv(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
                     bool perComponent) noexcept {
    const Float3 th = perComponent ? t : Float3{t[0], t[0], t[0]};
    if (std::fabs(pixel[0] - key[0]) > th[0] * s[0] + eps) return false;
    if (std::fabs(yuvNormalisedU(pixel[1]) - yuvNormalisedU(key[1])) > th[1] * s[1] + eps) return false;
    if (std::fabs(pixel[2] - key[2]) > th[2] * s[2] + eps) return false;
    return true;
}

inline bool matchYCrCb(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
                       bool perComponent) noexcept {
    const Float3 th = perComponent ? t : Float3{t[0], t[0], t[0]};
    const float limit[3] = {th[0] * s[0] + eps, th[1] * s[1] + eps, th[2] * s[2] + eps};
    return reference_detail::inBox(key, pixel, limit);
}

// CIE94-style distance of two Lab colours (unshifted): with chroma C of each
// and their geometric mean Cm = sqrtf(C_key * C_pixel), hue angles h in degrees
// from atan2f mapped into [0, 360), dL = L_pixel - L_key, dC = C_pixel - C_key
// and dH = h_pixel - h_key (an angle difference, not wrapped: 1 and 359 degrees
// are 358 apart), returns sqrtf((dC / (1 + 0.045 Cm))^2 + dL^2 +
// (dH / (1 + 0.015 Cm))^2). Cost: two atan2f, up to two fmodf, four sqrtf.
inline float lab94Distance(const Color3& key, const Color3& pixel) noexcept {
    const float chromaKey = std::sqrt(key[1] * key[1] + key[2] * key[2]);
    const float chromaPixel = std::sqrt(pixel[1] * pixel[1] + pixel[2] * pixel[2]);
    const float chroma = std::sqrt(chromaKey * chromaPixel);
    const float dL = pixel[0] - key[0];
    const float dC = chromaPixel - chromaKey;
    const float dH = reference_detail::labHueDegrees(pixel) - reference_detail::labHueDegrees(key);
    const float wC = dC / (1.0f + lab::kChromaWeight * chroma);
    const float wH = dH / (1.0f + lab::kHueWeight * chroma);
    return std::sqrt(wC * wC + dL * dL + wH * wH);
}

}  // namespace doz
