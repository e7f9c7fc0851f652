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

#include "key/color_convert.h"

namespace doz {

using Float3 = std::array<float, 3>;

using ColorMatchTest = bool (*)(const Color3& key, const Color3& pixel, const Float3& thresholds,
                                const Float3& scale, float tolerance, bool perComponent);

bool matchRgb(const Color3& key, const Color3& pixel, const Float3& thresholds, const Float3& scale,
              float tolerance, bool perComponent) noexcept;
bool matchHsv(const Color3& key, const Color3& pixel, const Float3& thresholds, const Float3& scale,
              float tolerance, bool perComponent) noexcept;
bool matchLab76(const Color3& key, const Color3& pixel, const Float3& thresholds, const Float3& scale,
                float tolerance, bool perComponent) noexcept;
bool matchLab94(const Color3& key, const Color3& pixel, const Float3& thresholds, const Float3& scale,
                float tolerance, bool perComponent) noexcept;
bool matchYuv(const Color3& key, const Color3& pixel, const Float3& thresholds, const Float3& scale,
              float tolerance, bool perComponent) noexcept;
bool matchYCrCb(const Color3& key, const Color3& pixel, const Float3& thresholds, const Float3& scale,
                float tolerance, bool perComponent) noexcept;

// CIE94-style distance of two Lab colours (unshifted): with chroma C of each
// and their geometric mean Cm = sqrtf(C_key * C_pixel), hue angles h in degrees
// from atan2f mapped into [0, 360), dL = L_pixel - L_key, dC = C_pixel - C_key
// and dH = h_pixel - h_key (an angle difference, not wrapped: 1 and 359 degrees
// are 358 apart), returns sqrtf((dC / (1 + 0.045 Cm))^2 + dL^2 +
// (dH / (1 + 0.015 Cm))^2). Cost: two atan2f, up to two fmodf, four sqrtf.
float lab94Distance(const Color3& key, const Color3& pixel) noexcept;

}  // namespace doz
