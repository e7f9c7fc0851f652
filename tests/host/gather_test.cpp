// Gathering one render's settings from the host: values, tolerance, and that
// every parameter goes back on every path.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/gather_key_settings.h"
#include "host/host_suites.h"
#include "host/params.h"
#include "support/module_fixture.h"

namespace {

using doz::KeySettings;

// Each test calls doz::gatherKeySettings inside a simulated smart render command and checks three
// things: the KeySettings it fills, the error or exception that comes out, and the host calls it
// logged. Values are set on the host first, then gather() runs the command, then calls() counts
// log entries by exact name. The log is shared and keeps growing, so SetUp empties it after
// parameter setup, and a test that counts calls over several gatherings must empty it between
// them.
class Gather : public doztest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
        host->clearCallLog();
    }

    // Runs the gathering as a command of the host, so its checkouts happen where a render would
    // make them. Only the input half of the extra is filled, since the bit depth is read from
    // there, and the callbacks pointer is null. An exception from the gathering passes through to
    // the test.
    PF_Err gather(KeySettings& s, short depth = 16) {
        PF_SmartRenderInput input{};
        input.bitdepth = depth;
        PF_SmartRenderExtra extra{&input, nullptr};
        return host->call(PF_Cmd_SMART_RENDER, [&](PF_InData& in, PF_OutData&) {
            return doz::gatherKeySettings(&in, &extra, &s);
        });
    }

    long calls(const std::string& name) const {
        return std::count(host->callLog().begin(), host->callLog().end(), name);
    }
};

TEST_F(Gather, DefaultsArriveAsDeclared) {
    KeySettings s;
    ASSERT_EQ(gather(s), PF_Err_NONE);
    EXPECT_EQ(s.numColors, 1);
    EXPECT_EQ(s.colorSpace, doz::COLOR_SPACE_RGB);
    EXPECT_EQ(s.precision, doz::PRECISION_FULL);
    EXPECT_EQ(s.edgeBlurDirection, 2);
    EXPECT_EQ(s.edgeThinDistanceType, 1);
    EXPECT_EQ(s.bitDepth, 16);
    EXPECT_TRUE(s.slotUseColor[0]);
    EXPECT_FALSE(s.slotUseReplace[0]);
    EXPECT_EQ(s.slotColor[0].alpha, 1.0f);
    EXPECT_EQ(s.slotColor[0].green, 0.0f);
    // 17 parameters are taken out whatever the number of colors, and 8 more for each active slot:
    // one color gives 25. The checkins must match, or a parameter stays out.
    EXPECT_EQ(calls("checkout_param"), 17 + 8);
    EXPECT_EQ(calls("checkin_param"), 17 + 8);
    EXPECT_EQ(calls("AcquireSuite:PF ColorParamSuite"), 1);
    expectClean();
}

TEST_F(Gather, ValuesAreConvertedOnce) {
    host->setParamValue(doz::PARAM_EDGE_THIN_AMOUNT, -37);
    host->setParamValue(doz::PARAM_THRESHOLD, 0.1);
    host->setParamValue(doz::PARAM_EDGE_BLUR_AMOUNT, 12.5);
    host->setParamValue(doz::PARAM_COLOR_KEEP, 1);
    host->setParamValue(doz::PARAM_COLOR_SPACE, 4);
    host->setParamValue(doz::PARAM_NUM_COLORS, 3);
    host->setColorValue(doz::slotParam(2, doz::PARAM_SLOT_COLOR), PF_Pixel{255, 0, 177, 64});
    // PF_Pixel lists alpha first, then red, green and blue, so 128 is the alpha here and 255 the
    // red.
    host->setColorValue(doz::slotParam(2, doz::PARAM_SLOT_REPLACE_COLOR), PF_Pixel{128, 255, 1, 2});
    host->setParamValue(doz::slotParam(1, doz::PARAM_SLOT_USE_COLOR), 0);
    host->setParamValue(doz::slotParam(2, doz::PARAM_SLOT_THRESHOLD_2), 0.75);
    KeySettings s;
    ASSERT_EQ(gather(s, 8), PF_Err_NONE);
    EXPECT_EQ(s.edgeThinAmount, -37);
    // 0.1 has no exact binary form, so exact equality holds only if the stored value is narrowed
    // straight to the nearest float.
    EXPECT_EQ(s.threshold, 0.1f);
    EXPECT_EQ(s.edgeBlurAmount, 12.5f);
    EXPECT_TRUE(s.colorKeep);
    EXPECT_EQ(s.colorSpace, doz::COLOR_SPACE_LAB94);
    EXPECT_EQ(s.numColors, 3);
    EXPECT_FALSE(s.slotUseColor[1]);  // still taken out and converted
    EXPECT_EQ(s.slotColor[2].green, 177.0f / 255.0f);
    EXPECT_EQ(s.slotColor[2].blue, 64.0f / 255.0f);
    EXPECT_EQ(s.slotReplaceColor[2].alpha, 128.0f / 255.0f);
    EXPECT_EQ(s.slotReplaceColor[2].red, 1.0f);
    EXPECT_EQ(s.slotThreshold2[2], 0.75f);
    EXPECT_EQ(calls("checkout_param"), 17 + 3 * 8);
    // Two colors, key and replacement, for each of three slots. Slot 1 counts too, although its
    // use flag is off.
    EXPECT_EQ(calls("PF_GetFloatingPointColorFromColorDef"), 6);
    expectClean();
}

