// Behaviour of the key pass on hand-made cases, at every depth: slot order,
// disabled and uncounted slots, keep and replacement rules, premultiplied
// alpha, replacement channel values, thresholds that are not above zero,
// unknown colour spaces and float channels outside 0..1. Each case keys the
// pixel into a separate destination and in place, which must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "key/key_pass.h"
#include "support/random.h"
#include "support/reference_color.h"

namespace doz {
namespace {

using test::Random;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template <class P>
using Channel = typename PixelTraits<P>::Channel;

template <class P>
Channel<P> channel(float v) {
    if constexpr (std::is_floating_point_v<Channel<P>>) {
        return v;
    } else {
        return static_cast<Channel<P>>(std::lround(v * static_cast<float>(PixelTraits<P>::kFull)));
    }
}

template <class P>
P pixel(float a, float r, float g, float b) {
    return P{channel<P>(a), channel<P>(r), channel<P>(g), channel<P>(b)};
}

// The key colour that equals a pixel as the pass scales it.
template <class P>
PixelF keyOf(const P& p) {
    using T = PixelTraits<P>;
    return PixelF{1.0f, T::toFloat(p.red), T::toFloat(p.green), T::toFloat(p.blue)};
}

// RGB, per component, thresholds 0, the depth's tolerance, keep mode.
KeySettings rgbSettings(int depth) {
    KeySettings s{};
    s.bitDepth = depth;
    s.colorSpace = COLOR_SPACE_RGB;
    s.perComponent = true;
    s.colorKeep = true;
    s.enableReplace = true;
    s.precision = PRECISION_FULL;
    s.precisionTolerance = precisionToleranceFor(PRECISION_FULL, depth);
    return s;
}

void setSlot(KeySettings& s, int i, const PixelF& key, const PixelF& replacement = {},
             bool useReplace = true) {
    s.slotColor[i] = key;
    s.slotReplaceColor[i] = replacement;
    s.slotUseColor[i] = true;
    s.slotUseReplace[i] = useReplace;
    if (s.numColors <= i) s.numColors = i + 1;
}

// Keys one pixel into a separate destination and in place (dst == src), which must agree.
template <class P>
P keyed(const KeySettings& s, const P& in) {
    const KeyPass pass = prepareKeyPass(s);
    P single{}, inPlace = in;
    keyPixel(pass, in, single);
    keyPixel(pass, inPlace, inPlace);
    EXPECT_EQ(std::memcmp(&single, &inPlace, sizeof(P)), 0) << "keyed in place differs";
    return single;
}

template <class P>
bool sameBytes(const P& a, const P& b) {
    return std::memcmp(&a, &b, sizeof(P)) == 0;
}

template <class P>
class KeyPassCases : public ::testing::Test {
protected:
    static constexpr int kDepth = PixelTraits<P>::kDepth;
    const P green = pixel<P>(1.0f, 0.2f, 0.8f, 0.3f);
    const P red = pixel<P>(1.0f, 0.9f, 0.1f, 0.1f);
};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;
TYPED_TEST_SUITE(KeyPassCases, Depths);

TYPED_TEST(KeyPassCases, NothingToTestLeavesColorAndClearsAlpha) {
    using P = TypeParam;
    const P in = this->green;
    P expected = in;
    expected.alpha = Channel<P>{0};

    const KeySettings zero{};
    EXPECT_TRUE(sameBytes(keyed(zero, in), expected)) << "all-zero record";

    KeySettings s = rgbSettings(this->kDepth);
    setSlot(s, 0, keyOf(in));
    s.slotUseColor[0] = false;
    EXPECT_TRUE(sameBytes(keyed(s, in), expected)) << "only slot disabled";

    s.slotUseColor[0] = true;
    s.numColors = 0;
    EXPECT_TRUE(sameBytes(keyed(s, in), expected)) << "slot beyond numColors";
}

TYPED_TEST(KeyPassCases, FirstEnabledMatchingSlotWins) {
    using P = TypeParam;
    const P in = this->green;
    const PixelF first{1, 1.0f, 0.0f, 0.0f}, second{1, 0.0f, 0.0f, 1.0f};
    KeySettings s = rgbSettings(this->kDepth);
    setSlot(s, 0, keyOf(this->red));   // does not match
    setSlot(s, 1, keyOf(in), first);   // matches
    setSlot(s, 2, keyOf(in), second);  // matches too, later
    P out = keyed(s, in);
    EXPECT_EQ(out.red, channel<P>(1.0f));
    EXPECT_EQ(out.blue, Channel<P>{0});
    EXPECT_EQ(out.alpha, in.alpha);

    s.slotUseColor[1] = false;  // the disabled slot is skipped, the next one matches
    out = keyed(s, in);
    EXPECT_EQ(out.red, Channel<P>{0});
    EXPECT_EQ(out.blue, channel<P>(1.0f));
}

TYPED_TEST(KeyPassCases, TwentyFifthSlotCountsOnlyWithTwentyFiveColors) {
    using P = TypeParam;
    const P in = this->green;
    KeySettings s = rgbSettings(this->kDepth);
    for (int i = 0; i < MAX_COLOR_SLOTS - 1; ++i) setSlot(s, i, keyOf(this->red));
    setSlot(s, MAX_COLOR_SLOTS - 1, keyOf(in));
    ASSERT_EQ(s.numColors, 25);
    EXPECT_EQ(keyed(s, in).alpha, in.alpha);
    s.numColors = 24;
    EXPECT_EQ(keyed(s, in).alpha, Channel<P>{0});
}

TYPED_TEST(KeyPassCases, ReplacementNeedsKeepEnableAndSlotSwitch) {
    using P = TypeParam;
    const P in = this->green;
    struct Row {
        bool keep, enable, slotUse, replaced;
    };
    const Row rows[] = {{true, true, true, true},
                        {false, true, true, false},
                        {true, false, true, false},
                        {true, true, false, false}};
    for (const Row& r : rows) {
        KeySettings s = rgbSettings(this->kDepth);
        s.colorKeep = r.keep;
        s.enableReplace = r.enable;
        setSlot(s, 0, keyOf(in), PixelF{0.25f, 1.0f, 0.0f, 1.0f}, r.slotUse);
        const P out = keyed(s, in);
        P expected = in;  // matched: alpha stays whatever happens to the colour
        if (r.replaced) {
            expected.red = channel<P>(1.0f);
            expected.green = Channel<P>{0};
            expected.blue = channel<P>(1.0f);
        }
        EXPECT_TRUE(sameBytes(out, expected)) << r.keep << r.enable << r.slotUse;
    }
}

TYPED_TEST(KeyPassCases, PremultipliedComparesTimesAlpha) {
    using P = TypeParam;
    // Alpha 0: the colour is compared as black; a match keeps alpha 0 and shows
    // only through the replacement colour.
    const P transparent = pixel<P>(0.0f, 0.7f, 0.2f, 0.9f);
    KeySettings s = rgbSettings(this->kDepth);
    setSlot(s, 0, PixelF{1, 0, 0, 0}, PixelF{1, 1.0f, 1.0f, 1.0f});
    s.premultiplied = true;
    P out = keyed(s, transparent);
    EXPECT_EQ(out.alpha, Channel<P>{0});
    EXPECT_EQ(out.red, channel<P>(1.0f)) << "matched black, replaced";
    s.premultiplied = false;
    out = keyed(s, transparent);
    EXPECT_EQ(out.red, transparent.red) << "not premultiplied: no match";

    // Half alpha: (0.8, 0.4, 0.2) premultiplied is (0.4, 0.2, 0.1). The key is not multiplied.
    const P half = pixel<P>(0.5f, 0.8f, 0.4f, 0.2f);
    KeySettings h = rgbSettings(this->kDepth);
    h.threshold1 = h.threshold2 = h.threshold3 = 0.01f;
    setSlot(h, 0, PixelF{1, 0.4f, 0.2f, 0.1f});
    h.premultiplied = true;
    EXPECT_EQ(keyed(h, half).alpha, half.alpha);
    h.premultiplied = false;
    EXPECT_EQ(keyed(h, half).alpha, Channel<P>{0});
}

TYPED_TEST(KeyPassCases, ReplacementChannelsAtEachDepth) {
    using P = TypeParam;
    const P in = this->green;
    KeySettings s = rgbSettings(this->kDepth);
    setSlot(s, 0, keyOf(in), PixelF{0.0f, 1.0f, 0.5f, 0.0f});
    const P out = keyed(s, in);
    EXPECT_EQ(out.red, PixelTraits<P>::kFull);
    const float half = std::is_same_v<P, Pixel8> ? 127.0f : (std::is_same_v<P, Pixel16> ? 16384.0f : 0.5f);
    EXPECT_EQ(static_cast<float>(out.green), half);
    EXPECT_EQ(out.blue, Channel<P>{0});
}

TEST(KeyPassReplacement, OutOfRangeValuesWrapOrStoreZero) {
    struct Row {
        float value;
        std::uint8_t at8;
        std::uint16_t at16;
    };
    const Row rows[] = {
        {1.0f, 255, 32768}, {0.5f, 127, 16384}, {0.0f, 0, 0},    {-0.0f, 0, 0},
        {-1.0f, 1, 32768},  {2.0f, 254, 0},     {0.003f, 0, 98}, {kNaN, 0, 0},
        {kInf, 0, 0},       {-kInf, 0, 0},      {1e30f, 0, 0},   {-1e30f, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(replacementChannel<Pixel8>(r.value), r.at8) << r.value;
        EXPECT_EQ(replacementChannel<Pixel16>(r.value), r.at16) << r.value;
        const float f = replacementChannel<PixelF>(r.value);
        EXPECT_EQ(std::memcmp(&f, &r.value, sizeof f), 0) << "float copied bit for bit";
    }
}

TYPED_TEST(KeyPassCases, GlobalThresholdNotAboveZeroCountsAsZero) {
    using P = TypeParam;
    const P in = this->green;
    P nearby = in;
    nearby.green = channel<P>(0.82f);  // a little off the key
    for (float threshold : {0.0f, -1.0f, kNaN, 0.5f}) {
        KeySettings s = rgbSettings(this->kDepth);
        s.perComponent = false;  // one global threshold
        s.threshold = threshold;
        setSlot(s, 0, keyOf(in));
        EXPECT_EQ(keyed(s, in).alpha, in.alpha) << threshold;
        const bool wide = threshold == 0.5f;
        EXPECT_EQ(keyed(s, nearby).alpha, wide ? in.alpha : Channel<P>{0}) << threshold;
    }
}

TYPED_TEST(KeyPassCases, UnknownColorSpaceKeysInRgb) {
    using P = TypeParam;
    for (int space : {0, 7, -3}) {
        KeySettings s = rgbSettings(this->kDepth);
        s.colorSpace = space;
        setSlot(s, 0, keyOf(this->green));
        EXPECT_EQ(prepareKeyPass(s).kernel, KeyKernel::RGB_BOX);
        EXPECT_EQ(keyed(s, this->green).alpha, this->green.alpha) << space;
        EXPECT_EQ(keyed(s, this->red).alpha, Channel<P>{0}) << space;
    }
}

TEST(KeyPassFloat, ChannelsOutsideUnitRangeAreNotClamped) {
    KeySettings s = rgbSettings(32);
    setSlot(s, 0, PixelF{1, 1.5f, -0.25f, 0.5f});
    EXPECT_EQ(keyed(s, PixelF{0.75f, 1.5f, -0.25f, 0.5f}).alpha, 0.75f);
    EXPECT_EQ(keyed(s, PixelF{0.75f, 1.0f, 0.0f, 0.5f}).alpha, 0.0f);
    // The same in HSV: V above 1 is compared as it is.
    s.colorSpace = COLOR_SPACE_HSV;
    setSlot(s, 0, PixelF{1, 2.0f, 1.0f, 1.0f});
    EXPECT_EQ(keyed(s, PixelF{1, 2.0f, 1.0f, 1.0f}).alpha, 1.0f);
    EXPECT_EQ(keyed(s, PixelF{1, 1.0f, 0.5f, 0.5f}).alpha, 0.0f);
}

TEST(KeyPassFloat, UnmatchedAlphaIsPositiveZero) {
    KeySettings s = rgbSettings(32);
    const PixelF out = keyed(s, PixelF{-0.5f, 0.1f, 0.2f, 0.3f});
    const float zero = 0.0f;
    EXPECT_EQ(std::memcmp(&out.alpha, &zero, sizeof zero), 0);
}

// A Lab colour with b exactly +0 and a < 0 has atan2 angle pi, hue angle 360,
// which the hue reduction must turn into 0: then a neighbour with b just below
// 0 (hue a hair above 0) is close to it, not 360 degrees away.
TEST(KeyPassFloat, Lab94HueOfExactly360WrapsToZero) {
    const float g = 0.6f;
    float b = 0.40724f;  // near where Y' equals Z' for red 0, so f(Y) == f(Z)
    for (int i = 0; i < 1000; ++i) {
        const float yp = 0.71516f * g + 0.072169f * b, zp = 0.119193f * g + 0.950227f * b;
        if (yp == zp) break;
        b = std::nextafter(b, yp > zp ? 1.0f : 0.0f);
    }
    const Color3 lab = rgbToLab(Color3{{0, g, b}});
    ASSERT_EQ(lab[2], 0.0f);
    ASSERT_LT(lab[1], 0.0f);
    PixelF neighbour{1, 0, g, b};
    for (int i = 0; i < 1000 && !(rgbToLab(Color3{{0, g, neighbour.blue}})[2] < 0.0f); ++i) {
        neighbour.blue = std::nextafter(neighbour.blue, 1.0f);
    }
    ASSERT_LT(rgbToLab(Color3{{0, g, neighbour.blue}})[2], 0.0f);
    ASSERT_LT(lab94Distance(lab, rgbToLab(Color3{{0, g, neighbour.blue}})), 1.0f);

    KeySettings s = rgbSettings(32);
    s.colorSpace = COLOR_SPACE_LAB94;
    s.perComponent = false;
    s.threshold = 0.01f;
    setSlot(s, 0, PixelF{1, 0, g, b});
    EXPECT_EQ(keyed(s, neighbour).alpha, 1.0f);
    setSlot(s, 0, neighbour);
    EXPECT_EQ(keyed(s, PixelF{1, 0, g, b}).alpha, 1.0f);
}

// The host may run the per-pixel callbacks on several threads at once with one
// KeyPass: every thread must get what one thread gets (run under TSan too).
TEST(KeyPassThreads, OnePassKeysRowsOnSeveralThreadsAtOnce) {
    KeySettings s = rgbSettings(8);
    s.colorSpace = COLOR_SPACE_LAB94;
    s.perComponent = false;
    s.threshold = 0.05f;
    s.enableReplace = true;
    setSlot(s, 0, PixelF{1, 0.2f, 0.7f, 0.3f}, PixelF{1, 1, 0, 1});
    setSlot(s, 1, PixelF{1, 0.25f, 0.65f, 0.2f});
    const KeyPass pass = prepareKeyPass(s);

    constexpr int kWidth = 257, kRows = 64;
    std::vector<Pixel8> src(static_cast<std::size_t>(kWidth) * kRows);
    Random random(11);
    for (Pixel8& p : src) {
        const auto v = static_cast<std::uint8_t>(random.below(40));
        p = Pixel8{255, static_cast<std::uint8_t>(45 + v), static_cast<std::uint8_t>(170 + v / 2),
                   static_cast<std::uint8_t>(60 + v)};
    }
    std::vector<Pixel8> serial(src.size()), pixels(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) keyPixel(pass, src[i], serial[i]);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int y = t; y < kRows; y += 4) {
                const std::size_t o = static_cast<std::size_t>(y) * kWidth;
                for (int x = 0; x < kWidth; ++x) keyPixel(pass, src[o + x], pixels[o + x]);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::memcmp(pixels.data(), serial.data(), serial.size() * sizeof(Pixel8)), 0);
}

// Sphere tests compare squared distances with a bound instead of taking a
// square root: the bound must be the last float whose square root still lies
// within the radius.
TEST(KeyPassSphere, SquaredBoundIsTight) {
    Random rnd(7);
    for (int k = 0; k < 2000; ++k) {
        KeySettings s = rgbSettings(8);
        s.perComponent = false;
        s.perColor = true;
        const float t = k < 3 ? std::array<float, 3>{0.0f, -0.1f, kNaN}[static_cast<std::size_t>(k)]
                              : rnd.uniform(0.0f, 2.0f) * (k % 2 ? 1.0f : 1e-3f);
        setSlot(s, 0, PixelF{1, 0.5f, 0.5f, 0.5f});
        s.slotThreshold[0] = t;
        const KeyPass pass = prepareKeyPass(s);
        ASSERT_EQ(pass.kernel, KeyKernel::RGB_SPHERE);
        const float radius = std::sqrt(3.0f) * (s.precisionTolerance + t);
        const float bound = pass.limit0[0];
        if (!(radius >= 0.0f)) {
            EXPECT_TRUE(std::isnan(bound)) << t;
            continue;
        }
        EXPECT_LE(std::sqrt(bound), radius) << t;
        EXPECT_GT(std::sqrt(std::nextafter(bound, kInf)), radius) << t;
    }
}

}  // namespace
}  // namespace doz
