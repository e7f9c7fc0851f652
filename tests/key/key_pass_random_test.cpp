// The key pass against the per-pixel reference, byte for byte, over random
// settings and pixels: every colour space (and an out-of-range one), both
// threshold modes, per-colour thresholds on and off, global threshold zero,
// negative, NaN and positive, premultiplied on and off, keep and replace, all
// three depths, float channels outside 0..1, NaN and infinities, flat runs of
// one colour, in place and not.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "key/key_pass.h"
#include "support/random.h"
#include "support/reference_key_pass.h"

namespace doz {
namespace {

// Each case seeds one generator, draws a settings struct, then a row of pixels placed around that
// struct's key colours, and compares the reference's row with the output of the prepared pass. The
// generator is handed by reference through the helpers, so its state ties them together: adding,
// removing or reordering a draw changes the values drawn after it in that case. Tallies kept
// across the cases then check that the random mix really reached both outcomes and the different
// kernels.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using test::Random;

// One draw out of 40 picks the special values, so each has a 1 in 40 chance and 35 in 40 calls
// give an ordinary threshold. Half of those stay below 0.05, where near misses are decided.
float randomThreshold(Random& rnd) {
    const int k = rnd.below(40);
    if (k == 0) return 0.0f;
    if (k == 1) return -rnd.uniform(0.0f, 0.1f);
    if (k == 2) return kNaN;
    if (k == 3) return kInf;
    if (k == 4) return 1.0f;
    return rnd.chance(0.5) ? rnd.uniform(0.0f, 0.05f) : rnd.uniform(0.0f, 0.4f);
}

// Colours that sit on the edges of the conversions: hue wrap, ties for the
// maximum, greys, black and white.
constexpr std::array<std::array<float, 3>, 10> kEdgeColors{{{1, 0, 0},
                                                            {1, 0, 0.02f},
                                                            {1, 0.02f, 0},
                                                            {1, 1, 0},
                                                            {0, 1, 1},
                                                            {0.5f, 0.5f, 0.5f},
                                                            {0, 0, 0},
                                                            {1, 1, 1},
                                                            {0, 1, 0},
                                                            {0, 0, 1}}};

KeySettings randomSettings(Random& rnd, int bitDepth) {
    KeySettings s{};
    s.bitDepth = bitDepth;
    // 95% of cases use spaces 1 to 6; 0 and 7 lie just outside that range on either side.
    s.colorSpace = rnd.chance(0.05) ? (rnd.chance(0.5) ? 0 : 7) : 1 + rnd.below(6);
    s.perComponent = rnd.chance(0.5);
    s.perColor = rnd.chance(0.5);
    s.premultiplied = rnd.chance(0.3);
    s.colorKeep = rnd.chance(0.5);
    s.enableReplace = rnd.chance(0.7);
    // The ordinary draw gives 0 to 6 colours, so an empty key list occurs too.
    s.numColors = rnd.chance(0.1) ? MAX_COLOR_SLOTS : rnd.below(7);
    s.precision = 1 + rnd.below(3);
    // Derived from the precision drawn just above and the depth, so it has to follow both.
    s.precisionTolerance = precisionToleranceFor(s.precision, bitDepth);
    // The extra 20% makes an exact zero far more frequent than the 1 in 40 of randomThreshold:
    // about 22% in total.
    s.threshold = rnd.chance(0.2) ? 0.0f : randomThreshold(rnd);
    s.threshold1 = randomThreshold(rnd);
    s.threshold2 = randomThreshold(rnd);
    s.threshold3 = randomThreshold(rnd);
    // Slots past numColors are filled as well, so they hold plausible colours instead of zeros.
    for (int i = 0; i < MAX_COLOR_SLOTS; ++i) {
        PixelF& key = s.slotColor[i];
        if (rnd.chance(0.2)) {
            const auto& e = kEdgeColors[static_cast<std::size_t>(rnd.below(kEdgeColors.size()))];
            key = {1.0f, e[0], e[1], e[2]};
        } else {
            const float lo = rnd.chance(0.1) ? -0.2f : 0.0f, hi = rnd.chance(0.1) ? 1.3f : 1.0f;
            // A braced list is evaluated left to right, which fixes the order of the four draws.
            key = {rnd.uniform(0, 1), rnd.uniform(lo, hi), rnd.uniform(lo, hi), rnd.uniform(lo, hi)};
        }
        PixelF& rep = s.slotReplaceColor[i];
        rep = {rnd.uniform(0, 1), rnd.uniform(-0.1f, 1.1f), rnd.uniform(0, 1), rnd.uniform(0, 1)};
        if (rnd.chance(0.1))
            rep.red = std::array<float, 6>{
                kNaN, kInf, -kInf, 1e30f, 1.0f, 0.5f}[static_cast<std::size_t>(rnd.below(6))];
        s.slotThreshold[i] = randomThreshold(rnd);
        s.slotThreshold1[i] = randomThreshold(rnd);
        s.slotThreshold2[i] = randomThreshold(rnd);
        s.slotThreshold3[i] = randomThreshold(rnd);
        s.slotUseColor[i] = rnd.chance(0.8);
        s.slotUseReplace[i] = rnd.chance(0.6);
    }
    return s;
}

template <class P>
typename PixelTraits<P>::Channel channelFrom(Random& rnd, float v) {
    using T = PixelTraits<P>;
    if constexpr (std::is_floating_point_v<typename T::Channel>) {
        const int k = rnd.below(60);
        if (k == 0) return kNaN;
        if (k == 1) return kInf;
        if (k == 2) return -kInf;
        if (k == 3) return -0.0f;
        if (k == 4) return 1e30f;
        if (k == 5) return 1e-40f;  // subnormal
        return v;
    } else {
        // Keys and spreads can leave 0..1, and an integer channel cannot hold that: -0.2 has to
        // become 0 before scaling. Rounding is to nearest, so 0.5 at 8 bits is 127.5 and gives
        // 128.
        const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        return static_cast<typename T::Channel>(std::lround(clamped * static_cast<float>(T::kFull)));
    }
}

// A row whose pixels lie near the key colours (so matches and near misses
// are frequent), anywhere, in flat runs, or on special values.
template <class P>
std::vector<P> randomRow(Random& rnd, const KeySettings& s, int count) {
    std::vector<P> row(static_cast<std::size_t>(count));
    for (int x = 0; x < count; ++x) {
        P& p = row[static_cast<std::size_t>(x)];
        // The x > 0 test keeps the first pixel from reading before the row. Copies can follow
        // copies, which makes runs longer than two.
        if (x > 0 && rnd.chance(0.25)) {
            p = row[static_cast<std::size_t>(x - 1)];
            continue;
        }
        float rgb[3];
        // The count must be tested first: below(0) would ask for a range from 0 to -1, which the
        // distribution does not allow.
        if (s.numColors > 0 && rnd.chance(0.6)) {
            const PixelF& key = s.slotColor[rnd.below(s.numColors)];
            // At 8 bits 0.01 is about 2.5 levels and 0.15 about 38, so pixels land both close to a
            // key and well away from it.
            const float spread = rnd.chance(0.5) ? 0.01f : 0.15f;
            rgb[0] = key.red + rnd.uniform(-spread, spread);
            rgb[1] = key.green + rnd.uniform(-spread, spread);
            rgb[2] = key.blue + rnd.uniform(-spread, spread);
        } else {
            const float lo = rnd.chance(0.2) ? -0.5f : 0.0f, hi = rnd.chance(0.2) ? 2.0f : 1.0f;
            for (float& c : rgb) c = rnd.uniform(lo, hi);
        }
        const int alphaKind = rnd.below(4);
        const float alpha = alphaKind == 0 ? 0.0f : (alphaKind == 1 ? 1.0f : rnd.uniform(0, 1));
        p.alpha = channelFrom<P>(rnd, alpha);
        p.red = channelFrom<P>(rnd, rgb[0]);
        p.green = channelFrom<P>(rnd, rgb[1]);
        p.blue = channelFrom<P>(rnd, rgb[2]);
    }
    return row;
}

// Per-slot values are not printed; the case number and depth in the failure output are enough to
// draw them again.
std::string describe(const KeySettings& s) {
    return "space " + std::to_string(s.colorSpace) + " perComponent " + std::to_string(s.perComponent) +
           " perColor " + std::to_string(s.perColor) + " premultiplied " + std::to_string(s.premultiplied) +
           " keep " + std::to_string(s.colorKeep) + " replace " + std::to_string(s.enableReplace) +
           " numColors " + std::to_string(s.numColors) + " threshold " + std::to_string(s.threshold);
}

template <class P>
class KeyPassRandom : public ::testing::Test {};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;
TYPED_TEST_SUITE(KeyPassRandom, Depths);

TYPED_TEST(KeyPassRandom, PixelKernelsEqualReferenceBitForBit) {
    using P = TypeParam;
    constexpr int kCases = 10000;
    long matched = 0, total = 0;
    int kernelsSeen[16] = {};
    for (int c = 0; c < kCases; ++c) {
        // Unsigned arithmetic wraps by definition, and the odd multiplier keeps the seeds of one
        // depth distinct. Adding the depth gives each pixel type its own cases.
        Random rnd(1000003u * static_cast<unsigned>(c) + static_cast<unsigned>(PixelTraits<P>::kDepth));
        const KeySettings s = randomSettings(rnd, PixelTraits<P>::kDepth);
        const int count = 1 + rnd.below(70);
        const std::vector<P> src = randomRow<P>(rnd, s, count);

        std::vector<P> expected(src.size());
        reference::keyRow(s, src.data(), expected.data(), count);
        const std::size_t bytes = src.size() * sizeof(P);

        const KeyPass pass = prepareKeyPass(s);
        // Kernel values index this array directly, so they must stay below 16.
        ++kernelsSeen[static_cast<int>(pass.kernel)];
        std::vector<P> single(src.size());
        for (std::size_t x = 0; x < src.size(); ++x) keyPixel(pass, src[x], single[x]);
        std::vector<P> inPlace = src;
        // Source and destination are the same pixel here, so a channel written before the inputs
        // are read would show up.
        for (P& p : inPlace) keyPixel(pass, p, p);

        for (std::size_t x = 0; x < src.size(); ++x) {
            // Bytes are compared because == would reject equal NaNs and accept -0.0 for 0.0.
            ASSERT_EQ(std::memcmp(&single[x], &expected[x], sizeof(P)), 0)
                << "case " << c << " pixel " << x << " of " << count << ": " << describe(s);
        }
        ASSERT_EQ(std::memcmp(inPlace.data(), expected.data(), bytes), 0) << "in place, case " << c;
        for (const P& p : expected) matched += PixelTraits<P>::isZero(p.alpha) ? 0 : 1;
        total += count;
    }
    // The cases must exercise both outcomes and every kernel.
    EXPECT_GT(matched, total / 10);
    EXPECT_LT(matched, total * 9 / 10);
    // The bound relies on YCBCR_BOX being the last kernel; one added after it would go unchecked.
    for (int k = 0; k <= static_cast<int>(KeyKernel::YCBCR_BOX); ++k) EXPECT_GT(kernelsSeen[k], 100) << k;
}

}  // namespace
}  // namespace doz