// A colour given in floats reaches the effect as given, above 1 too, through
// the colour suite; given again in 8 bits, it is the 8-bit value again.
TEST_F(Gather, FloatColorsPassThroughTheColorSuite) {
    const int color = doz::slotParam(0, doz::PARAM_SLOT_COLOR);
    host->setFloatColorValue(color, PF_PixelFloat{1, 0.2f, 2.5f, 0.3f});
    KeySettings s;
    ASSERT_EQ(gather(s, 32), PF_Err_NONE);
    EXPECT_EQ(s.slotColor[0].red, 0.2f);
    EXPECT_EQ(s.slotColor[0].green, 2.5f);
    EXPECT_EQ(s.slotColor[0].blue, 0.3f);
    EXPECT_EQ(s.slotColor[0].alpha, 1.0f);
    const PF_Pixel& bytes = host->params()[std::size_t(color)]->def.u.cd.value;
    // The host also keeps an 8-bit form: 0.2 * 255 is 51, 2.5 is clamped to 255, and 0.3 * 255 =
    // 76.5 rounds up to 77. The gathering must not read these bytes, or green would arrive as 1.
    EXPECT_EQ((std::vector<int>{bytes.red, bytes.green, bytes.blue}), (std::vector<int>{51, 255, 77}));

    host->setColorValue(color, PF_Pixel{255, 0, 177, 64});
    ASSERT_EQ(gather(s, 32), PF_Err_NONE);
    EXPECT_EQ(s.slotColor[0].green, 177.0f / 255.0f);
    EXPECT_THROW(host->setFloatColorValue(color, PF_PixelFloat{1, -0.1f, 0, 0}), std::invalid_argument);
    expectClean();
}

TEST_F(Gather, ToleranceFollowsPrecisionAndDepth) {
    struct Case {
        int precision;
        short depth;
        float tolerance;
    };
    // The coarser of the precision setting and the render's depth decides. Precision 3 at 32 bits
    // gives 1/510, half an 8-bit step, because of the setting; precision 2 at 8 bits gives the
    // same because of the depth. Precision 1 follows the depth alone: 2^-16 at 16 bits, 1e-6 at
    // 32.
    const Case cases[] = {
        {3, 32, 1.0f / 510.0f}, {2, 8, 1.0f / 510.0f}, {1, 16, 0x1p-16f}, {1, 32, 1e-6f}, {2, 32, 0x1p-16f},
    };
    for (const Case& c : cases) {
        host->setParamValue(doz::PARAM_PRECISION, c.precision);
        KeySettings s;
        ASSERT_EQ(gather(s, c.depth), PF_Err_NONE);
        EXPECT_EQ(s.precisionTolerance, c.tolerance) << "precision " << c.precision << " depth " << c.depth;
    }
}

// With a count of zero the color suite is not even acquired, so such a render does not depend on
// it.
TEST_F(Gather, NoColorsTakesNoSlotAndNoColorSuite) {
    host->setParamValue(doz::PARAM_NUM_COLORS, 0);
    KeySettings s;
    ASSERT_EQ(gather(s), PF_Err_NONE);
    EXPECT_EQ(s.numColors, 0);
    EXPECT_EQ(calls("checkout_param"), 17);
    EXPECT_EQ(calls("AcquireSuite:PF ColorParamSuite"), 0);
    expectClean();
}

