// Edge blur: weight profiles and composition, against hand-worked values and a closed form.
#include "matte/edge_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "matte/matte_test_image.h"

namespace doz::test {
namespace {

// Output alpha of an opaque matte pixel at full alpha, or of a transparent one over a source at
// full alpha, at distance d from the boundary (whole pixels; beyond A behaves like A).
struct RampRow {
    BlurDirection direction;
    float amount;
    bool opaque;
    int d;
    int out8;   // worked by hand: 255 * weight, truncated
    int out16;  // 32768 * weight, truncated
};

// The 16-bit column differs from a plain 32768 * (closed form) in one place: the outside ramp's
// float arithmetic lands one float step below 1/2 at t = pi/2, so it truncates to 16383.
const RampRow kRamp[] = {
    {BLUR_INSIDE, 4, true, 0, 0, 0},         {BLUR_INSIDE, 4, true, 1, 37, 4798},
    {BLUR_INSIDE, 4, true, 2, 127, 16384},   {BLUR_INSIDE, 4, true, 3, 217, 27969},
    {BLUR_INSIDE, 4, true, 4, 255, 32768},   {BLUR_INSIDE, 4, false, 1, 0, 0},
    {BLUR_INSIDE, 4, false, 2, 0, 0},        {BLUR_INSIDE, 4, false, 3, 0, 0},
    {BLUR_INSIDE, 4, false, 4, 0, 0},  //
    {BLUR_AROUND, 4, true, 0, 127, 16384},   {BLUR_AROUND, 4, true, 1, 176, 22653},
    {BLUR_AROUND, 4, true, 2, 217, 27969},   {BLUR_AROUND, 4, true, 3, 245, 31520},
    {BLUR_AROUND, 4, true, 4, 255, 32768},   {BLUR_AROUND, 4, false, 1, 78, 10114},
    {BLUR_AROUND, 4, false, 2, 37, 4798},    {BLUR_AROUND, 4, false, 3, 9, 1247},
    {BLUR_AROUND, 4, false, 4, 0, 0},  //
    {BLUR_OUTSIDE, 4, true, 0, 255, 32768},  {BLUR_OUTSIDE, 4, true, 1, 255, 32768},
    {BLUR_OUTSIDE, 4, true, 2, 255, 32768},  {BLUR_OUTSIDE, 4, true, 3, 255, 32768},
    {BLUR_OUTSIDE, 4, true, 4, 255, 32768},  {BLUR_OUTSIDE, 4, false, 1, 217, 27969},
    {BLUR_OUTSIDE, 4, false, 2, 127, 16383}, {BLUR_OUTSIDE, 4, false, 3, 37, 4798},
    {BLUR_OUTSIDE, 4, false, 4, 0, 0},  //
    {BLUR_INSIDE, 2, true, 0, 0, 0},         {BLUR_INSIDE, 2, true, 1, 127, 16384},
    {BLUR_INSIDE, 2, true, 2, 255, 32768},   {BLUR_INSIDE, 2, false, 1, 0, 0},
    {BLUR_INSIDE, 2, false, 2, 0, 0},  //
    {BLUR_AROUND, 2, true, 0, 127, 16384},   {BLUR_AROUND, 2, true, 1, 217, 27969},
    {BLUR_AROUND, 2, true, 2, 255, 32768},   {BLUR_AROUND, 2, false, 1, 37, 4798},
    {BLUR_AROUND, 2, false, 2, 0, 0},  //
    {BLUR_OUTSIDE, 2, true, 0, 255, 32768},  {BLUR_OUTSIDE, 2, true, 1, 255, 32768},
    {BLUR_OUTSIDE, 2, true, 2, 255, 32768},  {BLUR_OUTSIDE, 2, false, 1, 127, 16383},
    {BLUR_OUTSIDE, 2, false, 2, 0, 0},
};

const RampRow* findRow(BlurDirection direction, float amount, bool opaque, int d) {
    for (const RampRow& r : kRamp)
        if (r.direction == direction && r.amount == amount && r.opaque == opaque && r.d == d) return &r;
    return nullptr;
}

// The ramps in closed form, in double: the oracle for float output.
double closedForm(BlurDirection direction, double amount, bool opaque, double d) {
    const double pi = std::numbers::pi;
    switch (direction) {
        case BLUR_INSIDE: return !opaque ? 0.0 : d >= amount ? 1.0 : (1.0 - std::cos(pi * d / amount)) / 2.0;
        case BLUR_AROUND:
            if (d >= amount) return opaque ? 1.0 : 0.0;
            return (1.0 + (opaque ? 1.0 : -1.0) * std::sin(pi * d / (2.0 * amount))) / 2.0;
        case BLUR_OUTSIDE: return opaque ? 1.0 : d >= amount ? 0.0 : (1.0 + std::cos(pi * d / amount)) / 2.0;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Tolerance of the float ramps against the closed form: the float phase t and the narrowing to
// float each contribute about one float step.
constexpr double kFloatTolerance = 3e-7;

// A 20 x 20 matte, opaque on the square [first, last]^2. The default square (10 x 10 at [6, 15])
// has opaque distances 0..4 and transparent distances 1..6. Colours are distinct per image so
// that a touched colour channel shows.
template <class P>
TestImage<P> squareMatte(int first = 6, int last = 15) {
    std::vector<std::string> rows(20, std::string(20, '.'));
    for (int y = first; y <= last; ++y)
        for (int x = first; x <= last; ++x)
            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
    return drawMatte<P>(rows);
}

template <class P>
P pixel(ChannelOf<P> alpha, double color) {
    return {alpha, fraction<P>(color), fraction<P>(color / 2), fraction<P>(color / 4)};
}

// The output the driver hands to the blur: a copy of the matte, here with its own colour so that
// a write to a colour channel shows, and garbage alpha so that a missed alpha write shows.
template <class P>
TestImage<P> outputFor(const TestImage<P>& matte) {
    return TestImage<P>(matte.width(), matte.height(), pixel<P>(fraction<P>(0.3), 0.9));
}

template <class P>
std::vector<float> weightsFor(const TestImage<P>& matte) {
    return std::vector<float>(static_cast<std::size_t>(matte.width() * matte.height()),
                              std::numeric_limits<float>::quiet_NaN());
}

// Checks one output alpha against a weight known exactly at 8 and 16 bits (from the table) and
// in closed form at float.
template <class P>
void expectRampAlpha(const P& out, const RampRow& row, double closed) {
    if constexpr (std::is_same_v<P, Pixel8>) {
        EXPECT_EQ(out.alpha, row.out8);
    }
    if constexpr (std::is_same_v<P, Pixel16>) {
        EXPECT_EQ(out.alpha, row.out16);
    }
    if constexpr (std::is_same_v<P, PixelF>) {
        EXPECT_NEAR(out.alpha, closed, kFloatTolerance);
    }
}

template <class P>
class EdgeBlur : public ::testing::Test {};
TYPED_TEST_SUITE(EdgeBlur, Depths, DepthName);

TYPED_TEST(EdgeBlur, RampMatchesWorkedValues) {
    using P = TypeParam;
    const TestImage<P> matte = squareMatte<P>();
    const TestImage<P> source(20, 20, pixel<P>(PixelTraits<P>::kFull, 0.1));
    const TestImage<PixelF> distance = boxDistance(matte);

    for (BlurDirection direction : {BLUR_INSIDE, BLUR_AROUND, BLUR_OUTSIDE}) {
        for (float amount : {4.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", amount " << amount);
            TestImage<P> output = outputFor(matte);
            std::vector<float> weights = weightsFor(matte);
            blurEdge<P>(amount, direction, source.cview(), matte.cview(), distance.cview(), output.view(),
                        weights.data());

            for (int y = 0; y < 20; ++y) {
                for (int x = 0; x < 20; ++x) {
                    const bool opaque = isOpaque(matte, x, y);
                    const int d = static_cast<int>(distance.at(x, y).alpha);
                    SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << "), "
                                                    << (opaque ? "opaque" : "transparent") << ", d " << d);
                    const RampRow* row =
                        findRow(direction, amount, opaque, std::min(d, static_cast<int>(amount)));
                    ASSERT_NE(row, nullptr);
                    const P& out = output.at(x, y);
                    expectRampAlpha(out, *row, closedForm(direction, amount, opaque, d));
                    const P color = pixel<P>(0, 0.9);
                    EXPECT_TRUE(out.red == color.red && out.green == color.green && out.blue == color.blue);
                }
            }
            EXPECT_TRUE(output.outsideIntact());
        }
    }
}

// Exact weights for fractional (Euclidean-like) distances. The ramps are evaluated with a fixed
// mix of float and double steps so that every build gives the same bits; these rows tell that
// mix apart from its near neighbours (double phase, double sine in the around ramp, float sine in
// the inside and outside ramps). Bits worked out with an independent float emulation; the
// weights do not depend on the depth of the matte. The sines are the effect's own, which round
// these two around rows correctly (sinf of 0x1.0297acp-2 and -0x1.79f15ep-1 lie 0.49 units from
// the float they give, against a quadruple-precision sine; a C library's sinf may give the
// other neighbour).
struct ExactWeight {
    BlurDirection direction;
    float amount;
    bool opaque;
    float d;
    std::uint32_t bits;
};
const ExactWeight kExactWeights[] = {
    {BLUR_INSIDE, 4.0f, true, 1.41421356f, 0x3e8e54fb}, {BLUR_INSIDE, 4.0f, true, 2.5f, 0x3f30fbc6},
    {BLUR_AROUND, 4.0f, true, 2.5f, 0x3f6a6d99},        {BLUR_AROUND, 2.5f, false, 1.41421356f, 0x3de5325c},
    {BLUR_AROUND, 3.0f, true, 0.4823f, 0x3f1ffb49},     {BLUR_AROUND, 3.0f, false, 1.4098f, 0x3e27750e},
    {BLUR_OUTSIDE, 3.0f, false, 2.5f, 0x3d8930a5},      {BLUR_OUTSIDE, 4.0f, false, 1.5f, 0x3f30fbc5},
    {BLUR_OUTSIDE, 3.0f, false, 1.5f, 0x3effffff},  // one float step below 1/2
};

TYPED_TEST(EdgeBlur, ProfilesGiveExactFloatBits) {
    using P = TypeParam;
    const TestImage<P> matte = drawMatte<P>({"#."});
    for (const ExactWeight& e : kExactWeights) {
        SCOPED_TRACE(testing::Message()
                     << "direction " << e.direction << ", amount " << e.amount << ", d " << e.d);
        TestImage<PixelF> distance(2, 1, PixelF{e.d, e.d, e.d, e.d});
        std::vector<float> weights = weightsFor(matte);
        switch (e.direction) {
            case BLUR_INSIDE:
                edgeWeightsInside<P>(e.amount, matte.cview(), distance.cview(), weights.data());
                break;
            case BLUR_AROUND:
                edgeWeightsAround<P>(e.amount, matte.cview(), distance.cview(), weights.data());
                break;
            case BLUR_OUTSIDE:
                edgeWeightsOutside<P>(e.amount, matte.cview(), distance.cview(), weights.data());
                break;
        }
        const float w = weights[e.opaque ? 0 : 1];
        std::uint32_t bits = 0;
        std::memcpy(&bits, &w, sizeof bits);
        EXPECT_EQ(bits, e.bits) << "weight " << w;
    }
}

// Where the matte is transparent the base alpha is the source's; where it is opaque, the matte's.
TYPED_TEST(EdgeBlur, BaseAlphaComesFromMatteWhereOpaqueElseFromSource) {
    using P = TypeParam;
    TestImage<P> matte = squareMatte<P>();
    matte.at(10, 10).alpha = fraction<P>(0.5);  // deep inside (d = 4): weight 1 for every direction
    const ChannelOf<P> sourceAlpha = fraction<P>(100.0 / 255.0);
    const TestImage<P> source(20, 20, pixel<P>(sourceAlpha, 0.1));
    const TestImage<PixelF> distance = boxDistance(matte);
    TestImage<P> output = outputFor(matte);
    std::vector<float> weights = weightsFor(matte);

    blurEdge<P>(4.0f, BLUR_AROUND, source.cview(), matte.cview(), distance.cview(), output.view(),
                weights.data());

    // Transparent, d = 1: weight (1 - sin(pi/8)) / 2 times the source alpha.
    const double w = closedForm(BLUR_AROUND, 4.0, false, 1.0);
    const P& out = output.at(5, 10);
    if constexpr (kIsFloat<P>) {
        EXPECT_NEAR(out.alpha, w * sourceAlpha, kFloatTolerance);
    } else {
        EXPECT_EQ(out.alpha, static_cast<ChannelOf<P>>(w * sourceAlpha));  // 30 at 8 bits, 3966 at 16
    }
    if constexpr (std::is_same_v<P, Pixel8>) {
        EXPECT_EQ(out.alpha, 30);
    }
    EXPECT_EQ(output.at(10, 10).alpha, fraction<P>(0.5));       // the matte's alpha, not the source's
    EXPECT_EQ(output.at(11, 11).alpha, PixelTraits<P>::kFull);  // idem, at full
    EXPECT_EQ(output.at(0, 0).alpha, ChannelOf<P>{0});          // beyond the ramp: weight 0
}

// Where the weight is 0 the source is not read: a float source alpha of NaN (what a host may
// leave in uninitialised pixels) must not turn a zero weight into NaN.
TYPED_TEST(EdgeBlur, ZeroWeightIgnoresTheSource) {
    using P = TypeParam;
    const TestImage<P> matte = squareMatte<P>();
    const TestImage<P> source(20, 20, pixel<P>(alphaOf<P>('n'), 0.1));  // NaN at float
    const TestImage<PixelF> distance = boxDistance(matte);
    for (BlurDirection direction : {BLUR_INSIDE, BLUR_AROUND, BLUR_OUTSIDE}) {
        TestImage<P> output = outputFor(matte);
        std::vector<float> weights = weightsFor(matte);
        blurEdge<P>(4.0f, direction, source.cview(), matte.cview(), distance.cview(), output.view(),
                    weights.data());
        EXPECT_EQ(output.at(0, 0).alpha, ChannelOf<P>{0}) << "direction " << direction;  // d = 6
        if (direction == BLUR_INSIDE) {
            EXPECT_EQ(output.at(5, 5).alpha, ChannelOf<P>{0});  // d = 1
        }
    }
}

// The scan covers the matte; the output, the source and the distance field are reached only
// where they have a pixel. A missing source pixel gives base 0, a missing distance counts as
// beyond the ramp.
TYPED_TEST(EdgeBlur, ReachesEachImageOnlyWhereItHasPixels) {
    using P = TypeParam;
    const TestImage<P> matte = squareMatte<P>(6, 19);  // opaque at the far corner, transparent at (0, 0)
    const TestImage<P> source(20, 20, pixel<P>(PixelTraits<P>::kFull, 0.1));
    const TestImage<PixelF> distance = boxDistance(matte);
    std::vector<float> weights = weightsFor(matte);
    auto run = [&](const TestImage<P>& src, const TestImage<PixelF>& dist, TestImage<P>& out) {
        blurEdge<P>(4.0f, BLUR_AROUND, src.cview(), matte.cview(), dist.cview(), out.view(), weights.data());
        EXPECT_TRUE(out.outsideIntact());
    };
    TestImage<P> reference = outputFor(matte);
    run(source, distance, reference);

    // Output smaller than the matte.
    TestImage<P> small(17, 18, pixel<P>(fraction<P>(0.3), 0.9));
    run(source, distance, small);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 17; ++x)
            EXPECT_TRUE(sameBits(small.at(x, y), reference.at(x, y))) << x << "," << y;

    // Source narrower than the matte: transparent pixels without a source pixel end at 0.
    const TestImage<P> narrow(4, 20, pixel<P>(PixelTraits<P>::kFull, 0.1));
    TestImage<P> out = outputFor(matte);
    run(narrow, distance, out);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const ChannelOf<P> want =
                (x < 4 || isOpaque(matte, x, y)) ? reference.at(x, y).alpha : ChannelOf<P>{0};
            EXPECT_EQ(out.at(x, y).alpha, want) << x << "," << y;
        }
    }

