// extractBoundary, growMatte, shrinkMatte and blurEdge against brute-force references, bit for bit.
//
// Each reference below is the plainest reading of the rule: one pixel at a time, every image
// reached through a bounds test, no row pointers, no masks, no caches. The kernels under test may
// be arranged very differently for speed; whatever they do, every output bit must equal these.
//
// Images are framed: the view the kernel gets sits inside a one-pixel frame of transparent pixels
// (distance 0 for distance fields), so a kernel that reads a neighbour across the border, one row
// too far or one column too far sees a pixel that changes the result. The frame and the rows'
// padding must come back untouched. Widths around 64 and 128 cross word and vector boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/maths.h"
#include "matte/boundary.h"
#include "matte/edge_blur.h"
#include "matte/edge_thin.h"
#include "matte/matte_test_image.h"
#include "support/random.h"
#include "support/test_image.h"

namespace doz::test {
namespace {

// A width x height image inside a one-pixel frame, with two more pixels of padding at the end of
// every row. Pixels outside the view start as `outside` and must stay so.
template <class P>
TestImage<P> framed(int width, int height, P outside) {
    return TestImage<P>(width, height, outside, {.frame = 1, .pad = 2}, outside);
}

template <class P>
bool zeroAlpha(ChannelOf<P> a) {
    return a == ChannelOf<P>{0};  // float: -0.0 equals 0, NaN does not
}

template <class P>
P randomBits(Random& rng) {
    P p;
    unsigned char bytes[sizeof(P)];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng.bits());
    std::memcpy(&p, bytes, sizeof(P));
    return p;
}

// Transparent alphas, one of several representations at float.
template <class P>
ChannelOf<P> transparentAlpha(Random& rng) {
    if constexpr (kIsFloat<P>) return rng.bits() % 2 ? 0.0f : -0.0f;
    return ChannelOf<P>{0};
}

// Opaque alphas: small, full, above full, and at float NaN, infinities, negatives and denormals.
template <class P>
ChannelOf<P> opaqueAlpha(Random& rng) {
    const unsigned pick = rng.bits() % 8;
    if constexpr (kIsFloat<P>) {
        const float values[] = {1.0f,
                                0.5f,
                                1e-40f,
                                std::numeric_limits<float>::quiet_NaN(),
                                -0.25f,
                                1.75f,
                                std::numeric_limits<float>::infinity(),
                                3e-8f};
        return values[pick];
    } else {
        const ChannelOf<P> values[] = {1,
                                       PixelTraits<P>::kFull,
                                       static_cast<ChannelOf<P>>(PixelTraits<P>::kFull / 2),
                                       std::numeric_limits<ChannelOf<P>>::max(),
                                       2,
                                       PixelTraits<P>::kFull,
                                       static_cast<ChannelOf<P>>(PixelTraits<P>::kFull - 1),
                                       PixelTraits<P>::kFull};
        return values[pick];
    }
}

// A matte whose pixels are transparent with probability `clear` (0 and 1 give uniform mattes);
// colours are random bits.
template <class P>
TestImage<P> randomMatte(int width, int height, double clear, Random& rng) {
    P frame = randomBits<P>(rng);
    frame.alpha = ChannelOf<P>{0};
    TestImage<P> m = framed<P>(width, height, frame);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            P& p = m.at(x, y);
            p = randomBits<P>(rng);
            p.alpha = rng.real(0.0, 1.0) < clear ? transparentAlpha<P>(rng) : opaqueAlpha<P>(rng);
        }
    }
    return m;
}

struct Size {
    int width, height;
};
const Size kSizes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 2},   {3, 3},   {5, 4},   {17, 5}, {63, 3}, {64, 3},
                       {65, 4}, {66, 2}, {127, 2}, {128, 3}, {129, 5}, {200, 6}, {0, 3},  {3, 0}};
const double kClear[] = {0.0, 0.03, 0.3, 0.8, 1.0};

// ---- extractBoundary ----------------------------------------------------------------------------

template <class P>
void expectBoundaryMatches(const TestImage<P>& matte, const TestImage<P>& before, const TestImage<P>& after) {
    const int w = matte.width(), h = matte.height();
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            P want = before.at(x, y);
            if (x < w && y < h) {
                bool hit = false;
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        if ((dx != 0 || dy != 0) && x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h &&
                            zeroAlpha<P>(matte.at(x + dx, y + dy).alpha))
                            hit = true;
                const bool boundary = !zeroAlpha<P>(matte.at(x, y).alpha) && hit;
                want.alpha = boundary ? ChannelOf<P>{0} : PixelTraits<P>::kFull;
            }
            ASSERT_TRUE(sameBits(after.at(x, y), want))
                << "(" << x << ", " << y << "): " << describe(after.at(x, y)) << " != " << describe(want);
        }
    }
    EXPECT_TRUE(after.outsideIntact());
}

