// The decision grid changes no output bit: every one of the 2^24 8-bit
// colours goes through the per-pixel kernel with the grid and without it (the
// exact test), and the two outputs must be the same bytes. Sampling cannot
// prove the grid's enclosures; the whole cube can, at 8 bits, for each key set
// of the table below.
//
// Each slot replaces with a colour of its own, so an output byte names the slot
// that matched: a grid that picks the wrong slot fails as surely as one that
// keeps a pixel the exact test drops. The key sets aim at what the grid finds
// hard: screen greens and blues as users key them; sphere boundaries laid
// through 8-bit colours (a threshold bisected until one colour sits on the
// limit, just inside or just outside); thresholds bisected until the grid's
// bound on a cell touches the limit, so that the cell settles by the narrowest
// of margins; keys whose lightness limit crosses the knee of the Lab curve
// among the darkest colours; keys on both sides of the hue's wrap-around (the
// negative a axis); black, white and grey keys with no threshold but the
// precision tolerance; 25 slots; premultiplied pixels of several alphas, whose
// colours fall between the 8-bit levels. The YUV and YCrCb boxes have sets of
// their own: screen keys, a threshold per component, premultiplied pixels,
// box faces on the bound of a cell in each component, and 25 slots.
//
// What it cannot reach: the rounding margins the grid adds for the exact
// path's single-precision steps lie far inside the gap between every 8-bit
// colour and the bound of its cell (cell borders k / 64 are 8-bit levels only
// at 0 and 1; with the margins removed no key set below shows a difference),
// so those margins are argued in key_grid.cpp, not proven here; the
// enclosures themselves are (halving the reach of the centred form fails
// every key set).
//
// Release build only (ctest label "exhaustive"): a few seconds per key set and
// alpha.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "key/key_grid.h"
#include "key/key_pass.h"
#include "support/reference_color.h"
#include "support/reference_key_pass.h"

