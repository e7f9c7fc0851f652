// The update-parameters-UI command through the simulated host: which controls
// are hidden and which disabled for each setting of the switches, and every
// failure path of the command, with nothing left outstanding.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/module_fixture.h"

namespace {

using doztest::ModuleTest;

// Parameter indices as the host knows them.
constexpr int kThreshold = 2, kPerColor = 7, kPerComponent = 8, kNumColors = 22, kEnableReplace = 23;
constexpr int kGlobalComponents[] = {9, 10, 11};
constexpr int kSlots = 25;
enum Row { USE_COLOR, USE_REPLACE, COLOR, REPLACE_COLOR, THRESH, THRESH_1, THRESH_2, THRESH_3 };
constexpr std::initializer_list<int> kAllRows = {USE_COLOR, USE_REPLACE, COLOR,    REPLACE_COLOR,
                                                 THRESH,    THRESH_1,    THRESH_2, THRESH_3};
int slotParam(int k, int row) {
    return 24 + 8 * (k - 1) + row;
}

constexpr PF_Err kFault = PF_Err_OUT_OF_MEMORY;

// A set of parameter indices, built from whole rows of slots.
struct Indices : std::set<int> {
    Indices() = default;
    Indices(std::initializer_list<int> list) : std::set<int>(list) {}
    Indices& add(std::initializer_list<int> list) {
        insert(list.begin(), list.end());
        return *this;
    }
    // `rows` of slots first..last.
    Indices& rows(int first, int last, std::initializer_list<int> which) {
        for (int k = first; k <= last; ++k)
            for (int r : which) insert(slotParam(k, r));
        return *this;
    }
};

struct Switches {
    bool perColor = false;
    bool perComponent = false;
    int numColors = 1;
    bool enableReplace = false;
    std::set<int> useColorOff;   // slots whose "Use Color" is off
    std::set<int> useReplaceOn;  // slots whose "Use Replace Color" is on
};

struct Case {
    const char* what;
    Switches in;
    Indices hidden;
    Indices disabled;
};

std::set<int> slotRange(int first, int last) {
    std::set<int> s;
    for (int k = first; k <= last; ++k) s.insert(k);
    return s;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"per colour off, per component off: global threshold only",
         {false, false, 25, false, {}, {}},
         Indices{9, 10, 11}.rows(1, 25, {USE_REPLACE, REPLACE_COLOR, THRESH, THRESH_1, THRESH_2, THRESH_3}),
         {}},
        {"per component without per colour: the global component thresholds",
         {false, true, 25, false, {}, {}},
         Indices{}.rows(1, 25, {USE_REPLACE, REPLACE_COLOR, THRESH, THRESH_1, THRESH_2, THRESH_3}),
         {kThreshold}},
        {"per colour: each active slot's single threshold",
         {true, false, 25, false, {}, {}},
         Indices{9, 10, 11}.rows(1, 25, {USE_REPLACE, REPLACE_COLOR, THRESH_1, THRESH_2, THRESH_3}),
         {kThreshold}},
        {"per colour and per component: each active slot's three thresholds",
         {true, true, 25, false, {}, {}},
         Indices{9, 10, 11}.rows(1, 25, {USE_REPLACE, REPLACE_COLOR, THRESH}),
         {kThreshold}},
        {"two colours: slots 3 to 25 wholly hidden",
         {true, false, 2, true, {}, {1}},
         Indices{9, 10, 11}
             .rows(1, 2, {THRESH_1, THRESH_2, THRESH_3})
             .rows(2, 2, {REPLACE_COLOR})
             .rows(3, 25, kAllRows),
         {kThreshold}},
        {"no colour: every slot hidden",
         {false, false, 0, true, {}, {}},
         Indices{9, 10, 11}.rows(1, 25, kAllRows),
         {}},
        {"one colour, the default",
         {false, false, 1, false, {}, {}},
         Indices{9, 10, 11}
             .rows(1, 1, {USE_REPLACE, REPLACE_COLOR, THRESH, THRESH_1, THRESH_2, THRESH_3})
             .rows(2, 25, kAllRows),
         {}},
        {"replacing off hides replacement controls that are on",
         {false, false, 25, false, {}, slotRange(1, 25)},
         Indices{9, 10, 11}.rows(1, 25, {USE_REPLACE, REPLACE_COLOR, THRESH, THRESH_1, THRESH_2, THRESH_3}),
         {}},
        {"active slot 2 with Use Color off: its controls shown but disabled",
         {false, false, 3, true, {2}, {2}},
         Indices{9, 10, 11}
             .rows(1, 3, {THRESH, THRESH_1, THRESH_2, THRESH_3})
             .add({slotParam(1, REPLACE_COLOR), slotParam(3, REPLACE_COLOR)})
             .rows(4, 25, kAllRows),
         Indices{}.rows(2, 2, {USE_REPLACE, COLOR, REPLACE_COLOR})},
        {"active slot 2 with Use Color on again: enabled",
         {false, false, 3, true, {}, {2}},
         Indices{9, 10, 11}
             .rows(1, 3, {THRESH, THRESH_1, THRESH_2, THRESH_3})
             .add({slotParam(1, REPLACE_COLOR), slotParam(3, REPLACE_COLOR)})
             .rows(4, 25, kAllRows),
         {}},
        {"inactive slots with Use Color off still have their disabled states written",
         {false, false, 2, false, {5, 25}, {}},
         Indices{9, 10, 11}
             .rows(1, 2, {USE_REPLACE, REPLACE_COLOR, THRESH, THRESH_1, THRESH_2, THRESH_3})
             .rows(3, 25, kAllRows),
         Indices{}
             .rows(5, 5, {USE_REPLACE, COLOR, REPLACE_COLOR})
             .rows(25, 25, {USE_REPLACE, COLOR, REPLACE_COLOR})},
        {"everything on, all colours, two slots off",
         {true, true, 25, true, {1, 25}, slotRange(1, 25)},
         Indices{9, 10, 11}.rows(1, 25, {THRESH}),
         Indices{kThreshold}
             .rows(1, 1, {USE_REPLACE, COLOR, REPLACE_COLOR})
             .rows(25, 25, {USE_REPLACE, COLOR, REPLACE_COLOR})},
    };
    return table;
}

