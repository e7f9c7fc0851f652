// Conversions of one RGB colour into the colour spaces the keyer compares in.
//
// Input: red, green, blue as floats on which 1.0 is full intensity, used as
// they are: no transfer curve is removed, values outside 0..1 are not clamped,
// NaN and infinities pass through the formulas. All arithmetic is single
// precision, evaluated left to right as written below (the build forbids fused
// multiply-add), so every build gives the same bits.
//
// These are the reference definitions. The key pass (key_pass.h) computes the
// same values with fewer operations and is tested bit for bit against them.
#pragma once

namespace doz {

// Three components of one colour in one colour space, in the order each
// conversion documents.
struct Color3 {
    float c[3];
    constexpr float& operator[](int i) noexcept { return c[i]; }
    constexpr const float& operator[](int i) const noexcept { return c[i]; }
};

// Hue, saturation, value. max and min are taken as `m = r; if (g > m) m = g;
// if (b > m) m = b` (and likewise with <), so a NaN red makes both NaN. Hue h
// in degrees: 0 when max == min; else (g - b) * 60 / delta when r == max,
// (b - r) * 60 / delta + 120 when g == max, (r - g) * 60 / delta + 240
// otherwise; then h = fmodf(h, 360), plus 360 when negative. Output
// (h * (1/360), delta / max or 0 when max == 0, max): hue in turns from 0 up to
// 1 (a hue a hair below 0 can round up to exactly 1), S and V 0..1 on the cube.
Color3 rgbToHsv(const Color3& rgb) noexcept;

// CIE L*a*b* through XYZ scaled by 3.00003, so the reference white is 0.33333
// per component: white gives L = 151.301, a ~ -12.11, b ~ -8.29; black gives
// (0, 0, 0). f(t) = powf(t, 0.33333) above 0.008856, else 7.787 t + 16/116;
// L = 116 powf(Y, 0.33333) - 16 above 0.008856, else 903.3 Y; a = 500 (f(X) -
// f(Y)); b = 200 (f(Y) - f(Z)). Ranges on the unit cube: L 0..151.301,
// a -133.037..131.330, b -163.488..132.086. Cost: up to five powf.
Color3 rgbToLab(const Color3& rgb) noexcept;

// Y = 0.299 R + 0.587 G + 0.114 B, U = 0.436 B - (0.28886 G + 0.14713 R),
// V = 0.615 R - 0.51499 G - 0.10001 B. Ranges: Y 0..1, U +-0.436, V +-0.615.
Color3 rgbToYuv(const Color3& rgb) noexcept;

// Components in the order Y, Cb, Cr: Y = 0.29891 R + 0.58661 G + 0.11448 B,
// Cb = 0.5 B - (0.16874 R + 0.33126 G), Cr = 0.5 R - 0.41869 G - 0.08131 B.
// Ranges: Y 0..1, Cb and Cr +-0.5. White gives (1, 0, 0) to float rounding.
Color3 rgbToYCbCr(const Color3& rgb) noexcept;

}  // namespace doz