namespace doz {
namespace {

using T8 = PixelTraits<Pixel8>;

struct Rgb8 {
    int r, g, b;
};

PixelF colorOf(Rgb8 c) {
    return {1.0f, T8::toFloat(static_cast<std::uint8_t>(c.r)), T8::toFloat(static_cast<std::uint8_t>(c.g)),
            T8::toFloat(static_cast<std::uint8_t>(c.b))};
}

Color3 labOf(Rgb8 c) {
    const PixelF p = colorOf(c);
    return rgbToLab(Color3{{p.red, p.green, p.blue}});
}

// A key at 8 bits (Lab94 per colour unless told) with every slot replacing by
// a colour whose red byte is the slot's number plus one, so that the output
// names the slot.
KeySettings at8Bits(int colorSpace = COLOR_SPACE_LAB94) {
    KeySettings s{};
    s.bitDepth = 8;
    s.colorSpace = colorSpace;
    s.perComponent = false;
    s.perColor = true;
    s.precision = PRECISION_FULL;
    s.precisionTolerance = precisionToleranceFor(PRECISION_FULL, 8);
    s.colorKeep = true;
    s.enableReplace = true;
    for (int i = 0; i < MAX_COLOR_SLOTS; ++i) {
        s.slotReplaceColor[i] = {1.0f, (static_cast<float>(i) + 1.5f) / 255.0f, 0.5f, 0.5f};
        s.slotUseReplace[i] = true;
    }
    return s;
}

struct KeySet {
    std::string name;
    KeySettings settings = at8Bits();
    std::vector<int> alphas = {255};  // of the source pixels; premultiplied sets use several
    std::vector<Rgb8> onBoundary;     // colours a threshold was bisected against
    std::string fault;                // what went wrong in making the set, if anything
};

void addSlot(KeySet& set, Rgb8 key, float threshold) {
    KeySettings& s = set.settings;
    const int i = s.numColors++;
    s.slotColor[i] = colorOf(key);
    s.slotThreshold[i] = threshold;
    s.slotUseColor[i] = true;
}

// The threshold that puts the sphere of `key` right on `pixel` (as the
// reference test decides at 8 bits): the smallest that takes it in, or, when
// !inside, the largest that leaves it out; NaN when no threshold in 0..1 does.
// Thresholds are bisected over their bit patterns, which order positive floats.
float thresholdOnBoundary(Rgb8 key, Rgb8 pixel, bool inside) {
    const Color3 k = labOf(key), p = labOf(pixel);
    const float tolerance = precisionToleranceFor(PRECISION_FULL, 8);
    const auto takesIn = [&](std::uint32_t bits) {
        const float t = std::bit_cast<float>(bits);
        return matchLab94(k, p, {t, t, t}, {1.0f, 1.0f, 1.0f}, tolerance, false);
    };
    std::uint32_t out = 0, in = std::bit_cast<std::uint32_t>(1.0f);
    if (takesIn(out) || !takesIn(in)) return std::nanf("");
    while (in - out > 1) {
        const std::uint32_t mid = out + (in - out) / 2;
        (takesIn(mid) ? in : out) = mid;
    }
    return std::bit_cast<float>(inside ? in : out);
}

// A slot whose sphere passes through `pixel` (channels clamped to 0..255).
void addSlotThrough(KeySet& set, Rgb8 key, Rgb8 pixel, bool inside) {
    const auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    pixel = {clamp(pixel.r), clamp(pixel.g), clamp(pixel.b)};
    const float threshold = thresholdOnBoundary(key, pixel, inside);
    if (std::isnan(threshold)) set.fault += " no threshold puts a sphere on its colour;";
    addSlot(set, key, threshold);
    set.onBoundary.push_back(pixel);
}

// The threshold at which the grid's bound on the cell of `pixel` touches the
// limit of a lone slot keyed at `key`: the smallest that settles the cell as a
// match (inside), or the largest that settles it as no match: the narrowest
// decision the grid makes for that cell. NaN when no threshold in 0..1
// settles the cell so.
float thresholdOnCellBound(const KeySettings& like, Rgb8 key, Rgb8 pixel, bool inside) {
    KeySet lone;
    lone.settings = like;
    lone.settings.numColors = 0;
    addSlot(lone, key, 0.0f);
    const PixelF p = colorOf(pixel);
    std::vector<std::uint8_t> cells(kKeyGridCells);
    const auto settles = [&](std::uint32_t bits) {
        lone.settings.slotThreshold[0] = std::bit_cast<float>(bits);
        buildKeyGrid(prepareKeyPass(lone.settings), cells.data());
        const std::uint8_t code = keyGridLookup(cells.data(), p.red, p.green, p.blue);
        return code == (inside ? 0 : kKeyGridNoMatch);
    };
    // Bisected over bit patterns: `inside`, the cell settles as a match at `above` and not at `below`;
    // else as no match at `below` and not at `above`.
    std::uint32_t below = 0, above = std::bit_cast<std::uint32_t>(1.0f);
    if (inside ? settles(below) || !settles(above) : !settles(below) || settles(above)) return std::nanf("");
    while (above - below > 1) {
        const std::uint32_t mid = below + (above - below) / 2;
        (settles(mid) == inside ? above : below) = mid;
    }
    return std::bit_cast<float>(inside ? above : below);
}

void addSlotOnCellBound(KeySet& set, Rgb8 key, Rgb8 pixel, bool inside) {
    const float threshold = thresholdOnCellBound(set.settings, key, pixel, inside);
    if (std::isnan(threshold)) set.fault += " no threshold puts a cell on its bound;";
    addSlot(set, key, threshold);
}

// The 8-bit colours with a < 0 whose Lab b lies closest to 0 from above (hue
// just below 360 degrees) and from below (hue just above 0), among greens and
// cyans.
void colorsBesideTheHueCut(Rgb8& below360, Rgb8& above0) {
    float bestUp = HUGE_VALF, bestDown = HUGE_VALF;
    for (int r : {0, 40, 90})
        for (int g = 100; g <= 255; g += 5)
            for (int b = 0; b <= 255; ++b) {
                const Color3 lab = labOf({r, g, b});
                if (!(lab[1] < -20.0f)) continue;
                if (lab[2] > 0.0f && lab[2] < bestUp) bestUp = lab[2], below360 = {r, g, b};
                if (lab[2] < 0.0f && -lab[2] < bestDown) bestDown = -lab[2], above0 = {r, g, b};
            }
}

// The key sets. Each is made only by the test that runs it: some bisect their
// thresholds over many grid builds.

// A green screen, its shadow and its spill, at thresholds users set.
void greenScreen(KeySet& k) {
    addSlot(k, {0, 177, 64}, 0.10f);
    addSlot(k, {20, 110, 45}, 0.06f);
    addSlot(k, {90, 200, 120}, 0.04f);
}

// The same keys with the global threshold for all three, colours kept.
void greenScreenGlobalThreshold(KeySet& k) {
    greenScreen(k);
    k.settings.perColor = false;
    k.settings.threshold = 0.15f;
    k.settings.enableReplace = false;
}

void blueScreen(KeySet& k) {
    addSlot(k, {20, 40, 190}, 0.12f);
    addSlot(k, {10, 25, 120}, 0.07f);
}

// Premultiplied: colours r * a fall between the 8-bit levels.
void greenScreenPremultiplied(KeySet& k) {
    k.settings.premultiplied = true;
    k.alphas = {254, 200, 128, 37};
    addSlot(k, {0, 177, 64}, 0.10f);
    addSlot(k, {0, 60, 20}, 0.05f);
}

// Lightness decides: boundaries through colours lighter and darker than the
// key, along the grey axis and beside it.
void nearLightness(KeySet& k) {
    addSlotThrough(k, {128, 128, 128}, {141, 141, 141}, true);
    addSlotThrough(k, {60, 150, 70}, {75, 165, 85}, false);
    addSlotThrough(k, {60, 150, 70}, {48, 138, 58}, true);
    addSlotThrough(k, {200, 60, 60}, {212, 72, 72}, false);
    addSlotThrough(k, {30, 30, 200}, {24, 24, 194}, true);
    addSlotThrough(k, {230, 230, 230}, {243, 243, 243}, false);
}

// The knee of the Lab curve: Y crosses it near (0, 0, 10) and (4, 0, 0), X and
// Z lower still.
void darkKeysAtTheKnee(KeySet& k) {
    addSlotThrough(k, {0, 0, 10}, {0, 0, 14}, true);
    addSlotThrough(k, {4, 0, 0}, {7, 0, 0}, false);
    addSlotThrough(k, {1, 1, 1}, {3, 2, 3}, true);
    addSlotThrough(k, {0, 2, 9}, {1, 0, 12}, false);
}

// Keys on either side of the hue's cut, spheres reaching across it.
void hueWrapAround(KeySet& k) {
    Rgb8 below360{}, above0{};
    colorsBesideTheHueCut(below360, above0);
    const auto hue = [](Rgb8 c) {
        const Color3 lab = labOf(c);
        return std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi + 180.0;
    };
    if (!(hue(below360) > 359.0 && hue(above0) < 1.0)) k.fault += " keys too far from the cut;";
    addSlot(k, below360, 0.08f);
    addSlot(k, above0, 0.08f);
    addSlotThrough(k, below360, {below360.r, below360.g, below360.b + 12}, true);
    addSlotThrough(k, above0, {above0.r, above0.g + 10, above0.b}, false);
}

// No threshold but the tolerance: spheres under one level wide.
void blackWhiteGreyAtTolerance(KeySet& k) {
    k.settings.perColor = false;
    k.settings.threshold = 0.0f;
    addSlot(k, {0, 0, 0}, 0.0f);
    addSlot(k, {255, 255, 255}, 0.0f);
    addSlot(k, {128, 128, 128}, 0.0f);
    addSlot(k, {0, 255, 0}, 0.0f);
}

// Cells whose bounds touch their slot's limit, in lightness, chroma and hue,
// near the knee and across the hue's cut: the narrowest margins the grid
// settles on.
void cellsOnTheirBounds(KeySet& k) {
    addSlotOnCellBound(k, {0, 177, 64}, {0, 150, 50}, true);
    addSlotOnCellBound(k, {0, 177, 64}, {40, 215, 100}, false);
    addSlotOnCellBound(k, {128, 128, 128}, {150, 150, 150}, true);
    addSlotOnCellBound(k, {128, 128, 128}, {100, 100, 100}, false);
    addSlotOnCellBound(k, {200, 60, 60}, {200, 90, 60}, true);
    addSlotOnCellBound(k, {200, 60, 60}, {230, 60, 80}, false);
    addSlotOnCellBound(k, {20, 40, 190}, {40, 40, 220}, true);
    addSlotOnCellBound(k, {0, 0, 10}, {0, 0, 24}, true);
    addSlotOnCellBound(k, {3, 0, 0}, {12, 0, 0}, false);
    addSlotOnCellBound(k, {0, 200, 160}, {0, 220, 150}, true);
    addSlotOnCellBound(k, {0, 200, 160}, {0, 190, 175}, false);
    addSlotOnCellBound(k, {240, 240, 200}, {255, 255, 230}, true);
}

// 25 slots spread over the cube, overlapping, some switched off.
void twentyFiveSlots(KeySet& k) {
    for (int i = 0; i < MAX_COLOR_SLOTS; ++i)
        addSlot(k, {(i * 53) % 256, (i * 97 + 40) % 256, (i * 151 + 90) % 256},
                0.03f + 0.02f * static_cast<float>(i % 7));
    for (int i = 5; i < MAX_COLOR_SLOTS; i += 6) k.settings.slotUseColor[i] = false;
}

// 25 spheres each laid through a colour, alternately just inside and just
// outside, in every direction from their keys.
void twentyFiveBoundaries(KeySet& k) {
    for (int i = 0; i < MAX_COLOR_SLOTS; ++i) {
        const Rgb8 key{(i * 71 + 20) % 236 + 10, (i * 113 + 100) % 236 + 10, (i * 37 + 50) % 236 + 10};
        const int step = 3 + i % 9;
        const Rgb8 pixel{key.r + (i % 3 == 0 ? step : -step), key.g + (i % 3 == 1 ? step : step / 3),
                         key.b - (i % 3 == 2 ? step : step / 2)};
        addSlotThrough(k, key, pixel, i % 2 == 0);
    }
}

// The YUV and YCrCb boxes, wide enough for the grid to be used.

// The clip benchmark's keys (bench/clip_bench.sh).
void yuvGreenScreen(KeySet& k) {
    k.settings = at8Bits(COLOR_SPACE_YUV);
    addSlot(k, {0, 177, 64}, 0.2f);
    addSlot(k, {16, 160, 80}, 0.2f);
    addSlot(k, {32, 192, 112}, 0.2f);
}

// A threshold of its own for each component and slot.
void yuvPerComponent(KeySet& k) {
    k.settings = at8Bits(COLOR_SPACE_YUV);
    k.settings.perComponent = true;
    addSlot(k, {0, 177, 64}, 0.0f);
    addSlot(k, {200, 40, 40}, 0.0f);
    const float thresholds[2][3] = {{0.15f, 0.31f, 0.22f}, {0.4f, 0.17f, 0.26f}};
    for (int i = 0; i < 2; ++i) {
        k.settings.slotThreshold1[i] = thresholds[i][0];
        k.settings.slotThreshold2[i] = thresholds[i][1];
        k.settings.slotThreshold3[i] = thresholds[i][2];
    }
}

void ycbcrBlueScreenPremultiplied(KeySet& k) {
    k.settings = at8Bits(COLOR_SPACE_YCRCB);
    k.settings.premultiplied = true;
    k.alphas = {255, 200, 77};
    addSlot(k, {20, 40, 190}, 0.25f);
    addSlot(k, {10, 25, 120}, 0.18f);
}

// Boxes whose faces touch the bound of a cell, in each component.
void yuvCellsOnTheirBounds(KeySet& k) {
    k.settings = at8Bits(COLOR_SPACE_YUV);
    addSlotOnCellBound(k, {0, 177, 64}, {0, 177, 200}, true);
    addSlotOnCellBound(k, {0, 177, 64}, {0, 60, 64}, false);
    addSlotOnCellBound(k, {0, 177, 64}, {180, 177, 64}, true);
    addSlotOnCellBound(k, {128, 128, 128}, {255, 255, 255}, false);
}

void ycbcrCellsOnTheirBounds(KeySet& k) {
    k.settings = at8Bits(COLOR_SPACE_YCRCB);
    addSlotOnCellBound(k, {20, 40, 190}, {20, 40, 40}, true);
    addSlotOnCellBound(k, {20, 40, 190}, {180, 40, 190}, false);
    addSlotOnCellBound(k, {200, 200, 40}, {60, 200, 40}, true);
    addSlotOnCellBound(k, {0, 0, 0}, {90, 90, 90}, false);
}

// 25 slots over the cube, overlapping, some switched off.
void ycbcrTwentyFiveSlots(KeySet& k) {
    k.settings = at8Bits(COLOR_SPACE_YCRCB);
    twentyFiveSlots(k);
    for (int i = 0; i < MAX_COLOR_SLOTS; ++i) k.settings.slotThreshold[i] += 0.15f;
}

struct KeySetEntry {
    const char* name;
    void (*make)(KeySet&);
};

// One key set per line, which the formatter would pack into few.
// clang-format off
constexpr KeySetEntry kKeySets[] = {
    {"GreenScreen", greenScreen},
    {"GreenScreenGlobalThreshold", greenScreenGlobalThreshold},
    {"BlueScreen", blueScreen},
    {"GreenScreenPremultiplied", greenScreenPremultiplied},
    {"NearLightness", nearLightness},
    {"DarkKeysAtTheKnee", darkKeysAtTheKnee},
    {"HueWrapAround", hueWrapAround},
    {"BlackWhiteGreyAtTolerance", blackWhiteGreyAtTolerance},
    {"CellsOnTheirBounds", cellsOnTheirBounds},
    {"TwentyFiveSlots", twentyFiveSlots},
    {"TwentyFiveBoundaries", twentyFiveBoundaries},
    {"YuvGreenScreen", yuvGreenScreen},
    {"YuvPerComponent", yuvPerComponent},
    {"YCbCrBlueScreenPremultiplied", ycbcrBlueScreenPremultiplied},
    {"YuvCellsOnTheirBounds", yuvCellsOnTheirBounds},
    {"YCbCrCellsOnTheirBounds", ycbcrCellsOnTheirBounds},
    {"YCbCrTwentyFiveSlots", ycbcrTwentyFiveSlots},
};
// clang-format on

KeySet keySet(std::size_t index) {
    KeySet set;
    set.name = kKeySets[index].name;
    kKeySets[index].make(set);
    return set;
}

std::string describe(const Pixel8& p) {
    std::ostringstream out;
    out << "(a " << +p.alpha << ", r " << +p.red << ", g " << +p.green << ", b " << +p.blue << ")";
    return out.str();
}

// The grid built as the render driver builds it: into memory of kKeyGridCells
// bytes held as 4-byte elements, which the host hands over uncleared.
std::vector<std::int32_t> builtGrid(const KeyPass& pass, std::uint8_t fill) {
    std::vector<std::int32_t> memory(kKeyGridCells / 4);
    std::memset(memory.data(), fill, memory.size() * sizeof(std::int32_t));
    buildKeyGrid(pass, reinterpret_cast<std::uint8_t*>(memory.data()));
    return memory;
}

class KeyGridExhaustive : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeyGridExhaustive, EveryColorKeysAsTheExactTest) {
    const KeySet set = keySet(GetParam());
    ASSERT_EQ(set.fault, "");
    const KeySettings& s = set.settings;
    const KeyPass exact = prepareKeyPass(s);
    ASSERT_TRUE(keyGridUseful(exact));
    ASSERT_EQ(exact.grid, nullptr);

