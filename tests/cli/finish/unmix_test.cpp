#include "unmix.h"

#include <gtest/gtest.h>

#include "pixels_fixture.h"
#include "refine.h"

namespace {

using namespace finishtest;

const std::array<float, 3> kGreen{0.0f, 0.694f, 0.251f};

// Pixels mixed from a foreground and the green screen in double, as a
// camera mixes them: C = a·F + (1 − a)·K.
Rgba mixed(double a, double r, double g, double b) {
    return {a, a * r + (1 - a) * kGreen[0], a * g + (1 - a) * kGreen[1], a * b + (1 - a) * kGreen[2]};
}

template <class P>
class Unmix : public ::testing::Test {};
using Depths = ::testing::Types<doz::Pixel8, doz::Pixel16, doz::PixelF>;
TYPED_TEST_SUITE(Unmix, Depths);

TYPED_TEST(Unmix, AgreesWithThePlainSubtractionClampedToAlpha) {
    using P = TypeParam;
    // Mixed edges, a pixel greener than the screen allows (clamped to 0),
    // one brighter than alpha allows (clamped to alpha), opaque and empty.
    const std::vector<Rgba> pixels = {mixed(0.5, 0.9, 0.9, 0.9), mixed(0.25, 0.6, 0.3, 0.2),
                                      {0.5, 0.0, 0.9, 0.0},      {0.2, 0.9, 0.9, 0.9},
                                      {1, 0.3, 0.8, 0.2},        {0, 0.4, 0.5, 0.6}};
    TestImage<P> image(3, 2, pixels);
    const TestImage<P> before = image;
    dozkey::finish::unmixScreen(image.host(), kGreen);
    for (int i = 0; i < 6; ++i) {
        const Rgba c = before.unitAt(i % 3, i / 3);
        const Rgba got = image.unitAt(i % 3, i / 3);
        SCOPED_TRACE(testing::Message() << "pixel " << i);
        EXPECT_EQ(got.a, c.a);
        const double in[3] = {c.r, c.g, c.b}, out[3] = {got.r, got.g, got.b};
        for (int k = 0; k < 3; ++k) {
            double want = 0;
            if (c.a > 0) want = std::clamp(in[k] - (1 - c.a) * kGreen[std::size_t(k)], 0.0, c.a) / c.a;
            // A unit of the stored colour, divided by alpha, is the error to allow.
            EXPECT_NEAR(out[k], want, tolerance<P>() / std::max(c.a, 0.01) + 1e-6);
        }
    }
    EXPECT_TRUE(image.paddingIntact());
}

TYPED_TEST(Unmix, OpaquePixelsKeepEveryBit) {
    using P = TypeParam;
    TestImage<P> image(2, 2, {{1, 0.1, 0.9, 0.2}, {1, 0.0, 0.694, 0.251}, {1, 1, 1, 1}, {1, 0, 0, 0}});
    const TestImage<P> before = image;
    dozkey::finish::unmixScreen(image.view(), kGreen);
    EXPECT_EQ(std::memcmp(image.storage.data(), before.storage.data(), image.storage.size() * sizeof(P)), 0);
}

TEST(Unmix, GivesBackTheForegroundThatWasMixed) {
    TestImage<doz::PixelF> image(
        1, 3, {mixed(0.3, 0.9, 0.85, 0.8), mixed(0.7, 0.2, 0.4, 0.1), mixed(0.05, 1, 1, 1)});
    dozkey::finish::unmixScreen(image.view(), kGreen);
    const Rgba want[3] = {{0.3, 0.9, 0.85, 0.8}, {0.7, 0.2, 0.4, 0.1}, {0.05, 1, 1, 1}};
    for (int y = 0; y < 3; ++y) {
        const Rgba got = image.unitAt(0, y);
        EXPECT_NEAR(got.r, want[y].r, 1e-4);
        EXPECT_NEAR(got.g, want[y].g, 1e-4);
        EXPECT_NEAR(got.b, want[y].b, 1e-4);
    }
}

// A clean plate gives each pixel its own screen: unmixing and refining
// against it equal doing so pixel by pixel with that pixel's colour, and a
// plate sampled at half resolution takes the frame pixel under each centre.
TEST(CleanPlate, EachPixelAgainstItsOwnScreen) {
    const std::array<float, 3> screens[3] = {{0.0f, 0.5f, 0.2f}, {0.1f, 0.9f, 0.3f}, {0.05f, 0.7f, 0.25f}};
    std::vector<Rgba> pixels;
    for (const auto& k : screens)
        pixels.push_back({0.4, 0.4 * 0.8 + 0.6 * k[0], 0.4 * 0.8 + 0.6 * k[1], 0.4 * 0.8 + 0.6 * k[2]});
    dozkey::finish::ScreenColors plate;
    plate.width = 3;
    for (const auto& k : screens) plate.rgb.insert(plate.rgb.end(), k.begin(), k.end());
    TestImage<doz::PixelF> together(3, 1, pixels), refined(3, 1, pixels);
    dozkey::finish::unmixScreen(together.view(), plate);
    dozkey::finish::refineEdges(refined.view(), plate, 1);
    for (int x = 0; x < 3; ++x) {
        TestImage<doz::PixelF> alone(1, 1, {pixels[std::size_t(x)]});
        dozkey::finish::unmixScreen(alone.view(), screens[x]);
        EXPECT_EQ(std::memcmp(&together.at(x, 0), &alone.at(0, 0), sizeof(doz::PixelF)), 0) << x;
        EXPECT_NEAR(together.unitAt(x, 0).r, 0.8, 1e-5) << x;  // the foreground, whatever the screen
        EXPECT_NEAR(refined.unitAt(x, 0).a, (0.4 - 0.03) / 0.97, 1e-5) << x;
    }
    const dozkey::finish::PlateImage image{
        1, 0, 4, 2, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7}};
    const dozkey::finish::ScreenColors half = dozkey::finish::plateColors(image, {0, 0, 3, 1, 2}, {9, 9, 9});
    EXPECT_EQ(half.at(0, 0)[0], 4.0f);  // frame pixel (1, 1): image pixel (0, 1)
    EXPECT_EQ(half.at(1, 0)[0], 6.0f);  // frame pixel (3, 1): image pixel (2, 1)
    EXPECT_EQ(half.at(2, 0)[0], 9.0f);  // frame pixel (5, 1): beyond the plate
}

