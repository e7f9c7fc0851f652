// Everything one render needs to key pixels, read from the host once.
//
// KeySettings is filled by the host glue (gathering of parameter values) and
// then only read: it is the input of prepareKeyPass (key_pass.h) and of the
// matte refinement. It holds values only, no host record. A value-initialised
// record (`KeySettings s{};`) is all zero: no slot is tested, nothing is kept,
// edges are left alone.
#pragma once

#include <cstdint>

#include "common/pixel.h"

namespace doz {

// Values of the "Color Space" popup. Any other value keys in RGB.
enum ColorSpace : std::int32_t {
    COLOR_SPACE_RGB = 1,
    COLOR_SPACE_HSV = 2,
    COLOR_SPACE_LAB76 = 3,
    COLOR_SPACE_LAB94 = 4,
    COLOR_SPACE_YUV = 5,
    COLOR_SPACE_YCRCB = 6,
};

// Values of the "Precision" popup: how far the match limits are widened.
enum Precision : std::int32_t {
    PRECISION_FULL = 1,
    PRECISION_16BIT = 2,
    PRECISION_8BIT = 3,
};

inline constexpr std::int32_t MAX_COLOR_SLOTS = 25;

// Half a quantisation step added to every match limit: the step of the coarser
// of the render depth and the forced precision. 8-bit steps give 1/510, 16-bit
// steps 2^-16 (half of 1/32768), full float precision 1e-6 (as floats). A bit
// depth other than 8 or 16 counts as float; a precision other than 2 or 3 as
// full.
constexpr float precisionToleranceFor(int precision, int bitDepth) noexcept {
    constexpr float kHalf8 = 1.0f / 510.0f;
    constexpr float kHalf16 = 1.0f / 65536.0f;
    constexpr float kFloat = 1e-6f;
    if (bitDepth == 8 || precision == PRECISION_8BIT) return kHalf8;
    if (bitDepth == 16 || precision == PRECISION_16BIT) return kHalf16;
    return kFloat;
}

// One render's keying and refinement settings. Index i of the slot arrays is
// colour slot i + 1; only entries below numColors (0..MAX_COLOR_SLOTS) are
// meaningful. Colours are floats on which 1.0 is full intensity, channels in
// the order alpha, red, green, blue; the alpha of a slot colour is never used.
struct KeySettings {
    std::int32_t bitDepth = 0;  // 8, 16 or 32
    bool colorKeep = false;
    bool premultiplied = false;
    std::int32_t edgeThinAmount = 0;
    std::int32_t edgeThinDistanceType = 0;
    std::int32_t colorSpace = 0;  // ColorSpace
    bool perComponent = false;
    bool perColor = false;
    std::int32_t numColors = 0;
    std::int32_t precision = 0;  // Precision
    float edgeBlurAmount = 0.0f;
    std::int32_t edgeBlurDistanceType = 0;
    std::int32_t edgeBlurDirection = 0;
    bool enableReplace = false;
    float threshold = 0.0f;
    float precisionTolerance = 0.0f;
    float threshold1 = 0.0f;
    float threshold2 = 0.0f;
    float threshold3 = 0.0f;
    PixelF slotColor[MAX_COLOR_SLOTS] = {};
    PixelF slotReplaceColor[MAX_COLOR_SLOTS] = {};
    float slotThreshold[MAX_COLOR_SLOTS] = {};
    float slotThreshold1[MAX_COLOR_SLOTS] = {};
    float slotThreshold2[MAX_COLOR_SLOTS] = {};
    float slotThreshold3[MAX_COLOR_SLOTS] = {};
    bool slotUseColor[MAX_COLOR_SLOTS] = {};
    bool slotUseReplace[MAX_COLOR_SLOTS] = {};
};

}  // namespace doz
