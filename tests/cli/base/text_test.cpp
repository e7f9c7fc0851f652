// The text and number tools that the command line's parsers share.
#include "text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "whole_division.h"

namespace {

// Against the real quotient rounded, over signs and remainders: a data window
// left of the origin divides as one right of it.
TEST(WholeDivision, RoundsDownAndUpForEverySign) {
    for (int a = -40; a <= 40; ++a) {
        for (int b = 1; b <= 5; ++b) {
            EXPECT_EQ(dozkey::floorDiv(a, b), int(std::floor(double(a) / b))) << a << "/" << b;
            EXPECT_EQ(dozkey::ceilDiv(a, b), int(std::ceil(double(a) / b))) << a << "/" << b;
        }
    }
}

// The one test of a file's extension that images, sequences and clips go
// by: the last dot of the name, any case, never a folder's or a leading dot.
TEST(Text, ExtensionsAreTheNamesLastDotAnyCase) {
    const struct {
        const char* path;
        bool png, tiff;  // in {".png"}, in {".tif", ".tiff"}
    } cases[] = {
        {"a.png", true, false},      {"A.PNG", true, false},
        {"dir/b.Png", true, false},  {"plate.####.png", true, false},
        {"c.TIFF", false, true},     {"c.tif", false, true},
        {"d.png.mov", false, false}, {"e.pngx", false, false},
        {"png", false, false},       {".png", false, false},
        {"dir.png/f", false, false}, {"g.", false, false},
        {"", false, false},          {"h.tiff.png", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dozkey::hasExtension(c.path, {".png"}), c.png) << c.path;
        EXPECT_EQ(dozkey::hasExtension(c.path, {".tif", ".tiff"}), c.tiff) << c.path;
    }
    EXPECT_FALSE(dozkey::hasExtension("a.png", {}));
}

TEST(Text, CountsAreDigitsOnly) {
    const struct {
        const char* text;
        std::optional<int> count;
    } cases[] = {{"0", 0},
                 {"0042", 42},
                 {"2147483647", 2147483647},
                 {"", std::nullopt},
                 {"-0", std::nullopt},
                 {"+3", std::nullopt},
                 {" 3", std::nullopt},
                 {"3 ", std::nullopt},
                 {"3a", std::nullopt},
                 {"2147483648", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(dozkey::parseCount(c.text), c.count) << "'" << c.text << "'";
}

TEST(Text, NumbersTakeOnePlusAndOnlyFiniteValues) {
    EXPECT_EQ(dozkey::parseNumber<int>("+7"), 7);
    EXPECT_EQ(dozkey::parseNumber<int>("-7"), -7);
    EXPECT_EQ(dozkey::parseNumber<double>("+0.25"), 0.25);
    for (const char* bad : {"++7", "+-7", "+", "", " 7", "7x", "0x10"})
        EXPECT_EQ(dozkey::parseNumber<int>(bad), std::nullopt) << bad;
    for (const char* bad : {"inf", "nan", "1e999", "+inf"})
        EXPECT_EQ(dozkey::parseNumber<double>(bad), std::nullopt) << bad;
}

TEST(Text, SettingsSplitAtTheFirstEqualsSignAndTrim) {
    const auto s = dozkey::splitNameValue(" Color 1 =\t@1,2=3 ");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "Color 1");
    EXPECT_EQ(s->value, "@1,2=3");
    EXPECT_FALSE(dozkey::splitNameValue("Threshold"));
    EXPECT_EQ(dozkey::inQuotes(std::filesystem::path("a b/c.png")), "'a b/c.png'");
}

}  // namespace
