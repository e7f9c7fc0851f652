// The decision grid against the per-pixel reference: with the grid in
// place the per-pixel kernel must still give the reference's bytes, for
// colours anywhere in the cube, right on and next to cell borders, close to the
// key colours (where decisions turn), and outside the cube (where the grid
// must step aside). The grid must also settle most of the cube, or it is no
// use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "key/key_grid.h"
#include "key/key_pass.h"
#include "support/random.h"
#include "support/reference_key_pass.h"

namespace doz {
namespace {

using test::Random;

// A key of a space the grid serves (Lab94 per colour, the YUV and YCrCb
// boxes) with a few slots, thresholds where keys are usually set: for the
// boxes, wide enough for the grid to be used.
KeySettings gridSettings(Random& rnd) {
    KeySettings s{};
    s.bitDepth = 16;
    const int space = rnd.below(3);
    s.colorSpace = space == 0 ? COLOR_SPACE_LAB94 : (space == 1 ? COLOR_SPACE_YUV : COLOR_SPACE_YCRCB);
    const bool box = s.colorSpace != COLOR_SPACE_LAB94;
    s.perComponent = box && rnd.chance(0.5);
    s.perColor = rnd.chance(0.5);
    s.premultiplied = rnd.chance(0.3);
    s.colorKeep = rnd.chance(0.5);
    s.enableReplace = true;
    s.numColors = 1 + rnd.below(6);
    s.precision = 1 + rnd.below(3);
    s.precisionTolerance = precisionToleranceFor(s.precision, 16);
    const float lowest = box ? 0.15f : 0.0f;
    s.threshold = rnd.uniform(lowest, 0.3f);
    s.threshold1 = rnd.uniform(lowest, 0.3f);
    s.threshold2 = rnd.uniform(lowest, 0.3f);
    s.threshold3 = rnd.uniform(lowest, 0.3f);
    for (int i = 0; i < MAX_COLOR_SLOTS; ++i) {
        // Colour parameters are 8-bit; now and then an arbitrary float.
        const auto channel = [&] {
            return rnd.chance(0.8) ? static_cast<float>(rnd.below(256)) / 255.0f : rnd.uniform(0.0f, 1.0f);
        };
        s.slotColor[i] = {1.0f, channel(), channel(), channel()};
        if (rnd.chance(0.3))
            s.slotColor[i] = {1.0f, 0.0f, channel() * 0.4f + 0.6f, channel() * 0.4f};  // greens
        s.slotReplaceColor[i] = {1.0f, rnd.uniform(0, 1), rnd.uniform(0, 1), rnd.uniform(0, 1)};
        s.slotThreshold[i] = rnd.uniform(lowest, 0.3f);
        s.slotThreshold1[i] = rnd.uniform(lowest, 0.3f);
        s.slotThreshold2[i] = rnd.uniform(lowest, 0.3f);
        s.slotThreshold3[i] = rnd.uniform(lowest, 0.3f);
        s.slotUseColor[i] = rnd.chance(0.85);
        s.slotUseReplace[i] = rnd.chance(0.5);
    }
    return s;
}

// A colour channel of one of the kinds that matter to the grid.
float sampleChannel(Random& rnd, float near) {
    switch (rnd.below(6)) {
        case 0:  // a cell border, or one float step beside it
        {
            const float border = static_cast<float>(rnd.below(kKeyGridSide + 1)) / kKeyGridSide;
            const int side = rnd.below(3);
            return side == 0 ? border : std::nextafter(border, side == 1 ? 0.0f : 2.0f);
        }
        case 1:
        case 2:  // close to a key colour
            return near + rnd.uniform(-0.08f, 0.08f);
        default: return rnd.uniform(0.0f, 1.0f);
    }
}

template <class P>
P samplePixel(Random& rnd, const KeySettings& s) {
    using T = PixelTraits<P>;
    const PixelF& key = s.slotColor[rnd.below(s.numColors)];
    const float rgb[3] = {sampleChannel(rnd, key.red), sampleChannel(rnd, key.green),
                          sampleChannel(rnd, key.blue)};
    const float alpha = rnd.chance(0.7) ? 1.0f : rnd.uniform(0.0f, 1.0f);
    P p{};
    if constexpr (std::is_floating_point_v<typename T::Channel>) {
        p = {alpha, rgb[0], rgb[1], rgb[2]};
        if (rnd.chance(0.02)) p.green = rnd.chance(0.5) ? std::numeric_limits<float>::quiet_NaN() : 1.5f;
    } else {
        const auto q = [](float v) {
            const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
            return static_cast<typename T::Channel>(std::lround(c * static_cast<float>(T::kFull)));
        };
        p = {q(alpha), q(rgb[0]), q(rgb[1]), q(rgb[2])};
        if constexpr (std::is_same_v<P, Pixel16>) {
            if (rnd.chance(0.02))
                p.blue = static_cast<std::uint16_t>(32769 + rnd.below(32767));  // above full
        }
    }
    return p;
}

template <class P>
void expectGridKeysLikeTheReference(unsigned seed) {
    Random rnd(seed);
    std::vector<std::uint8_t> cells(kKeyGridCells);
    std::int64_t settled = 0, total = 0;
    for (int round = 0; round < 24; ++round) {
        const KeySettings s = gridSettings(rnd);
        KeyPass pass = prepareKeyPass(s);
        if (!keyGridUseful(pass)) continue;
        buildKeyGrid(pass, cells.data());
        pass.grid = cells.data();
        for (int n = 0; n < 4000; ++n) {
            const P src = samplePixel<P>(rnd, s);
            P fast{}, slow{};
            keyPixel<P>(pass, src, fast);
            reference::keyPixel<P>(s, src, slow);
            ASSERT_EQ(std::memcmp(&fast, &slow, sizeof(P)), 0)
                << "round " << round << " pixel " << n << " (" << +src.red << ", " << +src.green << ", "
                << +src.blue << ", alpha " << +src.alpha << ")";
            using T = PixelTraits<P>;
            float r = T::toFloat(src.red), g = T::toFloat(src.green), b = T::toFloat(src.blue);
            if (s.premultiplied) {
                const float a = T::toFloat(src.alpha);
                r = r * a, g = g * a, b = b * a;
            }
            settled += keyGridLookup(cells.data(), r, g, b) != kKeyGridUnsettled;
            ++total;
        }
    }
    // The samples crowd around decision boundaries, yet most must be settled,
    // or the comparison above says little about the grid.
    EXPECT_GT(settled, total / 2) << settled << " of " << total;
}

TEST(KeyGrid, KeysLikeTheReferenceAtEveryDepth) {
    expectGridKeysLikeTheReference<Pixel8>(11);
    expectGridKeysLikeTheReference<Pixel16>(12);
    expectGridKeysLikeTheReference<PixelF>(13);
}

// Where the bounds are tightest: every settled cell next to a cell with
// another entry. Its corners, centre and a few inner points must all get the
// cell's decision from the reference. Each slot replaces with its own colour,
// so the output names the slot that matched.
TEST(KeyGrid, CellsOnTheFrontierHoldTheirDecisionEverywhere) {
    Random rnd(21);
    std::vector<std::uint8_t> cells(kKeyGridCells);
    for (int round = 0; round < 6; ++round) {
        KeySettings s = gridSettings(rnd);
        s.premultiplied = false;
        s.colorKeep = true;
        s.enableReplace = true;
        for (int i = 0; i < MAX_COLOR_SLOTS; ++i) {
            s.slotUseReplace[i] = true;
            s.slotReplaceColor[i] = {1.0f, static_cast<float>(i + 2), 0.0f, 0.0f};
        }
        KeyPass pass = prepareKeyPass(s);
        if (!keyGridUseful(pass)) continue;
        buildKeyGrid(pass, cells.data());
        const auto at = [&](int i, int j, int k) {
            return cells[static_cast<std::size_t>((i * kKeyGridSide + j) * kKeyGridSide + k)];
        };
        int checked = 0;
        for (int i = 0; i < kKeyGridSide; ++i) {
            for (int j = 0; j < kKeyGridSide; ++j) {
                for (int k = 0; k < kKeyGridSide; ++k) {
                    const std::uint8_t code = at(i, j, k);
                    if (code == kKeyGridUnsettled) continue;
                    bool frontier = false;
                    for (int d = 0; d < 3 && !frontier; ++d) {
                        for (int step : {-1, 1}) {
                            int n[3] = {i, j, k};
                            n[d] += step;
                            if (n[d] >= 0 && n[d] < kKeyGridSide && at(n[0], n[1], n[2]) != code)
                                frontier = true;
                        }
                    }
                    if (!frontier) continue;
                    ++checked;
                    const float side = static_cast<float>(kKeyGridSide);
                    const auto point = [&](float u, float v, float w) {
                        const PixelF src{1.0f, (static_cast<float>(i) + u) / side,
                                         (static_cast<float>(j) + v) / side,
                                         (static_cast<float>(k) + w) / side};
                        PixelF out{};
                        reference::keyPixel<PixelF>(s, src, out);
                        const float expected =
                            code == kKeyGridNoMatch ? src.red : static_cast<float>(pass.slot[code] + 2);
                        const float expectedAlpha = code == kKeyGridNoMatch ? 0.0f : 1.0f;
                        ASSERT_EQ(out.red, expected) << "cell " << i << " " << j << " " << k;
                        ASSERT_EQ(out.alpha, expectedAlpha) << "cell " << i << " " << j << " " << k;
                    };
                    for (int corner = 0; corner < 8; ++corner)
                        point(static_cast<float>(corner & 1), static_cast<float>(corner >> 1 & 1),
                              static_cast<float>(corner >> 2 & 1));
                    point(0.5f, 0.5f, 0.5f);
                    for (int n = 0; n < 4; ++n)
                        point(rnd.uniform(0, 1), rnd.uniform(0, 1), rnd.uniform(0, 1));
                }
            }
        }
        EXPECT_GT(checked, 0);
    }
}

// A green screen key as users set it: the key colour's own cell and the cube
// far from it are settled, and most of the cube is.
TEST(KeyGrid, SettlesTheKeyColorAndTheFarCube) {
    KeySettings s{};
    s.colorSpace = COLOR_SPACE_LAB94;
    s.numColors = 1;
    s.threshold = 0.05f;
    s.precision = 1;
    s.precisionTolerance = precisionToleranceFor(1, 16);
    s.slotColor[0] = {1.0f, 0.0f, 177.0f / 255.0f, 64.0f / 255.0f};
    s.slotUseColor[0] = true;
    const KeyPass pass = prepareKeyPass(s);
    ASSERT_TRUE(keyGridUseful(pass));
    std::vector<std::uint8_t> cells(kKeyGridCells);
    buildKeyGrid(pass, cells.data());

    EXPECT_EQ(keyGridLookup(cells.data(), 0.0f, 177.0f / 255.0f, 64.0f / 255.0f), 0);
    EXPECT_EQ(keyGridLookup(cells.data(), 1.0f, 1.0f, 1.0f), kKeyGridNoMatch);
    EXPECT_EQ(keyGridLookup(cells.data(), 0.05f, 0.05f, 0.05f), kKeyGridNoMatch);
    EXPECT_EQ(keyGridLookup(cells.data(), 0.0f, 1.5f, 0.25f), kKeyGridUnsettled);  // outside the cube
    EXPECT_EQ(keyGridLookup(cells.data(), std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f),
              kKeyGridUnsettled);
    std::int64_t unsettled = 0;
    for (std::uint8_t c : cells) unsettled += c == kKeyGridUnsettled;
    EXPECT_LT(unsettled, kKeyGridCells / 20);
}

// The grid is used where it pays: always for Lab94 per colour, for the YUV
// and YCrCb boxes only when every limit is wide beside a cell, never for the
// tests that cost less than a lookup.
TEST(KeyGrid, UsedWhereItPays) {
    KeySettings s{};
    s.numColors = 1;
    s.slotUseColor[0] = true;
    for (const float threshold : {0.1f, 0.2f}) {
        s.threshold = s.threshold1 = s.threshold2 = s.threshold3 = threshold;
        for (int space = 1; space <= 6; ++space) {
            for (bool perComponent : {false, true}) {
                s.colorSpace = space;
                s.perComponent = perComponent;
                const bool lab94 = space == COLOR_SPACE_LAB94 && !perComponent;
                const bool box = space == COLOR_SPACE_YUV || space == COLOR_SPACE_YCRCB;
                EXPECT_EQ(keyGridUseful(prepareKeyPass(s)), lab94 || (box && threshold > 0.15f))
                    << "space " << space << ", per component " << perComponent << ", threshold " << threshold;
            }
        }
    }
    s.colorSpace = COLOR_SPACE_YUV;
    s.perComponent = true;
    s.threshold2 = 0.1f;  // one narrow side is enough to leave the grid out
    EXPECT_FALSE(keyGridUseful(prepareKeyPass(s)));
    // A grid built for a kernel it does not serve leaves every pixel to the exact test.
    s.colorSpace = COLOR_SPACE_RGB;
    std::vector<std::uint8_t> cells(kKeyGridCells, 0);
    buildKeyGrid(prepareKeyPass(s), cells.data());
    EXPECT_EQ(std::count(cells.begin(), cells.end(), kKeyGridUnsettled), kKeyGridCells);
    s.colorSpace = COLOR_SPACE_LAB94;
    s.perComponent = false;
    s.slotUseColor[0] = false;
    EXPECT_FALSE(keyGridUseful(prepareKeyPass(s)));  // no slot to decide
}

}  // namespace
}  // namespace doz
