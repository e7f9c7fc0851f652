// finalPixel: output alpha becomes source alpha minus the matte alpha, per depth.
#include "matte/final_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matte/matte_test_image.h"

namespace doz::test {
namespace {

// Alphas in exact steps (see steps()); kFullAlpha stands for the depth's full value.
constexpr int kFullAlpha = 1 << 20;

struct FinalRow {
    const char* name;
    int in, out;
    int integerResult;  // at 8 and 16 bits
    int floatResult;    // at float, where it differs (no saturation there)
};

const FinalRow kFinal[] = {
    {"matched at the source alpha: keyed out", kFullAlpha, kFullAlpha, 0, 0},
    {"not matched: keeps the source alpha", kFullAlpha, 0, kFullAlpha, kFullAlpha},
    {"partly matched", 200, 50, 150, 150},
    {"transparent source, no match", 0, 0, 0, 0},
    {"matte above the source saturates at 0 (float goes negative)", 100, 200, 0, -100},
    {"matte above a transparent source", 0, 1, 0, -1},
};

template <class P>
ChannelOf<P> alphaFor(int v) {
    return v == kFullAlpha ? PixelTraits<P>::kFull : steps<P>(v);
}

template <class P>
class FinalPass : public ::testing::Test {};
TYPED_TEST_SUITE(FinalPass, Depths, DepthName);

TYPED_TEST(FinalPass, SubtractsTheMatteFromTheSourceAlpha) {
    using P = TypeParam;
    for (const FinalRow& row : kFinal) {
        SCOPED_TRACE(row.name);
        const P in{alphaFor<P>(row.in), fraction<P>(0.1), fraction<P>(0.2), fraction<P>(0.3)};
        P out{alphaFor<P>(row.out), fraction<P>(0.6), fraction<P>(0.7), fraction<P>(0.8)};
        finalPixel(in, out);
        if constexpr (kIsFloat<P>) {
            EXPECT_EQ(out.alpha,
                      row.floatResult == kFullAlpha ? 1.0f : static_cast<float>(row.floatResult) / 256.0f);
        } else {
            EXPECT_EQ(out.alpha, alphaFor<P>(row.integerResult));
        }
        EXPECT_TRUE(out.red == fraction<P>(0.6) && out.green == fraction<P>(0.7) &&
                    out.blue == fraction<P>(0.8));
    }
}

TEST(FinalPassInteger, SaturatesAtTheExtremes) {
    Pixel8 out8{255, 1, 2, 3};
    finalPixel(Pixel8{0, 0, 0, 0}, out8);
    EXPECT_EQ(out8.alpha, 0);  // a wrapping subtraction would give 1
    Pixel16 out16{65535, 1, 2, 3};
    finalPixel(Pixel16{32768, 0, 0, 0}, out16);
    EXPECT_EQ(out16.alpha, 0);
    Pixel16 one{1, 0, 0, 0};
    finalPixel(Pixel16{32768, 0, 0, 0}, one);
    EXPECT_EQ(one.alpha, 32767);
}

// Float: -0.0 counts as no match; NaN propagates; nothing is clamped.
TEST(FinalPassFloat, SpecialValues) {
    PixelF out{-0.0f, 0, 0, 0};
    finalPixel(PixelF{0.75f, 0, 0, 0}, out);
    EXPECT_EQ(out.alpha, 0.75f);
    out = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    finalPixel(PixelF{0.75f, 0, 0, 0}, out);
    EXPECT_TRUE(std::isnan(out.alpha));
    out = {0.25f, 0, 0, 0};
    finalPixel(PixelF{2.0f, 0, 0, 0}, out);
    EXPECT_EQ(out.alpha, 1.75f);
}

}  // namespace
}  // namespace doz::test
