#include "key/color_convert.h"

#include <cmath>

#include "common/maths.h"

namespace doz {

Color3 rgbToHsv(const Color3& rgb) noexcept {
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

Color3 rgbToLab(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float xp = 0.412453f * r + 0.35758f * g + 0.180423f * b;
    const float yp = 0.212671f * r + 0.71516f * g + 0.072169f * b;
    const float zp = 0.019334f * r + 0.119193f * g + 0.950227f * b;
    const float x = 3.00003f * xp;
    const float y = 3.00003f * yp;
    const float z = 3.00003f * zp;

    const auto f = [](float t) { return t > 0.008856f ? math::powf(t, 0.33333f) : 7.787f * t + 0.13793103f; };
    const float l = y > 0.008856f ? 116.0f * math::powf(y, 0.33333f) - 16.0f : 903.3f * y;
    const float a = 500.0f * (f(x) - f(y));
    const float bb = 200.0f * (f(y) - f(z));
    return Color3{{l, a, bb}};
}

Color3 rgbToYuv(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    const float u = 0.436f * b - (0.28886f * g + 0.14713f * r);
    const float v = 0.615f * r - 0.51499f * g - 0.10001f * b;
    return Color3{{y, u, v}};
}

Color3 rgbToYCbCr(const Color3& rgb) noexcept {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float y = 0.29891f * r + 0.58661f * g + 0.11448f * b;
    const float cb = 0.5f * b - (0.16874f * r + 0.33126f * g);
    const float cr = 0.5f * r - 0.41869f * g - 0.08131f * b;
    return Color3{{y, cb, cr}};
}

}  // namespace doz
