// The constants of the RGB to Lab conversion and of the Lab tests, in one
// place: the tests' reference definitions (tests/support/reference_color.h), the
// key pass (key_pass.cpp) and the decision grid's bounds (key_grid.cpp) all
// read them from here, so they cannot drift apart. They are single-precision
// values; changing any of them changes output bits.
#pragma once

namespace doz::lab {

// RGB to X', Y', Z': one row of weights per component.
inline constexpr float kToX[3] = {0.412453f, 0.35758f, 0.180423f};
inline constexpr float kToY[3] = {0.212671f, 0.71516f, 0.072169f};
inline constexpr float kToZ[3] = {0.019334f, 0.119193f, 0.950227f};
// X', Y', Z' times kScale are x, y and z, the values f is applied to.
inline constexpr float kScale = 3.00003f;

// f(t) = t^kPower above kKnee, kLineSlope * t + kLineBase at and below it.
inline constexpr float kKnee = 0.008856f;
inline constexpr float kPower = 0.33333f;
inline constexpr float kLineSlope = 7.787f;
inline constexpr float kLineBase = 0.13793103f;

// L = kLightnessScale * f(y) - kLightnessOffset above the knee, kDarkSlope * y at and below it;
// a = kAScale * (f(x) - f(y)), b = kBScale * (f(y) - f(z)).
inline constexpr float kLightnessScale = 116.0f;
inline constexpr float kLightnessOffset = 16.0f;
inline constexpr float kDarkSlope = 903.3f;
inline constexpr float kAScale = 500.0f;
inline constexpr float kBScale = 200.0f;

// Hue angle in degrees: atan2f(b, a) * kHalfTurn * kInversePi + kHalfTurn.
inline constexpr float kHalfTurn = 180.0f;
inline constexpr float kInversePi = 0.31830987f;

// The Lab94 distance's weights: dC over 1 + kChromaWeight C, dH over 1 + kHueWeight C.
inline constexpr float kChromaWeight = 0.045f;
inline constexpr float kHueWeight = 0.015f;

// The Lab tests: a and b shifted to start at 0, the ranges of L, shifted a and
// shifted b that scale a threshold into a limit, the Lab76 tolerance factors
// per component, the squared Lab76 radius factor (the sum of the squared
// ranges) and the Lab94 radius factor (applied in double precision).
inline constexpr float kShiftA = 133.037f;
inline constexpr float kShiftB = 163.488f;
inline constexpr float kRange[3] = {151.301f, 264.367f, 295.573f};
inline constexpr float kLab76ToleranceFactor[3] = {2709.93f, 578.714f, 414.676f};
inline constexpr float kLab76RadiusSquared = 180145.296875f;
inline constexpr double kLab94RadiusFactor = 352.978;

}  // namespace doz::lab