    // Every cell is written, whatever the memory held.
    const std::vector<std::int32_t> memory = builtGrid(exact, 0x00);
    ASSERT_EQ(memory, builtGrid(exact, 0xA5));
    const auto* cells = reinterpret_cast<const std::uint8_t*>(memory.data());
    KeyPass withGrid = exact;
    withGrid.grid = cells;

    constexpr int kShown = 8;
    std::int64_t mismatches = 0, settled = 0, colors = 0;
    std::ostringstream first;
    for (const int a : set.alphas) {
        const float alpha = T8::toFloat(static_cast<std::uint8_t>(a));
        for (int r = 0; r < 256; ++r) {
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) {
                    const Pixel8 src{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(r),
                                     static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
                    Pixel8 fast{}, slow{};
                    keyPixel<Pixel8>(withGrid, src, fast);
                    keyPixel<Pixel8>(exact, src, slow);
                    float fr = T8::toFloat(src.red), fg = T8::toFloat(src.green), fb = T8::toFloat(src.blue);
                    if (s.premultiplied) fr = fr * alpha, fg = fg * alpha, fb = fb * alpha;
                    const std::uint8_t code = keyGridLookup(cells, fr, fg, fb);
                    settled += code != kKeyGridUnsettled;
                    ++colors;
                    if (std::memcmp(&fast, &slow, sizeof(Pixel8)) == 0) continue;
                    if (mismatches++ < kShown)
                        first << "\n  source " << describe(src) << ": with the grid " << describe(fast)
                              << ", exact " << describe(slow) << ", cell entry " << +code;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << set.name << ": " << mismatches
                             << " colours differ; the first:" << first.str();
    // The proof says little unless the grid decides most colours.
    EXPECT_GT(settled, colors / 2) << set.name << ": " << settled << " of " << colors << " settled";
    std::printf("%s: %lld of %lld colours settled by the grid, %lld differ\n", set.name.c_str(),
                static_cast<long long>(settled), static_cast<long long>(colors),
                static_cast<long long>(mismatches));
}

// The exact test is itself the reference's decision: on a lattice of levels
// and on the colours the thresholds were bisected against, the kernel without
// the grid gives the reference's bytes.
TEST_P(KeyGridExhaustive, TheExactTestIsTheReference) {
    const KeySet set = keySet(GetParam());
    ASSERT_EQ(set.fault, "");
    const KeyPass exact = prepareKeyPass(set.settings);
    std::vector<Rgb8> colors = set.onBoundary;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) colors.push_back({r, g, b});
    for (const int a : set.alphas) {
        for (const Rgb8 c : colors) {
            const Pixel8 src{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(c.r),
                             static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b)};
            Pixel8 fast{}, slow{};
            keyPixel<Pixel8>(exact, src, fast);
            reference::keyPixel<Pixel8>(set.settings, src, slow);
            ASSERT_EQ(std::memcmp(&fast, &slow, sizeof(Pixel8)), 0)
                << set.name << ": source " << describe(src) << ", kernel " << describe(fast) << ", reference "
                << describe(slow);
        }
    }
}

std::string nameOf(const ::testing::TestParamInfo<std::size_t>& info) {
    return kKeySets[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(KeySets, KeyGridExhaustive, ::testing::Range<std::size_t>(0, std::size(kKeySets)),
                         nameOf);

}  // namespace
}  // namespace doz
