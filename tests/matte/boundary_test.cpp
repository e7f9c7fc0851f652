// extractBoundary on drawn mattes, at every depth.
#include "matte/boundary.h"

#include <gtest/gtest.h>

#include "matte/matte_test_image.h"

namespace doz::test {
namespace {

struct BoundaryCase {
    const char* name;
    std::vector<std::string> matte;     // see alphaOf()
    std::vector<std::string> boundary;  // 'B' boundary pixel (alpha 0), '.' anything else (full)
};

const BoundaryCase kBoundaryCases[] = {
    {"only a diagonal neighbour is transparent", {"###", "###", "##."}, {"...", ".BB", ".B."}},
    {"the image border makes no boundary", {"####", "####", "####"}, {"....", "....", "...."}},
    {"fully transparent", {"...", "..."}, {"...", "..."}},
    {"hole in the middle",
     {"#####", "#####", "##.##", "#####", "#####"},
     {".....", ".BBB.", ".B.B.", ".BBB.", "....."}},
    {"hole in a corner", {".###", "####", "####"}, {".B..", "BB..", "...."}},
    {"lone opaque pixel", {"...", ".h.", "..."}, {"...", ".B.", "..."}},
    {"one pixel", {"#"}, {"."}},
    {"one row", {"##.##h"}, {".B.B.."}},
    {"one column", {"#", "#", ".", "#"}, {".", "B", ".", "B"}},
    {"-0.0 is transparent, NaN is opaque", {"nnn", "nzn", "###"}, {"BBB", "B.B", "BBB"}},
    {"empty image", {}, {}},
};

template <class P>
class ExtractBoundary : public ::testing::Test {};
TYPED_TEST_SUITE(ExtractBoundary, Depths, DepthName);

TYPED_TEST(ExtractBoundary, MarksOpaquePixelsWithATransparentNeighbour) {
    using P = TypeParam;
    for (const BoundaryCase& c : kBoundaryCases) {
        SCOPED_TRACE(c.name);
        const TestImage<P> matte = drawMatte<P>(c.matte);
        // Garbage alpha and a recognisable colour: every alpha must be written, no colour touched.
        const P garbage{fraction<P>(0.1), fraction<P>(0.2), fraction<P>(0.3), fraction<P>(0.4)};
        TestImage<P> boundary(matte.width(), matte.height(), garbage);

        extractBoundary<P>(matte.cview(), boundary.view());

        for (int y = 0; y < matte.height(); ++y) {
            for (int x = 0; x < matte.width(); ++x) {
                SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
                const P& b = boundary.at(x, y);
                const char want = c.boundary[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                EXPECT_EQ(b.alpha, want == 'B' ? ChannelOf<P>{0} : PixelTraits<P>::kFull);
                EXPECT_TRUE(b.red == garbage.red && b.green == garbage.green && b.blue == garbage.blue);
            }
        }
        EXPECT_TRUE(boundary.outsideIntact());
    }
}

// A boundary image smaller than the matte receives only its own pixels; the neighbour test still
// sees the whole matte.
TYPED_TEST(ExtractBoundary, WritesOnlyWhereTheBoundaryImageHasPixels) {
    using P = TypeParam;
    const TestImage<P> matte = drawMatte<P>({"#.##", "####", "####"});
    TestImage<P> boundary(3, 2);
    extractBoundary<P>(matte.cview(), boundary.view());
    const ChannelOf<P> full = PixelTraits<P>::kFull;
    const ChannelOf<P> expected[2][3] = {{0, full, 0}, {0, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(boundary.at(x, y).alpha, expected[y][x]) << x << "," << y;
    EXPECT_TRUE(boundary.outsideIntact());
}

// The 16-bit full value is 32768, not the 65535 a 16-bit word could hold.
TEST(ExtractBoundary16, NonBoundaryAlphaIs32768) {
    const TestImage<Pixel16> matte = drawMatte<Pixel16>({"##", "#."});
    TestImage<Pixel16> boundary(2, 2);
    extractBoundary<Pixel16>(matte.cview(), boundary.view());
    EXPECT_EQ(boundary.at(0, 0).alpha, 0);
    EXPECT_EQ(boundary.at(1, 1).alpha, 32768);
}

}  // namespace
}  // namespace doz::test
