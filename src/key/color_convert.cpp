/*
 * Converts one RGB colour to HSV, Lab, YUV or YCbCr in single precision. The functions share no
 * state and do not call one another. HSV and Lab choose between formulas by the input's values,
 * while the other two are plain weighted sums.
 */
#include "key/color_convert.h"

#include <cmath>

#include "common/maths.h"
#include "key/lab_constants.h"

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
    // Greys have no hue; taking them out first also keeps the divisions below from dividing by
    // zero.
    if (max == min) {
        h = 0.0f;
    } else if (r == max) {
        h = (g - b) * 60.0f / delta;
    } else if (g == max) {
        h = (b - r) * 60.0f / delta + 120.0f;
    } else {
        h = (r - g) * 60.0f / delta + 240.0f;
    }
    // fmod keeps the sign, so a negative hue still needs a full turn added: (1, 0, 0.5) gives -30,
    // then 330, returned as about 0.917.
    h = std::fmod(h, 360.0f);
    if (h < 0.0f) h += 360.0f;

    // Black has a maximum of 0 and gets saturation 0 instead of 0/0.
    const float s = max != 0.0f ? delta / max : 0.0f;
    return Color3{{h * 0.0027777778f, s, max}};
}

Color3 rgbToLab(const Color3& rgb) noexcept {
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
    // Both are differences of f, so equal x, y and z give 0 for each.
    const float a = kAScale * (f(x) - f(y));
    const float bb = kBScale * (f(y) - f(z));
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
    // Cb precedes Cr here, whereas the threshold labels in the string table name Cr second and Cb
    // third.
    return Color3{{y, cb, cr}};
}

}  // namespace doz
