#include "mattes.h"

#include <gtest/gtest.h>

#include "finish.h"
#include "pixels_fixture.h"

namespace {

using dozkey::finish::Coverage;
using dozkey::finish::OutputGrid;
using dozkey::finish::Point;
using namespace finishtest;

// Whether (x, y) lies inside `polygon` by the even-odd rule, written
// plainly: a ray to the right crosses its edges an odd number of times.
bool inside(const std::vector<Point>& polygon, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// The coverage of one output pixel from 4 x 4 samples at their centres.
double referenceCoverage(const std::vector<Point>& polygon, const OutputGrid& g, int i, int j) {
    int n = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            n += inside(polygon, g.left + i * g.scale + (sx + 0.5) * g.scale / 4.0,
                        g.top + j * g.scale + (sy + 0.5) * g.scale / 4.0);
    return n / 16.0;
}

TEST(PolygonCoverage, AgreesWithThePlainPointInPolygonTest) {
    const std::vector<std::vector<Point>> polygons = {
        {{2, 2}, {9, 2}, {9, 7}, {2, 7}},                      // whole pixels
        {{1.5, 0.25}, {10.2, 3.7}, {4.1, 9.9}},                // slanted edges
        {{0, 0}, {12, 10}, {12, 0}, {0, 10}},                  // crossing itself: a bow tie
        {{-5, -5}, {30, -5}, {30, 30}, {-5, 30}},              // beyond the frame
        {{3, 3}, {8, 3}, {8, 8}, {5.5, 4.5}, {3, 8}},          // concave
        {{2.5, 2.125}, {9, 2.125}, {9, 7.125}, {2.5, 7.125}},  // edges on rows of samples
    };
    const OutputGrid grids[] = {{0, 0, 12, 10, 1}, {3, 2, 5, 4, 1}, {0, 0, 6, 5, 2}, {1, 1, 3, 3, 3}};
    for (std::size_t p = 0; p < polygons.size(); ++p)
        for (const OutputGrid& g : grids) {
            const Coverage c = dozkey::finish::polygonCoverage(polygons[p], g);
            ASSERT_EQ(c.values.size(), std::size_t(g.width * g.height));
            for (int j = 0; j < g.height; ++j)
                for (int i = 0; i < g.width; ++i)
                    EXPECT_EQ(c.at(i, j), float(referenceCoverage(polygons[p], g, i, j)))
                        << "polygon " << p << " grid at " << g.left << "," << g.top << " scale " << g.scale
                        << " pixel " << i << "," << j;
        }
    // Whole pixels come out exactly 1 and 0, and an edge through a pixel's middle 1/2.
    const Coverage square =
        dozkey::finish::polygonCoverage({{2, 2}, {5.5, 2}, {5.5, 4}, {2, 4}}, {0, 0, 7, 5, 1});
    EXPECT_EQ(square.at(2, 2), 1.0f);
    EXPECT_EQ(square.at(5, 3), 0.5f);
    EXPECT_EQ(square.at(1, 1), 0.0f);
}

TEST(PolygonText, TakesAtSignedCornersAndRefusesTheRest) {
    const auto ok = dozkey::finish::parsePolygon("@10,20 @30.5,20@ 30,40");
    EXPECT_FALSE(ok.has_value());  // a space between '@' and its corner
    const auto good = dozkey::finish::parsePolygon(" @10,20 @30.5,20@30,-4 ");
    ASSERT_TRUE(good.has_value());
    ASSERT_EQ(good->size(), 3u);
    EXPECT_EQ((*good)[1].x, 30.5);
    EXPECT_EQ((*good)[2].y, -4);
    for (const char* bad : {"", "@1,2 @3,4", "10,20 30,40 50,60", "@1,2 @3,4 @5", "@1,2 @3,4 @5,x",
                            "@1;2 @3,4 @5,6", "@nan,1 @2,3 @4,5"})
        EXPECT_FALSE(dozkey::finish::parsePolygon(bad).has_value()) << bad;
}

TEST(ImageCoverage, SamplesTheFramePixelUnderEachOutputPixelsCentre) {
    // A 4 x 3 matte placed at (1, 1) in the frame; the frame outside it is 0.
    dozkey::finish::MatteImage matte{1, 1, 4, 3, {}};
    for (int i = 0; i < 12; ++i) matte.values.push_back(float(i + 1) / 12);
    const Coverage full = dozkey::finish::imageCoverage(matte, {0, 0, 6, 5, 1});
    EXPECT_EQ(full.at(0, 0), 0.0f);
    EXPECT_EQ(full.at(1, 1), matte.values[0]);
    EXPECT_EQ(full.at(4, 3), matte.values[11]);
    EXPECT_EQ(full.at(5, 3), 0.0f);
    // At half resolution output pixel (1, 1) covers frame pixels 2..3: its
    // centre is frame pixel (3, 3), matte pixel (2, 2).
    const Coverage half = dozkey::finish::imageCoverage(matte, {0, 0, 3, 3, 2});
    EXPECT_EQ(half.at(1, 1), matte.values[2 * 4 + 2]);
}

template <class P>
class Mattes : public ::testing::Test {};
using Depths = ::testing::Types<doz::Pixel8, doz::Pixel16, doz::PixelF>;
TYPED_TEST_SUITE(Mattes, Depths);

TYPED_TEST(Mattes, GarbageScalesAlphaAndHoldoutPutsTheOriginalOverOpaque) {
    using P = TypeParam;
    const std::vector<Rgba> keyed = {
        {0.8, 0.2, 0.4, 0.6}, {0.5, 1, 0, 0}, {0, 0.1, 0.7, 0.2}, {1, 0.3, 0.3, 0.3}};
    const std::vector<Rgba> source = {
        {1, 0.9, 0.1, 0.1}, {1, 0.0, 0.6, 0.2}, {1, 0.1, 0.7, 0.2}, {1, 0.5, 0.5, 0.5}};
    const Coverage cover{4, 1, {0.0f, 0.5f, 1.0f, 0.25f}};

    TestImage<P> garbage(4, 1, keyed);
    dozkey::finish::applyGarbage(garbage.host(), cover);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(garbage.unitAt(i, 0).a, keyed[std::size_t(i)].a * cover.values[std::size_t(i)],
                    tolerance<P>());
        EXPECT_EQ(garbage.unitAt(i, 0).r, TestImage<P>(4, 1, keyed).unitAt(i, 0).r);  // colour untouched
    }

    TestImage<P> held(4, 1, keyed);
    TestImage<P> original(4, 1, source);
    dozkey::finish::applyHoldout(held.host(), original.host(), cover);
    for (int i = 0; i < 4; ++i) {
        const double h = cover.values[std::size_t(i)];
        const Rgba k = TestImage<P>(4, 1, keyed).unitAt(i, 0), s = original.unitAt(i, 0),
                   got = held.unitAt(i, 0);
        const double alpha = h + (1 - h) * k.a;
        SCOPED_TRACE(testing::Message() << "pixel " << i);
        EXPECT_NEAR(got.a, alpha, tolerance<P>());
        if (alpha == 0) continue;
        EXPECT_NEAR(got.r, (h * s.r + (1 - h) * k.a * k.r) / alpha, tolerance<P>() * 2);
        EXPECT_NEAR(got.g, (h * s.g + (1 - h) * k.a * k.g) / alpha, tolerance<P>() * 2);
    }
    EXPECT_TRUE(held.paddingIntact());
}

TEST(FinishFrame, HoldoutKeepsTheSourceAsTheStagesFoundIt) {
    // Unmixing and spill removal act on the keyed pixels; inside a holdout
    // the colour is the one the effect handed over, opaque.
    const std::vector<Rgba> pixels = {{0.5, 0.4, 0.8, 0.3}, {0.5, 0.4, 0.8, 0.3}};
    TestImage<doz::Pixel8> image(2, 1, pixels);
    const TestImage<doz::Pixel8> before = image;
    dozkey::finish::FrameStages stages;
    stages.unmix = std::array<float, 3>{0.0f, 0.694f, 0.251f};
    stages.spill = dozkey::finish::SpillSettings{};
    stages.holdout = Coverage{2, 1, {1.0f, 0.0f}};
    dozkey::finish::finishFrame(image.host(), stages);
    EXPECT_EQ(image.at(0, 0).red, before.at(0, 0).red);
    EXPECT_EQ(image.at(0, 0).green, before.at(0, 0).green);
    EXPECT_EQ(image.at(0, 0).alpha, 255);
    EXPECT_NE(image.at(1, 0).green, before.at(1, 0).green);  // finished
    EXPECT_EQ(image.at(1, 0).alpha, before.at(1, 0).alpha);
}

}  // namespace
