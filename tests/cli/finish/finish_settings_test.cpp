/*
 * Checks how a list of "name=value" texts becomes finishing settings, and how a screen colour is
 * read from text. Accepted lists are checked field by field, while refused ones must throw a
 * Failure with the usage exit code and a message that helps the user correct the setting. The
 * colour parser is also called directly, where a refusal is an empty optional instead of an
 * exception.
 */
#include "finish_settings.h"

#include <gtest/gtest.h>

#include "exit_codes.h"

namespace {

using dozkey::finish::finishSettingsOf;
using dozkey::finish::SpillLimit;

TEST(FinishSettings, NamesInAnyCaseLaterOnesWinOthersPassedOver) {
    // Spill is given twice in different case, MAX and then average, so the result shows which one
    // wins. Threshold lacks the Finish/ prefix and must be passed over without an error.
    const auto s = finishSettingsOf({"Threshold=0.25", "finish/spill=MAX", "Finish/Spill Strength=0.5",
                                     "Finish/Spill=average", "Finish/Spill Luminance=off", "Finish/Unmix=on",
                                     "Finish/Screen Color=#0000FF", "Finish/Garbage Matte=@0,0 @9,0 @9,9",
                                     "Finish/Holdout Matte=hold.####.png", "Finish/Refine Edges=true"});
    ASSERT_TRUE(s.spill.has_value());
    EXPECT_EQ(*s.spill, SpillLimit::Average);
    EXPECT_EQ(s.spillStrength, 0.5f);
    EXPECT_FALSE(s.spillLuminance);
    EXPECT_TRUE(s.unmix);
    EXPECT_TRUE(s.refine);
    ASSERT_TRUE(s.screen.has_value());
    EXPECT_EQ((*s.screen)[2], 1.0f);
    EXPECT_EQ(s.garbage, "@0,0 @9,0 @9,9");
    EXPECT_EQ(s.holdout, "hold.####.png");
    EXPECT_TRUE(s.any());
    // Settings that are present but switched off count as nothing to do, as does a name outside
    // Finish/.
    EXPECT_FALSE(finishSettingsOf({"Threshold=0.25", "Finish/Spill=off", "Finish/Unmix=off"}).any());
}

TEST(FinishSettings, RefusesUnknownNamesAndValuesNamingThem) {
    const std::pair<const char*, const char*> bad[] = {
        {"Finish/Spil=max", "unknown finishing setting 'Finish/Spil'"},
        {"Finish/Spill=green-ish", "off, average, max, red, green or blue"},
        {"Finish/Spill Strength=1.5", "a number from 0 to 1"},
        {"Finish/Spill Strength=half", "a number from 0 to 1"},
        {"Finish/Unmix=yes", "on or off"},
        {"Finish/Screen Color=#00B14", "#RRGGBB"},
        {"Finish/Screen Color=0,256,0", "#RRGGBB"},
        {"Finish/Screen Color=0,177", "#RRGGBB"},
        {"Finish/Garbage Matte=@1,2 @3,4", "a polygon of three corners"},
    };
    for (const auto& [setting, message] : bad) {
        try {
            finishSettingsOf({setting});
            // Reached only when no exception was thrown; the loop still goes on to the remaining
            // settings.
            ADD_FAILURE() << setting << " was taken";
        } catch (const dozkey::Failure& e) {
            EXPECT_EQ(e.code(), dozkey::kExitUsage) << setting;
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << setting << ": " << e.what();
        }
    }
}

TEST(FinishSettings, ScreenColorsInBytesAndFloats) {
    using dozkey::finish::parseScreenColor;
    // The expected values use the same float division by 255, since the arrays are compared
    // exactly. An empty optional compares unequal, so a refusal fails here without being
    // dereferenced.
    EXPECT_EQ(parseScreenColor("#00B140"), (std::array<float, 3>{0, 177 / 255.0f, 64 / 255.0f}));
    EXPECT_EQ(parseScreenColor("0,177,64"), (std::array<float, 3>{0, 177 / 255.0f, 64 / 255.0f}));
    // These parts are kept unscaled, and 2.5 shows that a float may exceed 1, though a negative
    // one is refused below.
    EXPECT_EQ(parseScreenColor("0.1,2.5,0"), (std::array<float, 3>{0.1f, 2.5f, 0}));
    EXPECT_FALSE(parseScreenColor("0.1,-2.5,0").has_value());
    EXPECT_FALSE(parseScreenColor("1,2,3,4").has_value());
}

}  // namespace