template <class P>
void runBoundary(const TestImage<P>& matte, int bw, int bh, Random& rng) {
    TestImage<P> boundary = framed<P>(bw, bh, randomBits<P>(rng));
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) boundary.at(x, y) = randomBits<P>(rng);
    const TestImage<P> before = boundary;
    extractBoundary<P>(matte.cview(), boundary.view());
    expectBoundaryMatches(matte, before, boundary);
}

template <class P>
class RefineReference : public ::testing::Test {};
TYPED_TEST_SUITE(RefineReference, Depths, DepthName);

TYPED_TEST(RefineReference, BoundaryOfRandomMattes) {
    using P = TypeParam;
    Random rng(7);
    for (const Size& s : kSizes) {
        for (double clear : kClear) {
            SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", clear " << clear);
            const TestImage<P> matte = randomMatte<P>(s.width, s.height, clear, rng);
            runBoundary(matte, s.width, s.height, rng);
            runBoundary(matte, std::max(s.width - 1, 0), std::max(s.height - 1, 0), rng);  // smaller
            runBoundary(matte, s.width + 2, s.height + 1, rng);                            // larger
            runBoundary(matte, s.width + 1, std::max(s.height - 2, 0), rng);
        }
    }
}

// Rows wider than the scan's strips: strip edges at 4096 and 8192 columns must see their
// neighbours in the next strip, and a boundary image ending mid-strip must stop there.
TYPED_TEST(RefineReference, BoundaryOfWideMattes) {
    using P = TypeParam;
    Random rng(13);
    for (const Size& s : {Size{4095, 3}, Size{4096, 3}, Size{4097, 4}, Size{8193, 3}}) {
        for (double clear : {0.01, 0.5}) {
            SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", clear " << clear);
            TestImage<P> matte = randomMatte<P>(s.width, s.height, clear, rng);
            // Around every strip edge, opaque columns with one transparent pixel on each side, in
            // different rows: (edge - 1, 0) and (edge, 2). Pixel (edge, 0) then has a transparent
            // neighbour only across the edge, and so has (edge - 1, 2).
            for (int edge = 4096; edge <= s.width; edge += 4096) {
                for (int x = edge - 2; x <= edge + 1 && x < s.width; ++x)
                    for (int y = 0; y < s.height; ++y) matte.at(x, y).alpha = opaqueAlpha<P>(rng);
                matte.at(edge - 1, 0).alpha = transparentAlpha<P>(rng);
                if (edge < s.width) matte.at(edge, 2).alpha = transparentAlpha<P>(rng);
            }
            runBoundary(matte, s.width, s.height, rng);
            runBoundary(matte, 4096, s.height, rng);
            runBoundary(matte, s.width + 5, s.height, rng);
        }
    }
}

// One transparent pixel in an opaque matte, at every position: its eight neighbours (fewer at
// the border, diagonal ones included) and nothing else become boundary pixels. And the converse,
// one opaque pixel in a transparent matte.
TYPED_TEST(RefineReference, BoundaryAroundEverySinglePixel) {
    using P = TypeParam;
    Random rng(11);
    for (const Size& s : {Size{5, 5}, Size{1, 6}, Size{6, 1}, Size{66, 3}, Size{3, 66}}) {
        for (bool hole : {true, false}) {
            for (int y0 = 0; y0 < s.height; ++y0) {
                for (int x0 = 0; x0 < s.width; ++x0) {
                    SCOPED_TRACE(testing::Message()
                                 << s.width << " x " << s.height << (hole ? " hole" : " dot") << " at (" << x0
                                 << ", " << y0 << ")");
                    TestImage<P> matte = randomMatte<P>(s.width, s.height, hole ? 0.0 : 1.0, rng);
                    matte.at(x0, y0).alpha = hole ? transparentAlpha<P>(rng) : opaqueAlpha<P>(rng);
                    runBoundary(matte, s.width, s.height, rng);
                }
            }
        }
    }
}

// ---- growMatte, shrinkMatte ---------------------------------------------------------------------

// Distances as the distance methods give them (whole steps, square roots of whole numbers) and
// values a comparison must order exactly: ties with the amount, one float step beside it, NaN,
// infinities, -0.0 and negatives.
float randomDistance(Random& rng, float amount) {
    const float inf = std::numeric_limits<float>::infinity();
    switch (rng.bits() % 10) {
        case 0: return static_cast<float>(rng.bits() % 8);
        case 1: return std::sqrt(static_cast<float>(rng.bits() % 200));
        case 2: return amount;
        case 3: return std::nextafter(amount, inf);
        case 4: return std::nextafter(amount, -inf);
        case 5: return rng.uniform(0.0f, 2.0f * amount + 1.0f);
        case 6: {
            const float specials[] = {
                std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.0f, -1.5f, 1e-40f};
            return specials[rng.bits() % 6];
        }
        default: return static_cast<float>(rng.bits() % 4);
    }
}