// The parameters go back first, then the colour suite: every checkin comes
// before the suite's release.
TEST_F(Gather, ParametersGoBackBeforeTheColorSuite) {
    host->setParamValue(doz::PARAM_NUM_COLORS, 3);
    KeySettings s;
    ASSERT_EQ(gather(s), PF_Err_NONE);
    const auto& log = host->callLog();
    const auto release = std::find(log.begin(), log.end(), "ReleaseSuite:PF ColorParamSuite");
    // Without this check a release that never happened would make the range below the whole log,
    // and the count would still match.
    ASSERT_NE(release, log.end());
    EXPECT_EQ(std::count(log.begin(), release, "checkin_param"), 17 + 3 * 8);
    expectClean();
}

TEST_F(Gather, EveryFailedCheckoutIsReturnedWithAllGivenBack) {
    host->setParamValue(doz::PARAM_NUM_COLORS, 2);
    const int total = 17 + 2 * 8;
    for (int n = 1; n <= total; ++n) {
        // Both are reset for each round: an old fault could strike again at its own position, and
        // old log entries would spoil the counts.
        host->clearFaults();
        host->clearCallLog();
        host->failCall("checkout_param", n, PF_Err_OUT_OF_MEMORY);
        KeySettings s;
        EXPECT_EQ(gather(s), PF_Err_OUT_OF_MEMORY) << "checkout " << n;
        EXPECT_EQ(calls("checkout_param"), n) << "no checkout after the failed one";
        // The refused checkout is in the log but gave nothing to return, so one checkin fewer is
        // due: a failure at the 20th means 19 checkins.
        EXPECT_EQ(calls("checkin_param"), n - 1);
        // Conversions start only once every checkout has succeeded. Even a failure at the last
        // one, the 33rd, leaves this at zero.
        EXPECT_EQ(calls("PF_GetFloatingPointColorFromColorDef"), 0);
        expectClean();
    }
}

TEST_F(Gather, AFailedConversionStopsConversionsButNotTheCopy) {
    host->setParamValue(doz::PARAM_NUM_COLORS, 3);
    host->setParamValue(doz::slotParam(2, doz::PARAM_SLOT_THRESHOLD), 0.5);
    host->failCall("PF_GetFloatingPointColorFromColorDef", 2, PF_Err_BAD_CALLBACK_PARAM);
    KeySettings s;
    EXPECT_EQ(gather(s), PF_Err_BAD_CALLBACK_PARAM);
    // Three slots would need six conversions; the second fails and the other four are not tried.
    // The plain values of the last slot must still arrive, as the next two checks show.
    EXPECT_EQ(calls("PF_GetFloatingPointColorFromColorDef"), 2);
    EXPECT_EQ(s.slotThreshold[2], 0.5f);
    EXPECT_TRUE(s.slotUseColor[2]);
    expectClean();
}

TEST_F(Gather, AFailedCheckinIsReportedAfterASuccessfulGathering) {
    // A failure while giving back must not end the giving back: all 25 checkins are still made,
    // and the error is returned because nothing failed before it.
    host->failCall("checkin_param", 4, PF_Err_INVALID_INDEX);
    KeySettings s;
    EXPECT_EQ(gather(s), PF_Err_INVALID_INDEX);
    EXPECT_EQ(calls("checkin_param"), 17 + 8);  // the others still go back
    expectClean();
}

TEST_F(Gather, AMissingColorSuiteRaisesAfterGivingEverythingBack) {
    host->setSuiteMissing("PF ColorParamSuite");
    KeySettings s;
    EXPECT_THROW(gather(s), doz::HostError);
    // The suite is needed only after the checkouts, so all 25 parameters are out when it turns out
    // to be missing. They must go back before the exception leaves the function.
    EXPECT_EQ(calls("checkin_param"), 17 + 8);
    expectClean();
}

TEST_F(Gather, AllTwentyFiveSlotsAreRead) {
    host->setParamValue(doz::PARAM_NUM_COLORS, 25);
    KeySettings s;
    ASSERT_EQ(gather(s), PF_Err_NONE);
    EXPECT_EQ(s.numColors, 25);
    EXPECT_EQ(calls("checkout_param"), 17 + 25 * 8);
    expectClean();
}

}  // namespace
