/*
 * Decides whether one converted pixel matches one key colour, with one function per colour space.
 * Thresholds and tolerance become either a radius or three limits, which go to inSphere, inBox or
 * comparisons written out in the function. The Lab94 sphere measures with lab94Distance instead of
 * the straight-line distance. prepareKeyPass repeats these limit formulas for the key pass, so a
 * change to a formula or its rounding here must be made there too.
 */
#include "key/color_match.h"

#include <cmath>

#include "common/maths.h"
#include "key/lab_constants.h"

namespace doz {
namespace {

using lab::kLab76RadiusSquared;
using lab::kLab76ToleranceFactor;
using lab::kLab94RadiusFactor;
using lab::kRange;

// Box test: fails as soon as one absolute difference exceeds its limit.
bool inBox(const Color3& key, const Color3& pixel, const float (&limit)[3]) {
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(pixel[c] - key[c]) > limit[c]) return false;
    }
    return true;
}

float distance(const Color3& key, const Color3& pixel) {
    const float d0 = key[0] - pixel[0], d1 = key[1] - pixel[1], d2 = key[2] - pixel[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Only t[0] sets the radius. With scale (1, 1, 1), t[0] = 0.1 and eps = 0 it is about 0.173. If
// eps + t[0] is negative, so is the radius, and not even an identical colour matches.
bool inSphere(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps) {
    const float scaleLength = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const float radius = scaleLength * (eps + t[0]);
    return radius >= distance(key, pixel);
}

// The shift cancels out of a difference except for rounding, which can still decide a pixel right
// at a limit.
Color3 shiftedLab(const Color3& lab) {
    return Color3{{lab[0], lab[1] + lab::kShiftA, lab[2] + lab::kShiftB}};
}

// Hue angle of a Lab colour in degrees, in [0, 360].
float labHueDegrees(const Color3& lab) {
    float h = math::atan2f(lab[2], lab[1]) * lab::kHalfTurn * lab::kInversePi + lab::kHalfTurn;
    // Folds a full turn onto 0, so 360 and 0 give the same hue; a sum that rounds below 0 is
    // lifted by a turn first.
    if (h != 0.0f) h = std::fmod(h < 0.0f ? h + 360.0f : h, 360.0f);
    return h;
}

}  // namespace

bool matchRgb(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
              bool perComponent) noexcept {
    if (!perComponent) return inSphere(key, pixel, t, s, eps);
    const float limit[3] = {t[0] * s[0] + eps, t[1] * s[1] + eps, t[2] * s[2] + eps};
    return inBox(key, pixel, limit);
}

bool matchHsv(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
              bool perComponent) noexcept {
    if (!perComponent) return inSphere(key, pixel, t, s, eps);
    float hue = std::fabs(pixel[0] - key[0]);
    // Hues 0.95 and 0.05 differ by 0.9, which becomes 0.1 here. The sphere above returns before
    // this step and sees 0.9.
    if (hue > 0.5f) hue = 1.0f - hue;
    if (hue > t[0] * s[0] + eps) return false;
    if (std::fabs(pixel[1] - key[1]) > t[1] * s[1] + eps) return false;
    if (std::fabs(pixel[2] - key[2]) > t[2] * s[2] + eps) return false;
    return true;
}

bool matchLab76(const Color3& key, const Color3& pixel, const Float3& t, const Float3& /*scale*/, float eps,
                bool perComponent) noexcept {
    const Color3 k = shiftedLab(key), p = shiftedLab(pixel);
    if (!perComponent) {
        const float radius = std::sqrt(kLab76RadiusSquared) * (eps + t[0]);
        return radius >= distance(k, p);
    }
    float limit[3];
    // The tolerance has its own factors instead of the ranges: eps = 0.001 adds about 2.71 to the
    // L limit here, but about 0.15 in matchLab94.
    for (int c = 0; c < 3; ++c) limit[c] = t[c] * kRange[c] + eps * kLab76ToleranceFactor[c];
    return inBox(k, p, limit);
}

bool matchLab94(const Color3& key, const Color3& pixel, const Float3& t, const Float3& /*scale*/, float eps,
                bool perComponent) noexcept {
    if (!perComponent) {
        const float radius = static_cast<float>(static_cast<double>(eps + t[0]) * kLab94RadiusFactor);
        // Takes the unshifted colours, because chroma and hue are measured from a = b = 0.
        return lab94Distance(key, pixel) <= radius;
    }
    float limit[3];
    for (int c = 0; c < 3; ++c) limit[c] = (eps + t[c]) * kRange[c];
    return inBox(shiftedLab(key), shiftedLab(pixel), limit);
}

bool matchYuv(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
              bool perComponent) noexcept {
    const Float3 th = perComponent ? t : Float3{t[0], t[0], t[0]};
    const auto normalisedU = [](float u) {
        // Maps U from [-0.436, 0.436] to [0, 1], so a U difference of 0.1 counts as about 0.115
        // against the limit.
        return static_cast<float>((static_cast<double>(u) + 0.436) * 1.146788990825688);
    };
    if (std::fabs(pixel[0] - key[0]) > th[0] * s[0] + eps) return false;
    if (std::fabs(normalisedU(pixel[1]) - normalisedU(key[1])) > th[1] * s[1] + eps) return false;
    if (std::fabs(pixel[2] - key[2]) > th[2] * s[2] + eps) return false;
    return true;
}

bool matchYCrCb(const Color3& key, const Color3& pixel, const Float3& t, const Float3& s, float eps,
                bool perComponent) noexcept {
    const Float3 th = perComponent ? t : Float3{t[0], t[0], t[0]};
    const float limit[3] = {th[0] * s[0] + eps, th[1] * s[1] + eps, th[2] * s[2] + eps};
    return inBox(key, pixel, limit);
}

float lab94Distance(const Color3& key, const Color3& pixel) noexcept {
    const float chromaKey = std::sqrt(key[1] * key[1] + key[2] * key[2]);
    const float chromaPixel = std::sqrt(pixel[1] * pixel[1] + pixel[2] * pixel[2]);
    // Chromas 40 and 90 give 60, so dC is divided by 3.7 and dH by 1.9. If either colour is grey
    // the mean is 0 and both differences count in full.
    const float chroma = std::sqrt(chromaKey * chromaPixel);
    const float dL = pixel[0] - key[0];
    const float dC = chromaPixel - chromaKey;
    const float dH = labHueDegrees(pixel) - labHueDegrees(key);
    const float wC = dC / (1.0f + lab::kChromaWeight * chroma);
    const float wH = dH / (1.0f + lab::kHueWeight * chroma);
    return std::sqrt(wC * wC + dL * dL + wH * wH);
}

}  // namespace doz
