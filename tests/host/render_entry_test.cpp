// The render commands' glue: the input area pre-render asks for, which
// driver smart render and the render command choose, and their errors.
#include <algorithm>
#include <sstream>
#include <string>

#include "host/commands.h"
#include "host/params.h"
#include "support/module_fixture.h"

namespace {

// What checkout_layer was asked, and what it answers.
PF_RenderRequest gRequested;
// Returned by fakeCheckoutLayer after it has filled in its result. It is file-level, like the
// request and the counter, because the callback is a plain function that is given no pointer to
// the fixture. SetUp resets it, so a test sets it just before calling preRender.
PF_Err gCheckoutErr = PF_Err_NONE;
int gCheckouts = 0;

// Grants the requested rectangle whole, so result_rect shows exactly what pre-render asked for.
// The 1920 x 1080 bounds are the layer that the expected rectangles below are clamped to. The
// result is filled in even when an error is returned.
PF_Err fakeCheckoutLayer(PF_ProgPtr, PF_ParamIndex index, A_long id, const PF_RenderRequest* req, A_long,
                         A_long, A_u_long, PF_CheckoutResult* result) {
    ++gCheckouts;
    EXPECT_EQ(index, 0);
    EXPECT_EQ(id, 0);
    gRequested = *req;
    result->result_rect = req->rect;
    result->max_result_rect = PF_LRect{0, 0, 1920, 1080};
    return gCheckoutErr;
}

// Calls doz::smartPreRender directly with a hand-built request and the fake layer checkout, while
// the blur and thin amounts still come from the host's parameters, which is why SetUp runs the
// parameter setup first.
class PreRender : public doztest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
        gCheckoutErr = PF_Err_NONE;
        gCheckouts = 0;
    }
    // The caller owns `out` and may fill it beforehand, to see which fields a failing pre-render
    // leaves alone.
    PF_Err preRender(PF_LRect rect, PF_PreRenderOutput& out) {
        PF_PreRenderInput in{};
        in.output_request.rect = rect;
        in.output_request.channel_mask = PF_ChannelMask_ARGB;
        in.output_request.preserve_rgb_of_zero_alpha = 1;
        PF_PreRenderCallbacks cb{};
        cb.checkout_layer = fakeCheckoutLayer;
        PF_PreRenderExtra extra{&in, &out, &cb};
        // Cleared so that a request left by an earlier call cannot satisfy the checks below.
        // gCheckouts keeps counting across calls within a test, so after one checkout a later call
        // that made none would fail on the zeroed channel mask.
        gRequested = PF_RenderRequest{};
        const PF_Err err = host->call(PF_Cmd_SMART_PRE_RENDER, [&](PF_InData& in_data, PF_OutData& out_data) {
            return doz::smartPreRender(&in_data, &out_data, &extra);
        });
        // A pre-render that fails while reading its parameters never reaches the layer checkout,
        // and then there is no request to compare.
        if (gCheckouts > 0) {
            EXPECT_EQ(gRequested.channel_mask, PF_ChannelMask_ARGB);  // everything but the rect as given
            EXPECT_EQ(gRequested.preserve_rgb_of_zero_alpha, 1);
        }
        return err;
    }
};

