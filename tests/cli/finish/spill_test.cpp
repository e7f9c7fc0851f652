/*
 * Runs removeSpill over a 4 x 2 image at three pixel depths and compares each result with the same
 * formula worked out plainly in double. The typed tests copy the image, change it in place, then
 * read both through unitAt, so the reference starts from stored values and input rounding does not
 * count as error. Further tests hold the stage to two identities on one float pixel and pin how
 * the screen channel is picked and which limits fit it.
 */
#include "spill.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pixels_fixture.h"

namespace {

using dozkey::finish::SpillLimit;
using dozkey::finish::SpillSettings;
using namespace finishtest;

// Pixels around a green screen: spill-free, greenish fur, pure screen
// (alpha 0), yellow, white, a blue-leaning one, black, and colour with full spill.
const std::vector<Rgba> kPixels = {
    {1, 0.80, 0.70, 0.60}, {1, 0.85, 0.95, 0.80}, {0, 0.0, 0.694, 0.251}, {1, 0.9, 0.9, 0.1},
    {1, 1.0, 1.0, 1.0},    {0.5, 0.2, 0.5, 0.7},  {1, 0.0, 0.0, 0.0},     {0.3, 0.1, 0.9, 0.3},
};

// The stage written plainly: the screen channel's excess over the limit,
// taken out by `strength`, its luminance given back to every channel.
Rgba reference(const Rgba& p, const SpillSettings& s) {
    if (p.a == 0) return p;  // its colour shows nowhere: left alone
    double c[3] = {p.r, p.g, p.b};
    // Equal maxima give the lowest index, as max_element keeps the first; {0, 0.694, 0.251} gives
    // 1, green.
    const int screen = int(std::max_element(s.screen.begin(), s.screen.end()) - s.screen.begin());
    const int o1 = screen == 0 ? 1 : 0, o2 = screen == 2 ? 1 : 2;
    double limit = 0;
    switch (s.limit) {
        case SpillLimit::Average: limit = (c[o1] + c[o2]) / 2; break;
        case SpillLimit::Max: limit = std::max(c[o1], c[o2]); break;
        case SpillLimit::Red: limit = c[0]; break;
        case SpillLimit::Green: limit = c[1]; break;
        case SpillLimit::Blue: limit = c[2]; break;
    }
    // Pixel {0.85, 0.95, 0.80} with a green screen, Average and strength 1: the limit is 0.825, so
    // 0.125 is taken. A channel at or below its limit loses nothing.
    const double taken = c[screen] > limit ? s.strength * (c[screen] - limit) : 0;
    const double luma[3] = {0.2126, 0.7152, 0.0722};
    c[screen] -= taken;
    // The weights add up to 1, so adding weight times taken to all three channels gives back
    // exactly the luminance removed. In that example each gains 0.7152 x 0.125 = 0.0894, and green
    // ends at 0.9144.
    if (s.restoreLuminance)
        for (double& v : c) v += luma[screen] * taken;
    return {p.a, c[0], c[1], c[2]};
}

template <class P>
class Spill : public ::testing::Test {};
using Depths = ::testing::Types<doz::Pixel8, doz::Pixel16, doz::PixelF>;
TYPED_TEST_SUITE(Spill, Depths);

TYPED_TEST(Spill, EveryLimitAndStrengthAgreesWithThePlainReference) {
    using P = TypeParam;
    const std::array<float, 3> green{0.0f, 0.694f, 0.251f}, blue{0.1f, 0.2f, 0.8f};
    struct Case {
        SpillLimit limit;
        float strength;
        bool luminance;
        std::array<float, 3> screen;
    };
    const Case cases[] = {
        {SpillLimit::Average, 1, true, green}, {SpillLimit::Average, 1, false, green},
        {SpillLimit::Max, 1, true, green},     {SpillLimit::Max, 0.5f, true, green},
        {SpillLimit::Red, 1, true, green},     {SpillLimit::Blue, 0.25f, false, green},
        {SpillLimit::Average, 1, true, blue},  {SpillLimit::Green, 1, true, blue},
    };
    for (const Case& c : cases) {
        const SpillSettings s{c.limit, c.strength, c.luminance, c.screen};
        TestImage<P> image(4, 2, kPixels);
        const TestImage<P> before = image;
        dozkey::finish::removeSpill(image.host(), s);
        for (int i = 0; i < 8; ++i) {
            const Rgba want = reference(before.unitAt(i % 4, i / 4), s);
            const Rgba got = image.unitAt(i % 4, i / 4);
            // Giving luminance back can pass 1: yellow {0.9, 0.9, 0.1} under Average loses 0.4 of
            // green and its red rises to 1.186. Integer depths stop at 1, while float must keep
            // the overshoot.
            const auto expected = [&](double v) {
                return std::is_same_v<P, doz::PixelF> ? v : std::clamp(v, 0.0, 1.0);
            };
            SCOPED_TRACE(testing::Message()
                         << "limit " << int(c.limit) << " strength " << c.strength << " pixel " << i);
            EXPECT_EQ(got.a, want.a);
            EXPECT_NEAR(got.r, expected(want.r), tolerance<P>());
            EXPECT_NEAR(got.g, expected(want.g), tolerance<P>());
            EXPECT_NEAR(got.b, expected(want.b), tolerance<P>());
        }
        EXPECT_TRUE(image.paddingIntact());
    }
}

TYPED_TEST(Spill, StrengthZeroAndSpillFreePixelsKeepEveryBit) {
    using P = TypeParam;
    TestImage<P> image(4, 2, kPixels);
    const TestImage<P> before = image;
    // Strength 0 makes the taken amount 0, so the luminance step adds nothing either. The
    // comparison covers the whole buffer, padding included.
    dozkey::finish::removeSpill(image.view(), SpillSettings{SpillLimit::Max, 0, true, {0, 0.694f, 0.251f}});
    EXPECT_EQ(std::memcmp(image.storage.data(), before.storage.data(), image.storage.size() * sizeof(P)), 0);
    // The first pixel has no excess of green under any limit: untouched.
    dozkey::finish::removeSpill(image.view(), SpillSettings{SpillLimit::Red, 1, true, {0, 0.694f, 0.251f}});
    // Red 0.80 is the limit here, above green's 0.70.
    EXPECT_EQ(std::memcmp(&image.at(0, 0), &before.at(0, 0), sizeof(P)), 0);
}

TEST(SpillLuminance, RestoringKeepsTheLuminanceOfWhiteFurWithAGreenCast) {
    // Limiting alone darkens: the luminance taken out is given back.
    TestImage<doz::PixelF> image(1, 1, {{1, 0.85, 0.95, 0.80}});
    dozkey::finish::removeSpill(image.view(),
                                SpillSettings{SpillLimit::Average, 1, true, {0, 0.694f, 0.251f}});
    const Rgba p = image.unitAt(0, 0);
    EXPECT_NEAR(0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b, 0.2126 * 0.85 + 0.7152 * 0.95 + 0.0722 * 0.80,
                1e-6);
    // Limiting sets green to the mean of red and blue, and an equal lift on all three keeps it
    // there.
    EXPECT_NEAR(p.g, (p.r + p.b) / 2, 1e-6);  // and the cast is gone
}

TEST(SpillScreen, TheScreenChannelIsTheLargestAndASingleLimitMustBeAnother) {
    using dozkey::finish::limitFits;
    using dozkey::finish::screenChannel;
    EXPECT_EQ(screenChannel({0, 0.694f, 0.251f}), 1);
    EXPECT_EQ(screenChannel({0.1f, 0.2f, 0.8f}), 2);
    EXPECT_EQ(screenChannel({0.5f, 0.5f, 0.5f}), 0);
    // A limit taken from the screen channel itself would equal the value it limits, so nothing
    // could be taken.
    EXPECT_FALSE(limitFits(SpillLimit::Green, {0, 0.694f, 0.251f}));
    EXPECT_TRUE(limitFits(SpillLimit::Red, {0, 0.694f, 0.251f}));
    EXPECT_FALSE(limitFits(SpillLimit::Blue, {0.1f, 0.2f, 0.8f}));
    EXPECT_TRUE(limitFits(SpillLimit::Max, {0.1f, 0.2f, 0.8f}));
}

}  // namespace
