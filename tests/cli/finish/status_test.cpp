/*
 * Runs statusView on a row of five pixels at three depths and checks that alpha 0 turns black,
 * alpha 1 white and alpha in between mid grey, with the result opaque.
 */
#include "status.h"

#include <gtest/gtest.h>

#include "pixels_fixture.h"

namespace {

using namespace finishtest;

template <class P>
class Status : public ::testing::Test {};
using Depths = ::testing::Types<doz::Pixel8, doz::Pixel16, doz::PixelF>;
TYPED_TEST_SUITE(Status, Depths);

TYPED_TEST(Status, BlackWhiteAndGreyWherePartialOpaque) {
    using P = TypeParam;
    // Alpha 0, 1, the least partial values of the depth either side, and
    // the middle; the colour plays no part.
    const double least = std::is_same_v<P, doz::PixelF> ? 1e-6 : 1.0 / double(doz::PixelTraits<P>::kFull);
    // White at the least alpha and black at the highest partial one would show up if colour leaked
    // into the result.
    const std::vector<Rgba> pixels = {
        {0, 0.3, 0.9, 0.1}, {1, 0.3, 0.9, 0.1}, {least, 1, 1, 1}, {1 - least, 0, 0, 0}, {0.5, 0.2, 0.2, 0.2}};
    const double shown[] = {0, 1, 0.5, 0.5, 0.5};
    TestImage<P> image(5, 1, pixels);
    dozkey::finish::statusView(image.host());
    for (int x = 0; x < 5; ++x) {
        const Rgba p = image.unitAt(x, 0);
        EXPECT_EQ(p.a, 1.0) << x;
        // 0.5 may fall between two stored values, hence the tolerance.
        EXPECT_NEAR(p.r, shown[x], tolerance<P>()) << x;
        EXPECT_EQ(p.r, p.g) << x;
        EXPECT_EQ(p.g, p.b) << x;
    }
    EXPECT_TRUE(image.paddingIntact());
}

}  // namespace