TEST(RefineEdges, TheBandReachesFourPixelsBeyondTheKeysEdge) {
    // A row keyed out but for pixel 0; every pixel mixed at 0.5 from grey:
    // those within 4 pixels of pixel 0 are refined, the rest stay 0.
    std::vector<Rgba> row(9, mixed(0.5, 0.5, 0.5, 0.5));
    for (Rgba& p : row) p.a = 0;
    row[0].a = 0.25;
    TestImage<doz::PixelF> image(9, 1, row);
    dozkey::finish::refineEdges(image.view(), kGreen);
    for (int x = 0; x < 9; ++x)
        EXPECT_NEAR(image.unitAt(x, 0).a, x <= 4 ? (0.5 - 0.03) / 0.97 : 0.0, 1e-5) << x;
    // And down the columns, diagonals included.
    TestImage<doz::PixelF> square(3, 7, std::vector<Rgba>(21, {0, 0.5, 0.5, 0.5}));
    square.storage[0].alpha = 0.5f;  // pixel (0, 0)
    dozkey::finish::refineEdges(square.view(), kGreen);
    EXPECT_GT(square.unitAt(2, 4).a, 0.9);
    EXPECT_EQ(square.unitAt(2, 5).a, 0.0);
}

TEST(RefineEdges, FindsTheAlphaOfNeutralForegroundsInTheEdgeBandOnly) {
    // The key's alpha is wrong (0.5) at edges mixed at 0.2 and 0.8 from grey
    // and white fur; 1 and 0 stand; a screen with no excess leaves all.
    std::vector<Rgba> pixels = {
        mixed(0.2, 0.9, 0.9, 0.9), mixed(0.8, 0.4, 0.4, 0.4), mixed(1, 0.5, 0.5, 0.5), {1, 0.1, 0.6, 0.1}};
    pixels[0].a = pixels[1].a = 0.5;
    TestImage<doz::PixelF> image(4, 1, pixels);
    dozkey::finish::refineEdges(image.view(), kGreen);
    // Above the screen's grain of 3%: (alpha - 0.03) / 0.97.
    EXPECT_NEAR(image.unitAt(0, 0).a, (0.2 - 0.03) / 0.97, 1e-5);
    EXPECT_NEAR(image.unitAt(1, 0).a, (0.8 - 0.03) / 0.97, 1e-5);
    EXPECT_EQ(image.unitAt(3, 0).a, 1.0);  // opaque: the subject, whatever its colour

    TestImage<doz::Pixel8> grey(4, 1, pixels);
    const TestImage<doz::Pixel8> before = grey;
    dozkey::finish::refineEdges(grey.view(), {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(std::memcmp(grey.storage.data(), before.storage.data(), grey.storage.size() * 4), 0);
}

}  // namespace