class ParamsUi : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
        expectClean();
        host->clearCallLog();
    }

    // Sets every switch of `s`; supervised ones send their own update. Then
    // sends the update once more, as after any change the host reports.
    void apply(const Switches& s) {
        EXPECT_EQ(host->setParamValue(kPerColor, s.perColor), PF_Err_NONE);
        EXPECT_EQ(host->setParamValue(kPerComponent, s.perComponent), PF_Err_NONE);
        EXPECT_EQ(host->setParamValue(kEnableReplace, s.enableReplace), PF_Err_NONE);
        for (int k = 1; k <= kSlots; ++k) {
            EXPECT_EQ(host->setParamValue(slotParam(k, USE_COLOR), s.useColorOff.count(k) == 0), PF_Err_NONE);
            EXPECT_EQ(host->setParamValue(slotParam(k, USE_REPLACE), s.useReplaceOn.count(k) != 0),
                      PF_Err_NONE);
        }
        EXPECT_EQ(host->setParamValue(kNumColors, s.numColors), PF_Err_NONE);
        EXPECT_EQ(host->updateParamsUi(), PF_Err_NONE);
    }

    Indices hidden() const {
        Indices out;
        for (const auto& p : host->params())
            if (p->hidden()) out.insert(p->index);
        return out;
    }
    Indices disabled() const {
        Indices out;
        for (const auto& p : host->params())
            if (p->disabled()) out.insert(p->index);
        return out;
    }

    long calls(const std::string& name) const {
        return std::count(host->callLog().begin(), host->callLog().end(), name);
    }

    // The parameter list a host passes with the command: a copy of every
    // parameter's current definition.
    struct ParamList {
        std::vector<PF_ParamDef> defs;
        std::vector<PF_ParamDef*> list;
    };
    ParamList paramList() const {
        ParamList p;
        for (const auto& info : host->params()) p.defs.push_back(info->def);
        for (PF_ParamDef& d : p.defs) p.list.push_back(&d);
        return p;
    }
};