    // Distance field with only the top 8 rows: below them every pixel is beyond the ramp.
    TestImage<PixelF> shortField(20, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 20; ++x) shortField.at(x, y) = distance.at(x, y);
    out = outputFor(matte);
    run(source, shortField, out);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const ChannelOf<P> far = isOpaque(matte, x, y) ? PixelTraits<P>::kFull : ChannelOf<P>{0};
            EXPECT_EQ(out.at(x, y).alpha, y < 8 ? reference.at(x, y).alpha : far) << x << "," << y;
        }
    }
}

// Each profile writes every element with a weight in [0, 1], also for fractional, NaN, infinite
// and negative distances and for extreme amounts; NaN and +infinity count as beyond the ramp.
TYPED_TEST(EdgeBlur, ProfilesWriteEveryWeightInsideZeroToOne) {
    using P = TypeParam;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TestImage<P> matte = drawMatte<P>({"#.#.#.#.", "h.n.z.#."});
    const float ds[] = {0.0f, 0.3f, 2.5f, 3.999f, nan, inf, -inf, -1.5f};
    TestImage<PixelF> distance(8, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            const float d = ds[(x + 4 * y) % 8];
            distance.at(x, y) = {d, d, d, d};
        }
    using Profile = void (*)(float, ImageView<const P>, ImageView<const PixelF>, float*) noexcept;
    const Profile profiles[] = {&edgeWeightsInside<P>, &edgeWeightsAround<P>, &edgeWeightsOutside<P>};
    for (Profile profile : profiles) {
        for (float amount : {1e-38f, 0.5f, 1.0f, 4.0f, 4000.0f}) {
            std::vector<float> weights = weightsFor(matte);
            profile(amount, matte.cview(), distance.cview(), weights.data());
            for (float w : weights) EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << w << " at amount " << amount;
        }
    }

    // NaN and +infinity: opaque pixels weigh 1, transparent ones 0, in every direction.
    const TestImage<P> pair = drawMatte<P>({"#.#."});
    TestImage<PixelF> far(4, 1);
    far.at(0, 0) = far.at(1, 0) = {nan, nan, nan, nan};
    far.at(2, 0) = far.at(3, 0) = {inf, inf, inf, inf};
    for (Profile profile : profiles) {
        std::vector<float> weights = weightsFor(pair);
        profile(4.0f, pair.cview(), far.cview(), weights.data());
        EXPECT_EQ(weights, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
    }
}

TYPED_TEST(EdgeBlur, UnknownDirectionAndEmptyMatteChangeNothing) {
    using P = TypeParam;
    const TestImage<P> matte = squareMatte<P>();
    const TestImage<PixelF> distance = boxDistance(matte);
    TestImage<P> output = outputFor(matte);
    const TestImage<P> before = output;
    std::vector<float> weights = weightsFor(matte);
    for (int direction : {0, 4}) {
        blurEdge<P>(4.0f, static_cast<BlurDirection>(direction), matte.cview(), matte.cview(),
                    distance.cview(), output.view(), weights.data());
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_TRUE(sameBits(output.at(x, y), before.at(x, y)));

    const TestImage<P> empty(0, 0);
    blurEdge<P>(4.0f, BLUR_AROUND, empty.cview(), empty.cview(), distance.cview(), output.view(), nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_TRUE(sameBits(output.at(x, y), before.at(x, y)));
}

// Float output is the product itself: neither truncated nor clamped to the full value.
TEST(EdgeBlurFloat, StoresTheProductAsIs) {
    TestImage<PixelF> matte = squareMatte<PixelF>();
    for (int y = 6; y <= 15; ++y)
        for (int x = 6; x <= 15; ++x) matte.at(x, y).alpha = 1.5f;  // over-range, as float allows
    const TestImage<PixelF> distance = boxDistance(matte);
    TestImage<PixelF> output = outputFor(matte);
    std::vector<float> weights = weightsFor(matte);
    blurEdge<PixelF>(4.0f, BLUR_INSIDE, matte.cview(), matte.cview(), distance.cview(), output.view(),
                     weights.data());
    EXPECT_EQ(output.at(10, 10).alpha, 1.5f);                                              // d = 4
    EXPECT_NEAR(output.at(7, 10).alpha, 1.5 * closedForm(BLUR_INSIDE, 4, true, 1), 1e-6);  // d = 1
    EXPECT_EQ(output.at(7, 10).alpha, 1.5f * weights[10 * 20 + 7]);
}

}  // namespace
}  // namespace doz::test