TestImage<PixelF> randomField(int width, int height, float amount, Random& rng) {
    TestImage<PixelF> f = framed<PixelF>(width, height, PixelF{0.0f, 0.0f, 0.0f, 0.0f});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            f.at(x, y) = randomBits<PixelF>(rng);
            f.at(x, y).alpha = randomDistance(rng, amount);
        }
    return f;
}

template <class P>
TestImage<P> randomSource(int width, int height, Random& rng) {
    TestImage<P> s = framed<P>(width, height, randomBits<P>(rng));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) s.at(x, y) = randomBits<P>(rng);  // float: any NaN payload
    return s;
}

// The other images are as large as the matte, or a little smaller or larger in either direction.
const Size kOffsets[] = {{0, 0}, {-1, 0}, {0, -1}, {2, 1}, {-3, 2}};

Size offsetSize(const Size& s, const Size& o) {
    return {std::max(s.width + o.width, 0), std::max(s.height + o.height, 0)};
}

template <class P>
void expectSameImage(const TestImage<P>& got, const TestImage<P>& want) {
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            ASSERT_TRUE(sameBits(got.at(x, y), want.at(x, y)))
                << "(" << x << ", " << y << "): " << describe(got.at(x, y))
                << " != " << describe(want.at(x, y));
    EXPECT_TRUE(got.outsideIntact());
}

TYPED_TEST(RefineReference, GrowAndShrinkOfRandomMattes) {
    using P = TypeParam;
    Random rng(23);
    const float kAmounts[] = {0.0f, 1.0f, 2.0f, 2.5f, 4000.0f};
    for (const Size& s : kSizes) {
        for (double clear : {0.1, 0.5, 0.9}) {
            for (float amount : kAmounts) {
                for (const Size& fo : kOffsets) {
                    const Size so = kOffsets[rng.bits() % std::size(kOffsets)];
                    const Size fs = offsetSize(s, fo), ss = offsetSize(s, so);
                    SCOPED_TRACE(testing::Message()
                                 << s.width << " x " << s.height << ", clear " << clear << ", amount "
                                 << amount << ", field " << fs.width << " x " << fs.height << ", source "
                                 << ss.width << " x " << ss.height);
                    const TestImage<P> original = randomMatte<P>(s.width, s.height, clear, rng);
                    const TestImage<PixelF> field = randomField(fs.width, fs.height, amount, rng);
                    const TestImage<P> source = randomSource<P>(ss.width, ss.height, rng);

                    TestImage<P> want = original;
                    for (int y = 0; y < s.height; ++y) {
                        for (int x = 0; x < s.width; ++x) {
                            if (!zeroAlpha<P>(original.at(x, y).alpha)) continue;
                            if (x >= fs.width || y >= fs.height || !(field.at(x, y).alpha <= amount))
                                continue;
                            if (x < ss.width && y < ss.height) want.at(x, y) = source.at(x, y);
                        }
                    }
                    TestImage<P> got = original;
                    if (amount > 0.0f) {
                        growMatte<P>(source.cview(), got.view(), field.cview(), amount);
                        expectSameImage(got, want);
                    }

                    want = original;
                    for (int y = 0; y < s.height; ++y)
                        for (int x = 0; x < s.width; ++x)
                            if (!zeroAlpha<P>(original.at(x, y).alpha) && x < fs.width && y < fs.height &&
                                field.at(x, y).alpha < amount)
                                want.at(x, y).alpha = ChannelOf<P>{0};
                    got = original;
                    shrinkMatte<P>(got.view(), field.cview(), amount);
                    expectSameImage(got, want);
                }
            }
        }
    }
}

// ---- blurEdge -----------------------------------------------------------------------------------