TEST_F(ParamsUi, SwitchSettingsShowAndEnableTheirControls) {
    // Forward, then backward on the same host, so each case follows a
    // different state and must clear what the last one set.
    std::vector<const Case*> order;
    for (const Case& c : cases()) order.push_back(&c);
    for (auto it = cases().rbegin(); it != cases().rend(); ++it) order.push_back(&*it);
    for (const Case* c : order) {
        SCOPED_TRACE(c->what);
        apply(c->in);
        EXPECT_EQ(hidden(), c->hidden);
        EXPECT_EQ(disabled(), c->disabled);
        expectClean();
    }
}

TEST_F(ParamsUi, SwitchesChangedBackClearTheirStates) {
    const Case& everything = cases().back();
    apply(everything.in);
    ASSERT_EQ(disabled(), everything.disabled);
    apply(Switches{});
    EXPECT_EQ(hidden(), cases()[6].hidden);  // the default state
    EXPECT_TRUE(disabled().empty());
    expectClean();
}

// Resetting puts every kind of parameter back (a float colour too, whose
// 8-bit record may already equal the default), and the controls' states with
// the next update; a host at its defaults sends nothing.
TEST_F(ParamsUi, ResettingPutsValuesAndStatesBack) {
    const std::vector<PF_ParamDef> fresh = paramList().defs;
    const Indices freshHidden = hidden();
    apply(cases().back().in);
    const int color = slotParam(1, COLOR);
    const PF_Pixel def = host->params()[color]->def.u.cd.dephault;
    ASSERT_EQ(host->setFloatColorValue(
                  color, PF_PixelFloat{1, def.red / 255.f, def.green / 255.f, def.blue / 255.f + 0.0001f}),
              PF_Err_NONE);
    ASSERT_EQ(host->setParamValue(kThreshold, 0.75), PF_Err_NONE);
    host->resetParams();
    const std::vector<PF_ParamDef> after = paramList().defs;
    for (std::size_t i = 1; i < fresh.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&after[i].u, &fresh[i].u, sizeof after[i].u), 0);
        EXPECT_FALSE(host->params()[i]->floatColor.has_value());
    }
    // The controls' states follow at the next update, as after any change.
    ASSERT_EQ(host->updateParamsUi(), PF_Err_NONE);
    EXPECT_EQ(hidden(), freshHidden);
    EXPECT_TRUE(disabled().empty());
    host->clearCallLog();
    host->resetParams();
    EXPECT_TRUE(host->callLog().empty());
    expectClean();
}

TEST_F(ParamsUi, TheFirstStateComesWithParameterSetup) {
    // Only the first slot is in use, its replacement off.
    EXPECT_EQ(hidden(), cases()[6].hidden);
    EXPECT_TRUE(disabled().empty());
}

TEST_F(ParamsUi, EveryStateIsWrittenOnEveryCall) {
    ASSERT_EQ(host->updateParamsUi(), PF_Err_NONE);
    EXPECT_EQ(calls("AEGP_SetDynamicStreamFlag"), 3 + 8 * kSlots);
    EXPECT_EQ(calls("PF_UpdateParamUI"), 1 + 3 * kSlots);
    EXPECT_EQ(calls("AEGP_GetNewStreamValue"), 4);
    EXPECT_EQ(calls("checkout_param") + calls("checkin_param"), 0);  // params[] is read, not checked out
    EXPECT_EQ(calls("AEGP_DisposeEffect"), 1);
    expectClean();
}