// Compares field by field, as PF_LRect is a plain C struct without an equality operator.
bool same(const PF_LRect& a, const PF_LRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string text(const PF_LRect& r) {
    std::ostringstream s;
    s << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    return s.str();
}

// The input is widened by how far the refinement reads: ceil(blur) for the
// blur, |thin| + 1 more for edge thin (its distance field, and the boundary
// that needs a pixel's neighbours), clamped to the layer and merged with the
// request. A fractional blur rounds up: its last ramp pixel's boundary test
// reads one pixel further than truncation would give.
TEST_F(PreRender, TheInputIsWidenedByTheRefinementsReachWithinTheLayer) {
    struct Case {
        double blur;
        int thin;
        PF_LRect request, expected;
    };
    // For blur 2.25 and thin -4 the reach is 3 + 4 + 1 = 8, so left 100 becomes 92 and right 300
    // becomes 308. A thin of 0 adds nothing, not even the extra 1. The request starting at -20
    // widens to -30, is clamped to 0, and gets -20 back from the merge with the request. An empty
    // request at (5, 5) is widened too, to (2, 2, 8, 8).
    const Case cases[] = {
        {0, 0, {100, 50, 300, 200}, {100, 50, 300, 200}},
        {12.5, 0, {100, 50, 300, 200}, {87, 37, 313, 213}},
        {12, 0, {100, 50, 300, 200}, {88, 38, 312, 212}},
        {0, 3, {100, 50, 300, 200}, {96, 46, 304, 204}},
        {0, -3, {100, 50, 300, 200}, {96, 46, 304, 204}},
        {2.25, -4, {100, 50, 300, 200}, {92, 42, 308, 208}},
        {25, 0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {0, 4000, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {10, 0, {-20, 0, 100, 100}, {-20, 0, 110, 110}},
        {3, 0, {5, 5, 5, 5}, {2, 2, 8, 8}},
        {4000, -4000, {10, 10, 20, 20}, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        host->setParamValue(doz::PARAM_EDGE_BLUR_AMOUNT, c.blur);
        host->setParamValue(doz::PARAM_EDGE_THIN_AMOUNT, c.thin);
        PF_PreRenderOutput out{};
        ASSERT_EQ(preRender(c.request, out), PF_Err_NONE);
        EXPECT_TRUE(same(gRequested.rect, c.expected))
            << c.blur << ", " << c.thin << ": " << text(gRequested.rect);
        EXPECT_TRUE(same(out.result_rect, c.expected)) << text(out.result_rect);
        EXPECT_TRUE(same(out.max_result_rect, PF_LRect{0, 0, 1920, 1080}));
        // The result may be larger than the request, which a host accepts only with this flag set.
        EXPECT_EQ(out.flags, PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);
        expectClean();
    }
}

// Either amount's checkout failing (the blur's first, the thin's second)
// skips the layer; what was taken out goes back.
TEST_F(PreRender, AFailedParameterCheckoutSkipsTheLayer) {
    for (int nth : {1, 2}) {
        host->clearFaults();
        host->failCall("checkout_param", nth, PF_Err_OUT_OF_MEMORY);
        gCheckouts = 0;
        PF_PreRenderOutput out{};
        // Arbitrary marker values: finding them unchanged after the call shows that a failed
        // pre-render wrote no result rectangle. The flag, in contrast, is expected even on
        // failure.
        out.result_rect = PF_LRect{1, 2, 3, 4};
        EXPECT_EQ(preRender(PF_LRect{0, 0, 10, 10}, out), PF_Err_OUT_OF_MEMORY) << nth;
        EXPECT_EQ(gCheckouts, 0);
        EXPECT_EQ(out.flags, PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);
        EXPECT_TRUE(same(out.result_rect, PF_LRect{1, 2, 3, 4}));
        expectClean();
    }
}

// With both failures armed, the layer checkout's interrupt must win over the check-in's error.
// With the checkout succeeding, the check-in's error must be returned and not swallowed.
TEST_F(PreRender, ErrorsComeInTheirOrder) {
    gCheckoutErr = PF_Interrupt_CANCEL;
    host->failCall("checkin_param", 1, PF_Err_INVALID_INDEX);
    PF_PreRenderOutput out{};
    EXPECT_EQ(preRender(PF_LRect{0, 0, 10, 10}, out), PF_Interrupt_CANCEL);
    expectClean();

    gCheckoutErr = PF_Err_NONE;
    host->clearFaults();
    host->failCall("checkin_param", 1, PF_Err_INVALID_INDEX);
    EXPECT_EQ(preRender(PF_LRect{0, 0, 10, 10}, out), PF_Err_INVALID_INDEX);
    expectClean();
}

// A frame through the module, at each depth and by each render command.
class RenderCommands : public doztest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    }
    // Counts exact names logged since the last clearCallLog, so the tests clear the log after
    // making their source world and just before rendering.
    long calls(const std::string& name) const {
        return std::count(host->callLog().begin(), host->callLog().end(), name);
    }
};

TEST_F(RenderCommands, EachDepthRunsItsOwnDriver) {
    struct Case {
        int depth;
        bool legacy;
        const char* suite;
    };
    // The iterate suite a frame acquires reveals which driver ran, since each depth has its own.
    const Case cases[] = {{8, false, "AcquireSuite:PF Iterate8 Suite"},
                          {16, false, "AcquireSuite:PF iterate16 Suite"},
                          {32, false, "AcquireSuite:PF iterateFloat Suite"},
                          {8, true, "AcquireSuite:PF Iterate8 Suite"},
                          {16, true, "AcquireSuite:PF iterate16 Suite"}};
    for (const Case& c : cases) {
        const hostsim::HostWorld source = host->makeHostWorld(7, 5, c.depth);
        host->clearCallLog();
        hostsim::RenderOptions options;
        options.depth = c.depth;
        options.legacy = c.legacy;
        const hostsim::RenderedFrame frame = host->render(*source, options);
        EXPECT_EQ(frame.err, PF_Err_NONE);
        EXPECT_GE(calls(c.suite), 1) << c.depth << (c.legacy ? " legacy" : " smart");
        EXPECT_EQ(calls("checkout_layer"), c.legacy ? 0 : 1);
        // The first 2 are pre-render's blur and thin amounts; the other 25 are taken out during
        // the render itself. The render command takes out none, because its parameters arrive in
        // the params array.
        EXPECT_EQ(calls("checkout_param"), c.legacy ? 0 : 2 + 17 + 8);
        ASSERT_NE(frame.output, nullptr);
        expectClean();
    }
}

// A depth of 12 matches no driver, and the command still succeeds. Both callbacks answer with null
// worlds, which at a known depth would give PF_Err_BAD_CALLBACK_PARAM, so no error here means the
// worlds were not judged at all.
TEST_F(RenderCommands, AnUnknownDepthDrawsNothing) {
    PF_SmartRenderInput input{};
    input.bitdepth = 12;
    PF_SmartRenderCallbacks cb{};
    cb.checkout_layer_pixels = [](PF_ProgPtr, A_long, PF_EffectWorld** w) -> PF_Err {
        *w = nullptr;
        return PF_Err_NONE;
    };
    cb.checkout_output = [](PF_ProgPtr, PF_EffectWorld** w) -> PF_Err {
        *w = nullptr;
        return PF_Err_NONE;
    };
    PF_SmartRenderExtra extra{&input, &cb};
    host->clearCallLog();
    EXPECT_EQ(host->send(PF_Cmd_SMART_RENDER, nullptr, nullptr, &extra), PF_Err_NONE);
    EXPECT_TRUE(host->callLog().empty());
    expectClean();
}

TEST_F(RenderCommands, AFailedImageCheckoutIsReturnedAndNothingIsGathered) {
    for (const char* fn : {"checkout_layer_pixels", "checkout_output"}) {
        host->clearFaults();
        host->failCall(fn, 1, PF_Err_OUT_OF_MEMORY);
        const hostsim::HostWorld source = host->makeHostWorld(4, 4, 16);
        host->clearCallLog();
        hostsim::RenderOptions options;
        options.depth = 16;
        EXPECT_EQ(host->render(*source, options).err, PF_Err_OUT_OF_MEMORY) << fn;
        // A render that went on to gather its settings despite the failed image would add 25 more.
        EXPECT_EQ(calls("checkout_param"), 2) << "only pre-render's";
        expectClean();
    }
}

// Worlds a host might hand over broken: the effect refuses them with
// PF_Err_BAD_CALLBACK_PARAM before anything reads them (nothing is gathered,
// no suite is taken, no pixel touched). Only what it cannot address is
// refused; a smaller output placed by its origin and bottom-up worlds render
// (region_test.cpp).
PF_EffectWorld gInput, gOutput;
// When set, the checkout callbacks hand over a null pointer in place of the world. These are
// globals because the callbacks and the spoilers are lambdas without captures, as function
// pointers require.
bool gNullInput, gNullOutput;
unsigned char gPixels[16 * 8 * 4];

// Rows are 4 pixels of 16 bytes, the size of a float pixel, so the same world is well formed at 8,
// 16 and 32 bits and a refusal can come only from what a case spoils. Input and output share
// gPixels; 4 rows of 64 bytes use 256 of its 512.
PF_EffectWorld soundWorld() {
    PF_EffectWorld w{};
    w.data = reinterpret_cast<PF_PixelPtr>(gPixels);
    w.width = 4;
    w.height = 4;
    w.rowbytes = 4 * 16;
    w.extent_hint = PF_LRect{0, 0, 4, 4};
    return w;
}

TEST_F(RenderCommands, ANullOrMalformedWorldIsRefused) {
    struct Case {
        const char* what;
        void (*spoil)();
    };
    // Each defect holds at every depth: 4 bytes per row is too short even for four 8-bit pixels,
    // which need 16. Lowering the output's height to 3 leaves its extent_hint ending at row 4. An
    // output origin of 2 puts its columns 0 to 4 at 2 to 6, past the input's width of 4.
    const Case cases[] = {
        {"null input", [] { gNullInput = true; }},
        {"null output", [] { gNullOutput = true; }},
        {"input without pixels", [] { gInput.data = nullptr; }},
        {"output without pixels", [] { gOutput.data = nullptr; }},
        {"negative width", [] { gInput.width = gOutput.width = -4; }},
        {"rows shorter than their pixels", [] { gInput.rowbytes = gOutput.rowbytes = 4; }},
        {"bottom-up rows shorter than their pixels", [] { gInput.rowbytes = gOutput.rowbytes = -4; }},
        {"extent_hint past the output", [] { gOutput.extent_hint.right = 5; }},
        {"extent_hint above the output", [] { gOutput.extent_hint.top = -1; }},
        {"extent_hint past an output smaller than the input", [] { gOutput.height = 3; }},
        {"output placed where its area is past the input", [] { gOutput.origin_x = 2; }},
    };
    PF_SmartRenderCallbacks cb{};
    cb.checkout_layer_pixels = [](PF_ProgPtr, A_long, PF_EffectWorld** w) -> PF_Err {
        *w = gNullInput ? nullptr : &gInput;
        return PF_Err_NONE;
    };
    cb.checkout_output = [](PF_ProgPtr, PF_EffectWorld** w) -> PF_Err {
        *w = gNullOutput ? nullptr : &gOutput;
        return PF_Err_NONE;
    };
    for (int depth : {8, 16, 32}) {
        for (const Case& c : cases) {
            // Both worlds start sound again for each case, so no damage or depth flag carries over
            // from the one before.
            gInput = gOutput = soundWorld();
            gNullInput = gNullOutput = false;
            c.spoil();
            PF_SmartRenderInput input{};
            input.bitdepth = static_cast<short>(depth);
            PF_SmartRenderExtra extra{&input, &cb};
            host->clearCallLog();
            EXPECT_EQ(host->send(PF_Cmd_SMART_RENDER, nullptr, nullptr, &extra), PF_Err_BAD_CALLBACK_PARAM)
                << c.what << ", depth " << depth;
            EXPECT_TRUE(host->callLog().empty()) << c.what;
            expectClean();

            // The older command, where it applies: its layer is the whole
            // input, wherever the host says the output lies.
            if (depth == 32 || gNullInput || gOutput.origin_x != 0) continue;
            PF_ParamDef layer{};
            layer.param_type = PF_Param_LAYER;
            layer.u.ld = gInput;
            // This command carries no bit depth; the deep flag on the worlds is what marks them as
            // 16-bit.
            if (depth == 16) layer.u.ld.world_flags = gOutput.world_flags = PF_WorldFlag_DEEP;
            // The layer alone is enough, because the refusal has to come before any other
            // parameter is read.
            PF_ParamDef* params[] = {&layer};
            host->clearCallLog();
            EXPECT_EQ(host->send(PF_Cmd_RENDER, params, gNullOutput ? nullptr : &gOutput, nullptr),
                      PF_Err_BAD_CALLBACK_PARAM)
                << c.what << ", render command, depth " << depth;
            EXPECT_TRUE(host->callLog().empty()) << c.what;
        }
    }
}

}  // namespace
