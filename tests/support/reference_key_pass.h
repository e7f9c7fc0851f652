// The key pass written the slow, obvious way: one pixel at a time, every key
// colour converted again in every call, thresholds chosen per slot as the slot
// is tested, the public conversion and match functions called as they are.
// The fast kernels of key_pass.h must give the same bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "common/pixel.h"
#include "key/key_settings.h"
#include "support/reference_color.h"

namespace doz::reference {

// value * full in single precision, truncated toward zero, reduced modulo
// 2^bits by exact double arithmetic; non-finite products store 0.
template <class P>
typename PixelTraits<P>::Channel replacementChannel(float value) {
    using Traits = PixelTraits<P>;
    using Channel = typename Traits::Channel;
    if constexpr (std::is_floating_point_v<Channel>) {
        return value;
    } else {
        const float scaled = value * Traits::kFromFloat;
        if (!std::isfinite(scaled)) return 0;
        const double modulus = std::ldexp(1.0, 8 * static_cast<int>(sizeof(Channel)));
        double low = std::fmod(std::trunc(static_cast<double>(scaled)), modulus);
        if (low < 0) low += modulus;
        return static_cast<Channel>(low);
    }
}

template <class P>
void keyPixel(const KeySettings& s, const P& src, P& dst) {
    using T = PixelTraits<P>;
    const P in = src;

    // 1. Scale.
    const float alpha = T::toFloat(in.alpha);
    Color3 pixel{{T::toFloat(in.red), T::toFloat(in.green), T::toFloat(in.blue)}};

    // 2. Key colours.
    Color3 keys[MAX_COLOR_SLOTS];
    for (int i = 0; i < s.numColors; ++i) {
        keys[i] = Color3{{s.slotColor[i].red, s.slotColor[i].green, s.slotColor[i].blue}};
    }

    // 3. Premultiply the pixel only.
    if (s.premultiplied) {
        for (int c = 0; c < 3; ++c) pixel[c] = pixel[c] * alpha;
    }

    // 4. Convert pixel and every key colour; pick the test.
    Color3 (*convert)(const Color3&) = nullptr;
    ColorMatchTest test = matchRgb;
    switch (s.colorSpace) {
        case COLOR_SPACE_HSV: convert = rgbToHsv, test = matchHsv; break;
        case COLOR_SPACE_LAB76: convert = rgbToLab, test = matchLab76; break;
        case COLOR_SPACE_LAB94: convert = rgbToLab, test = matchLab94; break;
        case COLOR_SPACE_YUV: convert = rgbToYuv, test = matchYuv; break;
        case COLOR_SPACE_YCRCB: convert = rgbToYCbCr, test = matchYCrCb; break;
        default: break;
    }
    if (convert != nullptr) {
        pixel = convert(pixel);
        for (int i = 0; i < s.numColors; ++i) keys[i] = convert(keys[i]);
    }

    // 5 and 6. Thresholds per slot, first accepting enabled slot wins.
    const Float3 scale{1.0f, 1.0f, 1.0f};
    int matched = -1;
    for (int i = 0; i < s.numColors; ++i) {
        if (!s.slotUseColor[i]) continue;
        Float3 t;
        if (s.perColor) {
            t = s.perComponent ? Float3{s.slotThreshold1[i], s.slotThreshold2[i], s.slotThreshold3[i]}
                               : Float3{s.slotThreshold[i], s.slotThreshold[i], s.slotThreshold[i]};
        } else if (s.perComponent) {
            t = Float3{s.threshold1, s.threshold2, s.threshold3};
        } else if (s.threshold > 0.0f) {
            t = Float3{s.threshold, s.threshold, s.threshold};
        } else {
            t = Float3{0.0f, 0.0f, 0.0f};
        }
        if (test(keys[i], pixel, t, scale, s.precisionTolerance, s.perComponent)) {
            matched = i;
            break;
        }
    }

    // 7. Write.
    P out = in;
    if (matched >= 0 && s.colorKeep && s.enableReplace && s.slotUseReplace[matched]) {
        out.red = replacementChannel<P>(s.slotReplaceColor[matched].red);
        out.green = replacementChannel<P>(s.slotReplaceColor[matched].green);
        out.blue = replacementChannel<P>(s.slotReplaceColor[matched].blue);
    }
    if (matched < 0) out.alpha = typename T::Channel{0};
    dst = out;
}

template <class P>
void keyRow(const KeySettings& s, const P* src, P* dst, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x) keyPixel(s, src[x], dst[x]);
}

}  // namespace doz::reference