TEST_F(ParamsUi, SupervisedParametersSendTheUpdate) {
    EXPECT_EQ(host->setParamValue(kNumColors, 3), PF_Err_NONE);
    EXPECT_EQ(calls("AEGP_GetNewEffectForEffect"), 1);
    EXPECT_FALSE(host->params()[std::size_t(slotParam(3, COLOR))]->hidden());
    EXPECT_TRUE(host->params()[std::size_t(slotParam(4, COLOR))]->hidden());
    EXPECT_EQ(host->setParamValue(kEnableReplace, 1), PF_Err_NONE);
    EXPECT_EQ(calls("AEGP_GetNewEffectForEffect"), 2);
    EXPECT_FALSE(host->params()[std::size_t(slotParam(3, USE_REPLACE))]->hidden());

    // Other parameters change nothing until the host asks again.
    host->clearCallLog();
    EXPECT_EQ(host->setParamValue(kPerColor, 1), PF_Err_NONE);
    EXPECT_EQ(host->setParamValue(slotParam(1, USE_COLOR), 0), PF_Err_NONE);
    EXPECT_TRUE(host->callLog().empty()) << host->callLog().front();
    expectClean();
}

TEST_F(ParamsUi, WithoutALayerOrAnEffectNothingChanges) {
    apply(cases().back().in);
    const Indices hiddenBefore = hidden(), disabledBefore = disabled();
    EXPECT_EQ(host->setParamValue(kPerColor, 0), PF_Err_NONE);
    for (const char* function : {"AEGP_GetEffectLayer", "AEGP_GetNewEffectForEffect"}) {
        SCOPED_TRACE(function);
        host->clearCallLog();
        host->giveNothing(function, 1);
        EXPECT_EQ(host->updateParamsUi(), PF_Err_NONE);
        EXPECT_EQ(calls("AEGP_GetNewEffectStreamByIndex") + calls("PF_UpdateParamUI"), 0);
        EXPECT_EQ(hidden(), hiddenBefore);
        EXPECT_EQ(disabled(), disabledBefore);
        expectClean();
        host->clearFaults();
    }
}

TEST(ParamsUiUnregistered, AnEffectThatNeverRegisteredChangesNothing) {
    hostsim::Host host(doztest::modulePath());
    host.failCall("AEGP_RegisterWithAEGP", 1, A_Err_GENERIC);
    ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
    EXPECT_EQ(host.updateParamsUi(), PF_Err_NONE);
    for (const auto& p : host.params()) EXPECT_FALSE(p->hidden() || p->disabled()) << p->name;
    EXPECT_EQ(std::count(host.callLog().begin(), host.callLog().end(), "AEGP_GetEffectLayer"), 0);
    doztest::expectClean(host);
}

// ---- Failures --------------------------------------------------------------

