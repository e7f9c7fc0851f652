// Conversions of one RGB colour into the linear colour spaces the keyer
// compares in: YUV and YCrCb.
//
// Input: red, green, blue as floats on which 1.0 is full intensity, used as
// they are: no transfer curve is removed, values outside 0..1 are not clamped,
// NaN and infinities pass through the formulas. All arithmetic is single
// precision, evaluated left to right as written below (the build forbids fused
// multiply-add), so every build gives the same bits.
//
// The key pass (key_pass.h) converts with these; its HSV and Lab conversions
// are its own, held by the tests to plain reference definitions.
#pragma once

namespace doz {

// Three components of one colour in one colour space, in the order each
// conversion documents.
struct Color3 {
    float c[3];
    constexpr float& operator[](int i) noexcept { return c[i]; }
    constexpr const float& operator[](int i) const noexcept { return c[i]; }
};

// Y = 0.299 R + 0.587 G + 0.114 B, U = 0.436 B - (0.28886 G + 0.14713 R),
// V = 0.615 R - 0.51499 G - 0.10001 B. Ranges: Y 0..1, U +-0.436, V +-0.615.
inline Color3 rgbToYuv(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    const float u = 0.436f * b - (0.28886f * g + 0.14713f * r);
    const float v = 0.615f * r - 0.51499f * g - 0.10001f * b;
    return Color3{{y, u, v}};
}

// U as the YUV test compares it: float(((double)U + 0.436) * (1 / 0.872)),
// 0..1 over the unit cube.
inline float yuvNormalisedU(float u) noexcept {
    return static_cast<float>((static_cast<double>(u) + 0.436) * 1.146788990825688);
}

// Components in the order Y, Cb, Cr: Y = 0.29891 R + 0.58661 G + 0.11448 B,
// Cb = 0.5 B - (0.16874 R + 0.33126 G), Cr = 0.5 R - 0.41869 G - 0.08131 B.
// Ranges: Y 0..1, Cb and Cr +-0.5. White gives (1, 0, 0) to float rounding.
inline Color3 rgbToYCbCr(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float y = 0.29891f * r + 0.58661f * g + 0.11448f * b;
    const float cb = 0.5f * b - (0.16874f * r + 0.33126f * g);
    const float cr = 0.5f * r - 0.41869f * g - 0.08131f * b;
    return Color3{{y, cb, cr}};
}

}  // namespace doz
