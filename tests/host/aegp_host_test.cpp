// The simulated host's side of the AEGP suites: what it counts, and the
// breaches it records where a real host would misbehave.
#include <string>
#include <utility>

#include "support/module_fixture.h"

namespace {

// Fixture that brings the simulated host through its setup commands and keeps the plug-in id that
// the AEGP calls need. Tests hand their code to during(), which issues one host command and lends
// the body the suites for the length of that command. Handles that a body obtains are its own to
// dispose before it returns; only the suites are released for it.
class AegpHost : public doztest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
        id = host->registeredPluginId();
        // 0 is the field's starting value, so a nonzero id shows that the plug-in registered in
        // the course of the two setup commands.
        ASSERT_NE(id, 0);
    }

    template <class Suite>
    static const Suite& acquire(PF_InData& in, const char* name, int32 version) {
        const void* suite = nullptr;
        EXPECT_EQ(in.pica_basicP->AcquireSuite(name, version, &suite), 0) << name;
        return *static_cast<const Suite*>(suite);
    }

    // Runs `body` during command `cmd` with the suites it needs, released after.
    template <class Body>
    void during(PF_Cmd cmd, Body body) {
        host->call(cmd, [&](PF_InData& in, PF_OutData&) {
            // The version passed here is the suite's own number, which need not match the digit in
            // the struct's name: AEGP_StreamSuite2 is requested as version 7.
            const auto& pf = acquire<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
            const auto& streams = acquire<AEGP_StreamSuite2>(in, kAEGPStreamSuite, 7);
            const auto& dynamic = acquire<AEGP_DynamicStreamSuite2>(in, kAEGPDynamicStreamSuite, 2);
            const auto& effects = acquire<AEGP_EffectSuite3>(in, kAEGPEffectSuite, 3);
            const auto& utils = acquire<PF_ParamUtilsSuite3>(in, kPFParamUtilsSuite, 3);
            // A failed ASSERT in the body returns from the body alone, so the releases below still
            // run; disposals later in the body are skipped.
            body(in, pf, streams, dynamic, effects, utils);
            // Each pair must repeat a name and version acquired above, so that every acquisition
            // has its matching release.
            for (auto [name, version] : {std::pair{kAEGPPFInterfaceSuite, 1},
                                         {kAEGPStreamSuite, 7},
                                         {kAEGPDynamicStreamSuite, 2},
                                         {kAEGPEffectSuite, 3},
                                         {kPFParamUtilsSuite, 3}})
                in.pica_basicP->ReleaseSuite(name, version);
            return PF_Err_NONE;
        });
    }

    AEGP_PluginID id = 0;
};

TEST_F(AegpHost, CountsEffectReferencesStreamsAndValuesUntilDisposed) {
    during(PF_Cmd_UPDATE_PARAMS_UI, [&](PF_InData& in, auto& pf, auto& streams, auto& dynamic, auto& effects,
                                        auto&) {
        AEGP_EffectRefH effect = nullptr;
        ASSERT_EQ(pf.AEGP_GetNewEffectForEffect(id, in.effect_ref, &effect), A_Err_NONE);
        AEGP_StreamRefH stream = nullptr;
        ASSERT_EQ(streams.AEGP_GetNewEffectStreamByIndex(id, effect, 22, &stream), A_Err_NONE);
        // Value over scale: 0/30 is time zero.
        const A_Time t{0, 30};
        AEGP_StreamValue value{};
        ASSERT_EQ(streams.AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_LayerTime, &t, false, &value),
                  A_Err_NONE);
        EXPECT_EQ(value.val.one_d, 1.0);  // "Number of Colors" defaults to 1
        EXPECT_EQ(value.streamH, stream);
        EXPECT_EQ(host->outstanding().effectRefs, 1);
        // One stream reference plus one value still held: a value counts as a stream until it is
        // disposed.
        EXPECT_EQ(host->outstanding().streams, 2);
        // The last two arguments are undoable (false) and the new state of the flag (true), so
        // this hides the parameter.
        ASSERT_EQ(dynamic.AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, true),
                  A_Err_NONE);
        EXPECT_TRUE(host->params()[22]->hidden());
        // Disposal runs from the dependent handle back to its source: the value before its stream,
        // then the effect reference.
        EXPECT_EQ(streams.AEGP_DisposeStreamValue(&value), A_Err_NONE);
        EXPECT_EQ(streams.AEGP_DisposeStream(stream), A_Err_NONE);
        EXPECT_EQ(effects.AEGP_DisposeEffect(effect), A_Err_NONE);
    });
    expectClean();
}