TEST_F(ParamsUi, AMissingSuiteFailsTheCommandAndGivesEverythingBack) {
    apply(cases().back().in);
    for (const char* suite : {"AEGP PF Interface Suite", "AEGP Effect Suite", "AEGP Layer Suite",
                              "AEGP Stream Suite", "AEGP Dynamic Stream Suite", "PF Param Utils Suite"}) {
        SCOPED_TRACE(suite);
        host->clearCallLog();
        host->setSuiteMissing(suite);
        EXPECT_EQ(host->updateParamsUi(), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_GT(calls(std::string("AcquireSuite:") + suite), 0);
        expectClean();
        host->clearFaults();
    }
}

// What the command returns when one host call fails: the errors of stream
// reads, of hiding and of PF_UpdateParamUI do not count; suite acquisition
// raises the missing-suite failure, which the entry point returns as
// PF_Err_INTERNAL_STRUCT_DAMAGED; every other error is the result.
PF_Err expectedResult(const std::string& function) {
    if (function.rfind("AcquireSuite:", 0) == 0) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    static const std::set<std::string> ignored = {"AEGP_GetNewEffectStreamByIndex", "AEGP_GetNewStreamValue",
                                                  "AEGP_DisposeStreamValue",        "AEGP_DisposeStream",
                                                  "AEGP_SetDynamicStreamFlag",      "PF_UpdateParamUI"};
    if (function.rfind("ReleaseSuite:", 0) == 0 || ignored.count(function) != 0) return PF_Err_NONE;
    return kFault;
}

TEST_F(ParamsUi, EachHostCallFailingInTurn) {
    apply(cases().back().in);
    host->clearCallLog();
    ASSERT_EQ(host->updateParamsUi(), PF_Err_NONE);
    const std::vector<std::string> log = host->callLog();
    std::set<std::string> functions(log.begin(), log.end());
    for (const char* f :
         {"AEGP_GetEffectLayer", "AEGP_GetNewEffectForEffect", "AEGP_GetLayerCurrentTime",
          "AEGP_GetNewEffectStreamByIndex", "AEGP_GetNewStreamValue", "AEGP_DisposeStreamValue",
          "AEGP_DisposeStream", "AEGP_SetDynamicStreamFlag", "AEGP_DisposeEffect", "PF_UpdateParamUI"})
        ASSERT_EQ(functions.count(f), 1u) << f << " is never called";

    std::map<std::string, int> seen;
    for (const std::string& f : log) {
        const int nth = ++seen[f];
        host->clearCallLog();
        host->failCall(f, nth, kFault);
        const PF_Err err = host->updateParamsUi();
        host->clearFaults();
        ASSERT_EQ(err, expectedResult(f)) << f << " call " << nth;
        ASSERT_TRUE(doztest::expectClean(*host, f + " call " + std::to_string(nth)));
    }
}

TEST_F(ParamsUi, TheSlotSwitchesComeFromTheCommandsParameters) {
    // The host's stored values say every slot uses its colour; the list sent
    // with the command says slot 2 does not, and that is what counts.
    apply(Switches{false, false, 3, true, {}, {2}});
    ASSERT_TRUE(disabled().empty());
    ParamList p = paramList();
    p.defs[std::size_t(slotParam(2, USE_COLOR))].u.bd.value = 0;
    p.defs[std::size_t(slotParam(3, USE_REPLACE))].u.bd.value = 1;
    host->clearCallLog();
    EXPECT_EQ(host->send(PF_Cmd_UPDATE_PARAMS_UI, p.list.data()), PF_Err_NONE);
    EXPECT_EQ(disabled(), Indices{}.rows(2, 2, {USE_REPLACE, COLOR, REPLACE_COLOR}));
    EXPECT_FALSE(host->params()[std::size_t(slotParam(3, REPLACE_COLOR))]->hidden());
    EXPECT_EQ(calls("checkout_param"), 0);
    expectClean();
}

TEST_F(ParamsUi, AMissingParameterEntryStopsTheDisabledStatesNotTheHiddenOnes) {
    // All colours in per-colour component mode with replacing on; no slot
    // replaces, so the hidden states do not depend on the switches read.
    Switches target{true, true, 25, true, {}, {}};
    const Indices targetHidden = Indices{9, 10, 11}.rows(1, 25, {THRESH, REPLACE_COLOR});
    apply(target);
    ASSERT_EQ(hidden(), targetHidden);

    // Each entry in turn left out of the list, from no colours (every slot
    // hidden) to all; PF_UpdateParamUI calls before the entry is reached.
    struct Missing {
        int index;
        long updates;
    };
    const Missing cases[] = {
        {kThreshold, 0},
        {slotParam(1, USE_COLOR), 1},
        {slotParam(1, COLOR), 1},
        {slotParam(6, USE_REPLACE), 1 + 3 * 5 + 1},
        {slotParam(25, REPLACE_COLOR), 1 + 3 * 24 + 2},
    };
    for (const Missing& m : cases) {
        SCOPED_TRACE("parameter " + std::to_string(m.index));
        ASSERT_EQ(host->setParamValue(kNumColors, 0), PF_Err_NONE);
        ASSERT_EQ(hidden(), (Indices{9, 10, 11}.rows(1, 25, kAllRows)));
        // The host's value becomes 25; the update it sends finds no layer
        // and changes nothing, so the one below makes every change.
        host->giveNothing("AEGP_GetEffectLayer", 1);
        ASSERT_EQ(host->setParamValue(kNumColors, 25), PF_Err_NONE);
        host->clearFaults();
        ASSERT_EQ(hidden(), (Indices{9, 10, 11}.rows(1, 25, kAllRows)));
        ParamList p = paramList();
        p.list[std::size_t(m.index)] = nullptr;
        host->clearCallLog();
        host->failCall("AEGP_DisposeEffect", 1, kFault);  // a later error does not replace it
        EXPECT_EQ(host->send(PF_Cmd_UPDATE_PARAMS_UI, p.list.data()), PF_Err_BAD_CALLBACK_PARAM);
        host->clearFaults();
        EXPECT_EQ(hidden(), targetHidden);
        EXPECT_EQ(calls("PF_UpdateParamUI"), m.updates);  // none after the missing entry
        EXPECT_EQ(calls("AEGP_SetDynamicStreamFlag"), 3 + 8 * kSlots);
        expectClean();
    }

    // No list at all: every hidden state, no disabled one.
    host->clearCallLog();
    EXPECT_EQ(host->send(PF_Cmd_UPDATE_PARAMS_UI, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(calls("PF_UpdateParamUI"), 0);
    EXPECT_EQ(calls("AEGP_SetDynamicStreamFlag"), 3 + 8 * kSlots);
    expectClean();
}

TEST_F(ParamsUi, TheFirstErrorIsTheResult) {
    apply(cases().back().in);
    host->clearCallLog();
    host->failCall("AEGP_GetLayerCurrentTime", 1, A_Err_GENERIC);
    host->failCall("AEGP_DisposeEffect", 1, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host->updateParamsUi(), A_Err_GENERIC);
    host->clearFaults();
    expectClean();
}

TEST_F(ParamsUi, WithoutTheLayerTimeEverySwitchCountsAsOff) {
    apply(cases().back().in);
    host->clearCallLog();
    host->failCall("AEGP_GetLayerCurrentTime", 1, A_Err_GENERIC);
    EXPECT_EQ(host->updateParamsUi(), A_Err_GENERIC);
    EXPECT_EQ(calls("AEGP_GetNewStreamValue"), 0);  // no time to read at
    EXPECT_EQ(calls("PF_UpdateParamUI"), 0);
    EXPECT_EQ(hidden(), (Indices{9, 10, 11}.rows(1, 25, kAllRows)));
    EXPECT_EQ(disabled(), cases().back().disabled);  // not written once an error is held
    expectClean();
}

TEST_F(ParamsUi, ASwitchWhoseReadFailsCountsAsOff) {
    // Reads come in the order Per Color, Per Component, Number of Colors,
    // Enable Replace.
    struct ReadFault {
        const char* function;
        int nth;
        Indices hidden;
    };
    const ReadFault faults[] = {
        {"AEGP_GetNewStreamValue", 1, Indices{}.rows(1, 25, {THRESH, THRESH_1, THRESH_2, THRESH_3})},
        {"AEGP_GetNewEffectStreamByIndex", 2, Indices{9, 10, 11}.rows(1, 25, {THRESH_1, THRESH_2, THRESH_3})},
        {"AEGP_GetNewStreamValue", 3, Indices{9, 10, 11}.rows(1, 25, kAllRows)},
        {"AEGP_DisposeStreamValue", 4, Indices{9, 10, 11}.rows(1, 25, {USE_REPLACE, REPLACE_COLOR, THRESH})},
    };
    apply(Switches{true, true, 25, true, {}, slotRange(1, 25)});
    ASSERT_EQ(hidden(), (Indices{9, 10, 11}.rows(1, 25, {THRESH})));
    for (const ReadFault& f : faults) {
        SCOPED_TRACE(std::string(f.function) + " " + std::to_string(f.nth));
        host->failCall(f.function, f.nth, A_Err_GENERIC);
        EXPECT_EQ(host->updateParamsUi(), PF_Err_NONE);
        host->clearFaults();
        EXPECT_EQ(hidden(), f.hidden);
        expectClean();
    }
}

}  // namespace
