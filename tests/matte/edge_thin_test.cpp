// growMatte and shrinkMatte against morphology computed another way.
//
// With a chessboard distance to the boundary, growing by N must equal a chessboard dilation by N
// (a transparent pixel comes back when an opaque pixel lies within N steps), and shrinking by N
// an erosion by N in which positions outside the image count as opaque (an opaque pixel is
// cleared when a transparent pixel of the image lies within N steps). The oracle below checks
// those neighbourhoods directly and never looks at the distance field.
#include "matte/edge_thin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "matte/matte_test_image.h"

namespace doz::test {
namespace {

const std::vector<std::string> kBlob = {
    "####......",  //
    "###.......",  //
    "##....hh..",  //
    "#.....##..",  //
    "..........",  //
    "...#......",  //
    "......####",  //
    "......####",  //
};

template <class P>
bool anyWithin(const TestImage<P>& m, int x, int y, int radius, bool opaque) {
    for (int ny = y - radius; ny <= y + radius; ++ny)
        for (int nx = x - radius; nx <= x + radius; ++nx)
            if (nx >= 0 && ny >= 0 && nx < m.width() && ny < m.height() && isOpaque(m, nx, ny) == opaque)
                return true;
    return false;
}

// A source whose every pixel differs from its neighbours and from the matte, with alphas below
// full. At 16 bits some channels hold the full value 32768; at float, the colour carries a NaN
// with a payload and a negative zero, which a copy must keep bit for bit.
template <class P>
TestImage<P> makeSource(int width, int height) {
    TestImage<P> s(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = x + y * width;
            P& p = s.at(x, y);
            p.alpha = fraction<P>((i % 7 + 1) / 8.0);
            p.red = fraction<P>((i % 5) / 4.0);
            p.green = fraction<P>((i % 3) / 2.0);
            p.blue = fraction<P>((i % 11) / 10.0);
            if constexpr (kIsFloat<P>) {
                const std::uint32_t signallingNan = 0x7fa00001u;
                std::memcpy(&p.red, &signallingNan, sizeof(float));
                p.green = -0.0f;
            }
        }
    }
    return s;
}

template <class P>
class EdgeThin : public ::testing::Test {};
TYPED_TEST_SUITE(EdgeThin, Depths, DepthName);

TYPED_TEST(EdgeThin, RingsMatchChessboardDilationAndErosion) {
    using P = TypeParam;
    const TestImage<P> original = drawMatte<P>(kBlob);
    const TestImage<P> source = makeSource<P>(original.width(), original.height());
    const TestImage<PixelF> distance = boxDistance(original);

    for (int amount : {1, 2, 3, -1, -2, -3}) {
        SCOPED_TRACE(testing::Message() << "amount " << amount);
        TestImage<P> matte = original;
        if (amount > 0)
            growMatte<P>(source.cview(), matte.view(), distance.cview(), static_cast<float>(amount));
        else
            shrinkMatte<P>(matte.view(), distance.cview(), static_cast<float>(-amount));

        int changed = 0;
        for (int y = 0; y < matte.height(); ++y) {
            for (int x = 0; x < matte.width(); ++x) {
                SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
                const P& got = matte.at(x, y);
                P want = original.at(x, y);
                if (amount > 0 && !isOpaque(original, x, y) && anyWithin(original, x, y, amount, true)) {
                    want = source.at(x, y);  // the whole source pixel, its alpha included
                    ++changed;
                }
                if (amount < 0 && isOpaque(original, x, y) && anyWithin(original, x, y, -amount, false)) {
                    want.alpha = ChannelOf<P>{0};  // colour stays
                    ++changed;
                }
                EXPECT_TRUE(sameBits(got, want)) << describe(got) << " != " << describe(want);
            }
        }
        EXPECT_GT(changed, 0);
        EXPECT_TRUE(matte.outsideIntact());
    }
}

// A distance the comparison cannot order (NaN) never grows or shrinks a pixel, nor does a zero
// shrink amount or a fully opaque matte (no boundary, every distance far).
TYPED_TEST(EdgeThin, LeavesPixelsTheComparisonDoesNotSelect) {
    using P = TypeParam;
    const TestImage<P> original = drawMatte<P>(kBlob);
    const TestImage<P> source = makeSource<P>(original.width(), original.height());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TestImage<PixelF> nanField(original.width(), original.height(), PixelF{nan, nan, nan, nan});

    auto unchanged = [&](const TestImage<P>& m, const TestImage<P>& before) {
        for (int y = 0; y < m.height(); ++y)
            for (int x = 0; x < m.width(); ++x)
                if (!sameBits(m.at(x, y), before.at(x, y))) return false;
        return true;
    };
    TestImage<P> matte = original;
    growMatte<P>(source.cview(), matte.view(), nanField.cview(), 4000.0f);
    EXPECT_TRUE(unchanged(matte, original)) << "grow over NaN distances";
    shrinkMatte<P>(matte.view(), nanField.cview(), 4000.0f);
    EXPECT_TRUE(unchanged(matte, original)) << "shrink over NaN distances";
    shrinkMatte<P>(matte.view(), boxDistance(original).cview(), 0.0f);
    EXPECT_TRUE(unchanged(matte, original)) << "shrink by 0";

    const TestImage<P> solid = drawMatte<P>({"####", "####"});
    TestImage<P> solidCopy = solid;
    shrinkMatte<P>(solidCopy.view(), boxDistance(solid).cview(), 3.0f);
    EXPECT_TRUE(unchanged(solidCopy, solid)) << "shrink of a matte without boundary";
}

// Grow and shrink reach the source and the distance field only where those have a pixel.
TYPED_TEST(EdgeThin, SkipsPositionsMissingFromSourceOrDistance) {
    using P = TypeParam;
    // One opaque column on the left; everything to its right is within 3 steps.
    const TestImage<P> original = drawMatte<P>({"#...", "#...", "#..."});
    const TestImage<PixelF> fullField = boxDistance(original);

    // Source one column narrower: the last column has no source pixel and stays transparent.
    TestImage<P> matte = original;
    const TestImage<P> narrowSource = makeSource<P>(3, 3);
    growMatte<P>(narrowSource.cview(), matte.view(), fullField.cview(), 3.0f);
    for (int y = 0; y < 3; ++y) {
        EXPECT_TRUE(sameBits(matte.at(2, y), narrowSource.at(2, y)));
        EXPECT_TRUE(sameBits(matte.at(3, y), original.at(3, y)));
    }

    // Distance field one row shorter: the last row is neither grown nor shrunk.
    TestImage<PixelF> shortField(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) shortField.at(x, y) = fullField.at(x, y);
    const TestImage<P> source = makeSource<P>(4, 3);
    matte = original;
    growMatte<P>(source.cview(), matte.view(), shortField.cview(), 3.0f);
    EXPECT_TRUE(sameBits(matte.at(1, 1), source.at(1, 1)));
    EXPECT_TRUE(sameBits(matte.at(1, 2), original.at(1, 2)));
    matte = original;
    shrinkMatte<P>(matte.view(), shortField.cview(), 1.0f);
    EXPECT_EQ(matte.at(0, 1).alpha, ChannelOf<P>{0});
    EXPECT_EQ(matte.at(0, 2).alpha, PixelTraits<P>::kFull);
}

}  // namespace
}  // namespace doz::test