// The weight of one pixel, following the arithmetic recipe stated with the profiles, with the
// effect's own sine functions (common/maths.h), which the recipe names.
float referenceWeight(BlurDirection direction, float amount, bool opaque, float d) {
    const float pi = 3.1415927f;
    const double h = 1.57079632679485;
    float w = 0.0f;
    switch (direction) {
        case BLUR_INSIDE:
            if (!opaque) return 0.0f;
            if (!(d < amount)) return 1.0f;
            w = static_cast<float>(doz::math::sin(static_cast<double>(d * (pi / amount)) - h) + 1.0) * 0.5f;
            break;
        case BLUR_AROUND: {
            if (d == 0.0f) return 0.5f;
            if (!(d < amount)) return opaque ? 1.0f : 0.0f;
            const float t = d * (pi / (amount * 2.0f));
            w = (doz::math::sinf(opaque ? t : -t) + 1.0f) * 0.5f;
            break;
        }
        case BLUR_OUTSIDE:
            if (opaque) return 1.0f;
            if (!(d < amount)) return 0.0f;
            w = static_cast<float>(doz::math::sin(h - static_cast<double>(d * (pi / amount))) + 1.0) * 0.5f;
            break;
    }
    return std::isnan(w) ? 0.0f : w;
}

std::uint32_t bitsOf(float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TYPED_TEST(RefineReference, BlurOfRandomMattes) {
    using P = TypeParam;
    Random rng(31);
    const float kAmounts[] = {0.5f, 1.0f, 2.5f, 4.0f, 10.0f, 1e-39f};
    for (const Size& s : kSizes) {
        for (double clear : {0.0, 0.4, 0.9, 1.0}) {
            for (float amount : kAmounts) {
                for (int direction : {1, 2, 3, 0, 4}) {  // inside, around, outside, two unknown
                    const Size fs = offsetSize(s, kOffsets[rng.bits() % std::size(kOffsets)]);
                    const Size ss = offsetSize(s, kOffsets[rng.bits() % std::size(kOffsets)]);
                    const Size os = offsetSize(s, kOffsets[rng.bits() % std::size(kOffsets)]);
                    SCOPED_TRACE(testing::Message()
                                 << s.width << " x " << s.height << ", clear " << clear << ", amount "
                                 << amount << ", direction " << direction << ", field " << fs.width << " x "
                                 << fs.height << ", source " << ss.width << " x " << ss.height << ", output "
                                 << os.width << " x " << os.height);
                    const TestImage<P> matte = randomMatte<P>(s.width, s.height, clear, rng);
                    const TestImage<PixelF> field = randomField(fs.width, fs.height, amount, rng);
                    // Source alphas: random bits, so NaN at float wherever the source must not be read.
                    const TestImage<P> source = randomSource<P>(ss.width, ss.height, rng);
                    const TestImage<P> original = randomSource<P>(os.width, os.height, rng);

                    const std::size_t n =
                        static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
                    std::vector<float> wantWeights(n + 1, -7.0f);
                    TestImage<P> want = original;
                    const bool known = direction >= BLUR_INSIDE && direction <= BLUR_OUTSIDE;
                    for (int y = 0; known && y < s.height; ++y) {
                        for (int x = 0; x < s.width; ++x) {
                            const ChannelOf<P> a = matte.at(x, y).alpha;
                            const float d = x < fs.width && y < fs.height
                                                ? field.at(x, y).alpha
                                                : std::numeric_limits<float>::infinity();
                            const float w = referenceWeight(static_cast<BlurDirection>(direction), amount,
                                                            !zeroAlpha<P>(a), d);
                            wantWeights[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                                        static_cast<std::size_t>(x)] = w;
                            if (x >= os.width || y >= os.height) continue;
                            float base = 0.0f;
                            if (!zeroAlpha<P>(a))
                                base = static_cast<float>(a);
                            else if (w != 0.0f && x < ss.width && y < ss.height)
                                base = static_cast<float>(source.at(x, y).alpha);
                            want.at(x, y).alpha = static_cast<ChannelOf<P>>(w * base);
                        }
                    }

                    std::vector<float> weights(n + 1, -7.0f);  // one element past the end stays put
                    TestImage<P> got = original;
                    blurEdge<P>(amount, static_cast<BlurDirection>(direction), source.cview(), matte.cview(),
                                field.cview(), got.view(), weights.data());
                    expectSameImage(got, want);
                    for (std::size_t i = 0; i <= n; ++i)
                        ASSERT_EQ(bitsOf(weights[i]), bitsOf(wantWeights[i])) << "weight " << i;

                    if (!known) continue;
                    // The profiles alone write the same weights.
                    using Profile =
                        void (*)(float, ImageView<const P>, ImageView<const PixelF>, float*) noexcept;
                    const Profile profiles[] = {&edgeWeightsInside<P>, &edgeWeightsAround<P>,
                                                &edgeWeightsOutside<P>};
                    std::vector<float> alone(n + 1, -7.0f);
                    profiles[direction - 1](amount, matte.cview(), field.cview(), alone.data());
                    for (std::size_t i = 0; i <= n; ++i)
                        ASSERT_EQ(bitsOf(alone[i]), bitsOf(wantWeights[i])) << "profile weight " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace doz::test
