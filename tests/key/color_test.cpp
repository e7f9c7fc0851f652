// Hand-worked cases of the colour conversions, the match tests and the
// precision tolerance: values at and just past each limit, half-step
// tolerances per depth, hue wrap, greys with undefined hue, the Lab and YCbCr
// landmarks, and inputs outside 0..1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "key/key_pass.h"
#include "key/key_settings.h"
#include "support/reference_color.h"

namespace doz {
namespace {

// Every ordered comparison with a NaN is false, so a test written as "fail when the difference
// exceeds the limit" lets it through, and one written as "match when the distance is within the
// radius" rejects it. The match table uses this value to pin both outcomes: the RGB box accepts
// it, the RGB sphere does not.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kStep8 = 0.003921569f;  // one 8-bit step as the key pass scales it
// Half of 1/255, about 0.00196: equal 8-bit levels pass a zero threshold, while neighbours,
// 0.00392 apart, do not.
constexpr float kHalf8 = 1.0f / 510.0f;
// Half of one 16-bit step, since those channels run from 0 to 32768 and a step is 1/32768. It is a
// power of two, so adding it to 0.5 is exact and a case can sit right on the limit.
constexpr float kHalf16 = 1.0f / 65536.0f;

// Gives the next float up, the smallest possible overshoot. From 0.75 that is 0.75 + 2^-24, whose
// distance to 0.5 is still exact and just exceeds a limit of 0.25.
float above(float x) {
    return std::nextafter(x, std::numeric_limits<float>::infinity());
}

// ---------------------------------------------------------------------------

struct ConversionCase {
    const char* name;
    // Takes its input by reference and returns the result by value, so all four conversions fit
    // one table.
    Color3 (*convert)(const Color3&);
    Color3 rgb;
    // Components come in the order the conversion returns them. Hue is a fraction of a turn, so
    // 240 degrees is 240 / 360 = 0.6666667; Lab and the chroma components keep their own signed
    // ranges.
    Color3 expected;
    float tolerance;  // 0: bit-exact
};

// The expected values can be redone by hand. For (-0.5, 0, 0) the maximum is 0 and the spread 0.5,
// so the hue is (2 + 0.5 / 0.5) * 60 = 180 degrees, or 0.5. For Lab white, Y over the white point
// is 3.00003, so L is 116 * cbrt(3.00003) - 16 = 151.301, not the usual 100.
TEST(ColorConvert, HandWorkedCases) {
    // clang-format off
    const std::vector<ConversionCase> cases = {
        {"hsv red", rgbToHsv, {{1, 0, 0}}, {{0, 1, 1}}, 0},
        {"hsv blue: 240 degrees", rgbToHsv, {{0, 0, 1}}, {{0.6666667f, 1, 1}}, 1e-7f},
        {"hsv (1, 0, 0.5): -30 degrees wraps to 330", rgbToHsv, {{1, 0, 0.5f}}, {{0.9166667f, 1, 1}}, 1e-7f},
        {"hsv green", rgbToHsv, {{0, 1, 0}}, {{0.33333334f, 1, 1}}, 1e-7f},
        {"hsv grey: hue undefined is 0", rgbToHsv, {{0.5f, 0.5f, 0.5f}}, {{0, 0, 0.5f}}, 0},
        {"hsv black", rgbToHsv, {{0, 0, 0}}, {{0, 0, 0}}, 0},
        {"hsv above 1, not clamped", rgbToHsv, {{2, 0, 0}}, {{0, 1, 2}}, 0},
        {"hsv below 0: max 0 gives S 0", rgbToHsv, {{-0.5f, 0, 0}}, {{0.5f, 0, 0}}, 0},
        {"lab white: white point 0.33333", rgbToLab, {{1, 1, 1}}, {{151.301f, -12.1112f, -8.2929f}}, 1e-3f},
        {"lab black: all linear branches", rgbToLab, {{0, 0, 0}}, {{0, 0, 0}}, 0},
        {"lab green: smallest a", rgbToLab, {{0, 1, 0}}, {{133.612f, -133.037f, 115.9947f}}, 1e-3f},
        {"lab blue: smallest b", rgbToLab, {{0, 0, 1}}, {{53.655f, 107.2465f, -163.488f}}, 1e-3f},
        {"yuv red", rgbToYuv, {{1, 0, 0}}, {{0.299f, -0.14713f, 0.615f}}, 0},
        {"yuv red at 2, not clamped", rgbToYuv, {{2, 0, 0}}, {{0.598f, -0.29426f, 1.23f}}, 0},
        {"ycbcr white", rgbToYCbCr, {{1, 1, 1}}, {{1, 0, 0}}, 1e-6f},
        {"ycbcr red: order Y, Cb, Cr", rgbToYCbCr, {{1, 0, 0}}, {{0.29891f, -0.16874f, 0.5f}}, 0},
    };
    // clang-format on
    for (const ConversionCase& c : cases) {
        const Color3 got = c.convert(c.rgb);
        for (int k = 0; k < 3; ++k) {
            // Zero selects plain equality, so a change in the order of the float operations may
            // fail these rows. Equality also takes -0 and 0 as the same value.
            if (c.tolerance == 0) {
                EXPECT_EQ(got[k], c.expected[k]) << c.name << ", component " << k;
            } else {
                EXPECT_NEAR(got[k], c.expected[k], c.tolerance) << c.name << ", component " << k;
            }
        }
    }
}

TEST(ColorConvert, LabLinearBranchBelowThreshold) {
    // A dark grey whose Y stays below 0.008856: L = 903.3 Y exactly, a = 0 up to rounding.
    const float v = 0.002f;
    // With v = 0.002 the scaled Y is about 0.006, which gives L of about 5.42. Only L is checked
    // below.
    const Color3 lab = rgbToLab(Color3{{v, v, v}});
    // 3.00003 is 1 / 0.33333, the white point's reciprocal. The sum is spelled out in single
    // precision because the final comparison has no tolerance: regrouping the terms could change
    // the last bit.
    const float y = 3.00003f * (0.212671f * v + 0.71516f * v + 0.072169f * v);
    // Guards the premise: from v of about 0.00295 upwards Y would leave the linear branch and the
    // equality below would no longer apply.
    ASSERT_LT(y, 0.008856f);
    EXPECT_EQ(lab[0], 903.3f * y);
}

TEST(ColorConvert, NaNPropagatesAndResultMayOverwriteInput) {
    // Only red is NaN. A maximum or minimum taken by comparisons can drop a NaN depending on
    // argument order, so all three results are checked.
    const Color3 hsv = rgbToHsv(Color3{{kNaN, 0.5f, 0.5f}});
    EXPECT_TRUE(std::isnan(hsv[0]) && std::isnan(hsv[1]) && std::isnan(hsv[2]));
    Color3 c{{1, 0, 0.5f}};
    // The argument refers to the same object that receives the result. The hue must equal that of
    // the same colour in the table above.
    c = rgbToHsv(c);
    EXPECT_NEAR(c[0], 0.9166667f, 1e-7f);
}

// ---------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    ColorMatchTest test;
    // Both are already in the colour space of the test, so an HSV case holds hue, saturation and
    // value, not RGB. No conversion runs here.
    Color3 key, pixel;
    // One limit per component for a box. A sphere takes its radius from the first: the Lab94
    // colour cases leave the other two at 0.
    Float3 thresholds;
    // The eps of the table's comments, added on top of the threshold; 0 isolates the threshold
    // itself.
    float tolerance;
    // True asks for the box, false for the single-threshold mode, which is a sphere or distance
    // for RGB, HSV and Lab but still a box for YUV and YCrCb.
    bool perComponent;
    bool expected;
    // Kept last with a default so that rows can omit it; one row sets it, doubling a red limit of
    // 0.1 to 0.2 so that a difference of 0.15 passes.
    Float3 scale = {1, 1, 1};
};

// Cases come in pairs astride a limit. Lab76 L with no threshold allows 2709.93 / 510 = 5.31, so
// 5.3 passes and 5.4 fails. The RGB sphere at 0.1 has radius 1.732 * (0.1 + 0.00196) = 0.177,
// which takes in a distance of 0.173 and leaves out 0.2. U differences are divided by 0.872, so
// 0.09 becomes 0.103 and exceeds 0.1, while 0.085 becomes 0.097 and passes.
TEST(ColorMatch, HandWorkedCases) {
    const float k128 = 128 * kStep8, k129 = 129 * kStep8;
    // 0.5 is exact in binary, so differences such as 0.25 or 2^-16 carry no rounding and can land
    // precisely on an inclusive limit.
    const Color3 grey{{0.5f, 0.5f, 0.5f}};
    // About 0.00283. Scaling it by 1.001 or 0.999 moves the radius just past or just short of a
    // lightness difference of 1.
    const float lab94Radius1 = 1.0f / 352.978f;  // threshold whose Lab94 radius is about 1
    // clang-format off
    const std::vector<MatchCase> cases = {
        // RGB box: limit T * S + eps, inclusive.
        {"rgb box, 8-bit, T 0: same value", matchRgb, {{k128, k128, k128}}, {{k128, k128, k128}}, {0, 0, 0}, kHalf8, true, true},
        {"rgb box, 8-bit, T 0: one step off", matchRgb, {{k128, k128, k128}}, {{k128, k129, k128}}, {0, 0, 0}, kHalf8, true, false},
        {"rgb box, 16-bit, T 0: half step", matchRgb, grey, {{0.5f, 0.5f + kHalf16, 0.5f}}, {0, 0, 0}, kHalf16, true, true},
        {"rgb box, 16-bit, T 0: one step", matchRgb, grey, {{0.5f, 0.5f, 0.5f + 2 * kHalf16}}, {0, 0, 0}, kHalf16, true, false},
        {"rgb box, float, T 0: within 1e-6", matchRgb, grey, {{0.5f + 0x1p-20f, 0.5f, 0.5f}}, {0, 0, 0}, 1e-6f, true, true},
        {"rgb box, float, T 0: past 1e-6", matchRgb, grey, {{0.5f + 0x1p-19f, 0.5f, 0.5f}}, {0, 0, 0}, 1e-6f, true, false},
        {"rgb box at the limit", matchRgb, grey, {{0.75f, 0.25f, 0.5f}}, {0.25f, 0.25f, 0}, 0, true, true},
        {"rgb box just past the limit", matchRgb, grey, {{above(0.75f), 0.25f, 0.5f}}, {0.25f, 0.25f, 0}, 0, true, false},
        {"rgb box honours scale", matchRgb, grey, {{0.65f, 0.5f, 0.5f}}, {0.1f, 0, 0}, 0, true, true, {2, 1, 1}},
        {"rgb box without scale", matchRgb, grey, {{0.65f, 0.5f, 0.5f}}, {0.1f, 0, 0}, 0, true, false},
        {"rgb box: a NaN difference does not fail", matchRgb, grey, {{kNaN, 0.5f, 0.5f}}, {0, 0, 0}, 0, true, true},
        // RGB sphere: radius |S| (eps + T0).
        {"rgb sphere T0 1 covers the cube", matchRgb, {{0, 0, 0}}, {{1, 1, 1}}, {1, 1, 1}, kHalf8, false, true},
        {"rgb sphere 0.1: (0.6, 0.6, 0.6) inside", matchRgb, grey, {{0.6f, 0.6f, 0.6f}}, {0.1f, 0.1f, 0.1f}, kHalf8, false, true},
        {"rgb sphere 0.1: (0.5, 0.5, 0.7) outside", matchRgb, grey, {{0.5f, 0.5f, 0.7f}}, {0.1f, 0.1f, 0.1f}, kHalf8, false, false},
        {"rgb sphere 0, 8-bit: within sqrt3/510", matchRgb, grey, {{0.5f + kHalf8, 0.5f + kHalf8, 0.5f}}, {0, 0, 0}, kHalf8, false, true},
        {"rgb sphere 0, 8-bit: one step off", matchRgb, {{k128, k128, k128}}, {{k129, k128, k128}}, {0, 0, 0}, kHalf8, false, false},
        {"rgb sphere: NaN never matches", matchRgb, grey, {{kNaN, 0.5f, 0.5f}}, {1, 1, 1}, 0, false, false},
        // HSV: box hue along the shorter arc, sphere straight.
        {"hsv box: 0.98 to 0.02 is 0.04", matchHsv, {{0.98f, 0.5f, 0.5f}}, {{0.02f, 0.5f, 0.5f}}, {0.05f, 0, 0}, 0, true, true},
        {"hsv box: 0.02 to 0.98 is 0.04", matchHsv, {{0.02f, 0.5f, 0.5f}}, {{0.98f, 0.5f, 0.5f}}, {0.05f, 0, 0}, 0, true, true},
        {"hsv box: 0.04 exceeds 0.03", matchHsv, {{0.98f, 0.5f, 0.5f}}, {{0.02f, 0.5f, 0.5f}}, {0.03f, 0, 0}, 0, true, false},
        {"hsv box: 0.1 exceeds 0.05", matchHsv, {{0.5f, 0.5f, 0.5f}}, {{0.6f, 0.5f, 0.5f}}, {0.05f, 0, 0}, 0, true, false},
        {"hsv box: saturation past its limit", matchHsv, grey, {{0.5f, 0.7f, 0.5f}}, {0.5f, 0.1f, 0.5f}, 0, true, false},
        {"hsv sphere: hue not wrapped, 0.96 apart", matchHsv, {{0.98f, 1, 1}}, {{0.02f, 1, 1}}, {0.5f, 0.5f, 0.5f}, 0, false, false},
        {"hsv sphere: radius 1.04 covers 0.96", matchHsv, {{0.98f, 1, 1}}, {{0.02f, 1, 1}}, {0.6f, 0.6f, 0.6f}, 0, false, true},
        // Lab76: limits T * range + eps * factor; sphere 424.43527 (eps + T0).
        {"lab76 box: L within eps * 2709.93", matchLab76, {{50, 0, 0}}, {{55.3f, 0, 0}}, {0, 0, 0}, kHalf8, true, true},
        {"lab76 box: L past eps * 2709.93", matchLab76, {{50, 0, 0}}, {{55.4f, 0, 0}}, {0, 0, 0}, kHalf8, true, false},
        {"lab76 box: a within eps * 578.714", matchLab76, {{50, -20, 0}}, {{50, -18.9f, 0}}, {0, 0, 0}, kHalf8, true, true},
        {"lab76 box: a past eps * 578.714", matchLab76, {{50, -20, 0}}, {{50, -18.8f, 0}}, {0, 0, 0}, kHalf8, true, false},
        {"lab76 box: L within T * 151.301", matchLab76, {{50, 0, 0}}, {{51.5f, 0, 0}}, {0.01f, 0, 0}, 0, true, true},
        {"lab76 sphere: 4.24 inside 4.2443527", matchLab76, {{50, 10, 10}}, {{50, 10, 14.24f}}, {0.01f, 0.01f, 0.01f}, 0, false, true},
        {"lab76 sphere: 4.25 outside 4.2443527", matchLab76, {{50, 10, 10}}, {{54.25f, 10, 10}}, {0.01f, 0.01f, 0.01f}, 0, false, false},
        // Lab94: box limits (eps + T) * range; per colour the CIE94-style distance.
        {"lab94 box: L within 1.51301", matchLab94, {{50, 0, 0}}, {{51.5f, 0, 0}}, {0.01f, 0.01f, 0.01f}, 0, true, true},
        {"lab94 box: L past 1.51301", matchLab94, {{50, 0, 0}}, {{51.52f, 0, 0}}, {0.01f, 0.01f, 0.01f}, 0, true, false},
        {"lab94 box: b within 2.95573", matchLab94, {{50, 0, -100}}, {{50, 0, -97.1f}}, {0.01f, 0.01f, 0.01f}, 0, true, true},
        {"lab94 box: b past 2.95573", matchLab94, {{50, 0, -100}}, {{50, 0, -97.0f}}, {0.01f, 0.01f, 0.01f}, 0, true, false},
        {"lab94 box: eps scaled by the range", matchLab94, {{50, 0, 0}}, {{50.29f, 0, 0}}, {0, 0, 0}, kHalf8, true, true},
        {"lab94 colour: same colour at T0 0", matchLab94, {{50, 20, 5}}, {{50, 20, 5}}, {0, 0, 0}, 0, false, true},
        {"lab94 colour: dL 1 inside radius 1.001", matchLab94, {{50, 20, 5}}, {{51, 20, 5}}, {lab94Radius1 * 1.001f, 0, 0}, 0, false, true},
        {"lab94 colour: dL 1 outside radius 0.999", matchLab94, {{50, 20, 5}}, {{51, 20, 5}}, {lab94Radius1 * 0.999f, 0, 0}, 0, false, false},
        // YUV: box in both modes, U normalised by 1/0.872, V plain.
        {"yuv colour mode is a box", matchYuv, {{0.5f, 0, 0}}, {{0.625f, 0.1f, 0.125f}}, {0.125f, 0.125f, 0.125f}, 0, false, true},
        {"yuv colour mode: V past T0", matchYuv, {{0.5f, 0, 0}}, {{0.5f, 0, 0.13f}}, {0.125f, 0.125f, 0.125f}, 0, false, false},
        {"yuv U is normalised before comparing", matchYuv, {{0.5f, 0, 0}}, {{0.5f, 0.09f, 0}}, {0, 0.1f, 0}, 0, true, false},
        {"yuv U within its normalised limit", matchYuv, {{0.5f, 0, 0}}, {{0.5f, 0.085f, 0}}, {0, 0.1f, 0}, 0, true, true},
        {"yuv per component: third threshold on V", matchYuv, {{0.5f, 0, 0}}, {{0.5f, 0, 0.15f}}, {0.2f, 0.2f, 0.1f}, 0, true, false},
        // YCrCb: second threshold on Cb, third on Cr.
        {"ycrcb: second threshold applies to Cb", matchYCrCb, {{0.5f, 0, 0}}, {{0.5f, 0.15f, 0}}, {0, 0.1f, 0.2f}, 0, true, false},
        {"ycrcb: third threshold applies to Cr", matchYCrCb, {{0.5f, 0, 0}}, {{0.5f, 0, 0.15f}}, {0, 0.1f, 0.2f}, 0, true, true},
        {"ycrcb colour mode: one threshold", matchYCrCb, {{0.5f, 0, 0}}, {{0.5f, 0, 0.15f}}, {0.1f, 0.1f, 0.1f}, 0, false, false},
        {"ycrcb colour mode is a box", matchYCrCb, {{0.5f, 0, 0}}, {{0.55f, 0.05f, 0.05f}}, {0.06f, 0.06f, 0.06f}, 0, false, true},
    };
    // clang-format on
    for (const MatchCase& c : cases) {
        // Scale goes before tolerance here, although it is the last field of the row. Key and
        // pixel share a type, so swapping them would still compile.
        EXPECT_EQ(c.test(c.key, c.pixel, c.thresholds, c.scale, c.tolerance, c.perComponent), c.expected)
            << c.name;
    }
}

TEST(ColorMatch, Lab94HueDifferenceIsNotWrapped) {
    // Equal L and chroma 30, hue angles 359 and 1 degrees (atan2 angles of +-179 degrees,
    // since the hue adds 180): dH is 358 before weighting, dC 0.
    const float c = 30.0f, theta = 179.0f * 3.14159265f / 180.0f;
    const Color3 key{{50, c * std::cos(theta), c * std::sin(theta)}};
    // Only the sign of b changes, which leaves L and chroma equal and makes hue the sole
    // difference.
    const Color3 pixel{{50, c * std::cos(theta), -c * std::sin(theta)}};
    // 358 / 1.45 is about 246.897. Taking the shorter arc would give 2 degrees and a distance near
    // 1.38.
    EXPECT_NEAR(lab94Distance(key, pixel), 358.0 / (1.0 + 0.015 * 30.0), 1e-3);
    // Must be exactly 0, or a key would miss its own colour at zero threshold and zero tolerance.
    EXPECT_EQ(lab94Distance(key, key), 0.0f);
    // A plain lightness step is weighted by 1.
    EXPECT_NEAR(lab94Distance(Color3{{50, 20, 5}}, Color3{{53, 20, 5}}), 3.0f, 1e-5f);
}

// ---------------------------------------------------------------------------

TEST(KeySettings, PrecisionToleranceTable) {
    struct Row {
        // A plain int, so that the rows can also try 0 and 7, which must behave like
        // PRECISION_FULL.
        int precision;
        // Each expected value is the coarser of what the precision and the depth allow: 16-bit
        // precision on an 8-bit frame still gets 1/510, and on a float frame 1/65536 rather than
        // 1e-6.
        float at8, at16, at32;
    };
    const Row rows[] = {
        {PRECISION_8BIT, kHalf8, kHalf8, kHalf8},
        {PRECISION_16BIT, kHalf8, kHalf16, kHalf16},
        {PRECISION_FULL, kHalf8, kHalf16, 1e-6f},
        {0, kHalf8, kHalf16, 1e-6f},
        {7, kHalf8, kHalf16, 1e-6f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(precisionToleranceFor(r.precision, 8), r.at8) << r.precision;
        EXPECT_EQ(precisionToleranceFor(r.precision, 16), r.at16) << r.precision;
        EXPECT_EQ(precisionToleranceFor(r.precision, 32), r.at32) << r.precision;
        EXPECT_EQ(precisionToleranceFor(r.precision, 24), r.at32) << "unknown depth counts as float";
    }
    // The table compares against these constants, so they are pinned to literal values here;
    // otherwise a wrong constant could hide behind an equally wrong function.
    EXPECT_EQ(kHalf8, 0.0019607844f);
    EXPECT_EQ(kHalf16, 1.52587890625e-05f);
}

// A value-initialised record is the "nothing set" of every caller (the render
// entry starts from one): it must key nothing, so every pixel loses its alpha
// and keeps its colour, at every depth, whatever the pixel holds.
TEST(KeySettings, ValueInitialisedRecordKeysNothing) {
    const KeyPass pass = prepareKeyPass(KeySettings{});
    // With no slots in the pass, no pixel can match, which is what the checks below rely on.
    EXPECT_EQ(pass.count, 0);
    // Fields run alpha, red, green, blue. The samples include partial, zero and full alpha.
    const Pixel8 p8[] = {{255, 0, 177, 64}, {0, 0, 0, 0}, {255, 255, 255, 255}};
    for (const Pixel8& in : p8) {
        // Filled with values unlike the expected ones, so a channel the kernel fails to write
        // shows up.
        Pixel8 out{1, 2, 3, 4};
        keyPixel<Pixel8>(pass, in, out);
        EXPECT_EQ(out.alpha, 0);
        EXPECT_EQ(out.red, in.red);
        EXPECT_EQ(out.green, in.green);
        EXPECT_EQ(out.blue, in.blue);
    }
    // 32768 is full scale at this depth, not 65535.
    const Pixel16 p16[] = {{32768, 0, 22000, 8000}, {0, 0, 0, 0}};
    for (const Pixel16& in : p16) {
        Pixel16 out{1, 2, 3, 4};
        keyPixel<Pixel16>(pass, in, out);
        EXPECT_EQ(out.alpha, 0);
        EXPECT_EQ(out.green, in.green);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The last pixel has NaN alpha and red, green above 1 and blue below 0. Its alpha must still
    // come out as 0, so multiplying the source alpha by zero would not do: NaN times 0 is NaN.
    const PixelF pf[] = {{1.0f, 0.0f, 0.7f, 0.25f}, {0.0f, 0.0f, 0.0f, 0.0f}, {nan, nan, 2.0f, -1.0f}};
    for (const PixelF& in : pf) {
        PixelF out{1, 2, 3, 4};
        keyPixel<PixelF>(pass, in, out);
        // Needed beside the equality below, because -0.0 equals 0.0 there and a negative zero
        // would slip through.
        EXPECT_EQ(std::signbit(out.alpha), false);
        EXPECT_EQ(out.alpha, 0.0f);
        // Blue is compared because it is finite in every sample; the NaN red would not equal even
        // itself. The -1 must come through unclamped.
        EXPECT_EQ(out.blue, in.blue);
    }
}

}  // namespace
}  // namespace doz