TEST_F(AegpHost, RecordsBreaches) {
    struct Breach {
        const char* what;
        // The command matters to the result: hiding a stream is accepted during
        // PF_Cmd_UPDATE_PARAMS_UI and refused during PF_Cmd_SMART_RENDER.
        PF_Cmd cmd;
        // Makes one breach with the effect reference and a stream of parameter 7.
        void (*make)(PF_InData&, AEGP_PluginID, AEGP_EffectRefH, AEGP_StreamRefH, const AEGP_StreamSuite2&,
                     const AEGP_DynamicStreamSuite2&, const PF_ParamUtilsSuite3&);
    };
    const Breach breaches[] = {
        {"another plug-in id", PF_Cmd_UPDATE_PARAMS_UI,
         [](PF_InData&, AEGP_PluginID pid, AEGP_EffectRefH effect, AEGP_StreamRefH,
            const AEGP_StreamSuite2& s, const AEGP_DynamicStreamSuite2&, const PF_ParamUtilsSuite3&) {
             AEGP_StreamRefH other = nullptr;
             EXPECT_EQ(s.AEGP_GetNewEffectStreamByIndex(pid + 1, effect, 7, &other), A_Err_PARAMETER);
         }},
        {"a stream disposed before its value", PF_Cmd_UPDATE_PARAMS_UI,
         [](PF_InData&, AEGP_PluginID pid, AEGP_EffectRefH effect, AEGP_StreamRefH,
            const AEGP_StreamSuite2& s, const AEGP_DynamicStreamSuite2&, const PF_ParamUtilsSuite3&) {
             AEGP_StreamRefH own = nullptr;
             ASSERT_EQ(s.AEGP_GetNewEffectStreamByIndex(pid, effect, 8, &own), A_Err_NONE);
             const A_Time t{0, 30};
             AEGP_StreamValue v{};
             ASSERT_EQ(s.AEGP_GetNewStreamValue(pid, own, AEGP_LTimeMode_LayerTime, &t, false, &v),
                       A_Err_NONE);
             // The return code is left unchecked because the row is judged by the violation count
             // in the loop below. The value v is still held at this point, which is the breach.
             s.AEGP_DisposeStream(own);
         }},
        {"a stream disposed twice", PF_Cmd_UPDATE_PARAMS_UI,
         [](PF_InData&, AEGP_PluginID pid, AEGP_EffectRefH effect, AEGP_StreamRefH,
            const AEGP_StreamSuite2& s, const AEGP_DynamicStreamSuite2&, const PF_ParamUtilsSuite3&) {
             // Takes its own stream, of parameter 8, because the loop disposes the shared one
             // afterwards; using that one here would add a second breach.
             AEGP_StreamRefH own = nullptr;
             ASSERT_EQ(s.AEGP_GetNewEffectStreamByIndex(pid, effect, 8, &own), A_Err_NONE);
             EXPECT_EQ(s.AEGP_DisposeStream(own), A_Err_NONE);
             EXPECT_EQ(s.AEGP_DisposeStream(own), A_Err_PARAMETER);
         }},
        {"a value read with time scale 0", PF_Cmd_UPDATE_PARAMS_UI,
         [](PF_InData&, AEGP_PluginID pid, AEGP_EffectRefH, AEGP_StreamRefH stream,
            const AEGP_StreamSuite2& s, const AEGP_DynamicStreamSuite2&, const PF_ParamUtilsSuite3&) {
             // The scale is the divisor of the time, so 0 gives no valid time.
             const A_Time t{0, 0};
             AEGP_StreamValue v{};
             EXPECT_EQ(s.AEGP_GetNewStreamValue(pid, stream, AEGP_LTimeMode_LayerTime, &t, false, &v),
                       A_Err_PARAMETER);
         }},
        {"a control hidden during render", PF_Cmd_SMART_RENDER,
         [](PF_InData&, AEGP_PluginID, AEGP_EffectRefH, AEGP_StreamRefH stream, const AEGP_StreamSuite2&,
            const AEGP_DynamicStreamSuite2& d, const PF_ParamUtilsSuite3&) {
             // Both the error and the unchanged parameter count: the loop then checks that
             // parameter 7 is still visible.
             EXPECT_EQ(d.AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, true),
                       A_Err_PARAMETER);
         }},
        {"ui_flags from a record that is no copy of the parameter", PF_Cmd_UPDATE_PARAMS_UI,
         [](PF_InData& in, AEGP_PluginID, AEGP_EffectRefH, AEGP_StreamRefH, const AEGP_StreamSuite2&,
            const AEGP_DynamicStreamSuite2&, const PF_ParamUtilsSuite3& u) {
             // Zeroed apart from ui_flags, so it carries none of parameter 7's own definition.
             PF_ParamDef cleared{};
             cleared.ui_flags = PF_PUI_DISABLED;
             EXPECT_EQ(u.PF_UpdateParamUI(in.effect_ref, 7, &cleared), PF_Err_BAD_CALLBACK_PARAM);
         }},
    };
    for (const Breach& b : breaches) {
        SCOPED_TRACE(b.what);
        // Violations pile up on the one host across rows, so each row is measured against the
        // count just before it.
        const std::size_t before = host->violations().size();
        during(b.cmd, [&](PF_InData& in, auto& pf, auto& streams, auto& dynamic, auto& effects, auto& utils) {
            AEGP_EffectRefH effect = nullptr;
            ASSERT_EQ(pf.AEGP_GetNewEffectForEffect(id, in.effect_ref, &effect), A_Err_NONE);
            AEGP_StreamRefH stream = nullptr;
            ASSERT_EQ(streams.AEGP_GetNewEffectStreamByIndex(id, effect, 7, &stream), A_Err_NONE);
            b.make(in, id, effect, stream, streams, dynamic, utils);
            // The shared handles are disposed properly after the breach, so this cleanup adds no
            // violation of its own.
            streams.AEGP_DisposeStream(stream);
            effects.AEGP_DisposeEffect(effect);
        });
        // Exactly one more: a missed breach leaves the count at before, and a side effect of the
        // row or its cleanup would push it past before + 1.
        EXPECT_EQ(host->violations().size(), before + 1);
        // A refused call must also leave no trace: the last two rows try to hide and to disable
        // this parameter.
        EXPECT_FALSE(host->params()[7]->hidden());
        EXPECT_FALSE(host->params()[7]->disabled());
    }
}

}  // namespace
