// The effect's own powf, atan2f, sinf and sin: one implementation, compiled
// from this source with the same flags into every build, so that a frame is
// the same bits on Linux and on Windows. C libraries round these functions
// differently in the last place, which moved pixels near a key limit.
//
// Each works in double precision with only +, -, *, / and comparisons (no
// fused multiply-add: the project builds with -ffp-contract=off), which IEEE
// arithmetic rounds the same way on every x86-64 system, and rounds once to
// the result's type at the end. Special values follow the C library (C99
// Annex F): NaN in, NaN out (except powf(x, 0) and powf(1, y), which are 1);
// infinities, signed zeros and negative bases as there.
//
// Maximum errors, in units in the last place of the result, as proven by
// tests/common/maths_proof.cpp: exhaustively over every float argument the
// effect passes (powf with its one exponent 0.33333f for t > 0.008856, sinf
// over [-pi/2, pi/2] widened by a few units), and for atan2f and sin on
// random and known hard arguments against a higher-precision reference.
// The key grid (key/key_grid.cpp) widens its bounds by these figures.
#pragma once

namespace doz::math {

// x to the power y, within kPowfMaxUlp. Overflow gives +-infinity, underflow
// a (possibly subnormal) float or zero, a negative x with a non-integer y NaN.
float powf(float x, float y) noexcept;
inline constexpr double kPowfMaxUlp = 0.501;

// The angle of (x, y) in radians, in [-pi, pi], within kAtan2fMaxUlp.
float atan2f(float y, float x) noexcept;
inline constexpr double kAtan2fMaxUlp = 0.501;

// Sine of a float, within kSinfMaxUlp for |x| < 2^20 pi/2, where the
// argument is reduced by pi/2 in three parts exactly; the effect passes
// |x| <= pi/2. Beyond, the result lies in [-1, 1] but is not the sine.
float sinf(float x) noexcept;
inline constexpr double kSinfMaxUlp = 0.501;

// Sine of a double, within kSinMaxUlp for |x| < 2^20 pi/2 (the effect passes
// |x| <= pi/2); beyond, as sinf.
double sin(double x) noexcept;
inline constexpr double kSinMaxUlp = 0.9;

}  // namespace doz::math
