// The parameter set as the host records it: ids, names, groups, ranges,
// defaults and flags, checked against tables written out by hand.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/module_fixture.h"

namespace {

using doztest::ModuleTest;

// Most tests here run parameter setup on the simulated host and compare what it recorded with
// literal tables; the rest make setup fail, or run it twice, and count what was stored. One row
// describes one parameter outside the color slots, found by its position in the host's list. The
// slots have their own table, whose names and ids are computed from the slot number.
struct Expected {
    int index;
    // Separate from the position: index 6 has id 522, so the rows after it, up to index 22, have
    // an id one below their index.
    A_long id;
    const char* name;
    PF_ParamType type;
    const char* group;  // "" at top level
    PF_ParamFlags flags;
    // The global test reads dflt for popups and integer sliders; for checkboxes and float sliders
    // it compares with zero directly.
    double validMin, validMax, sliderMin, sliderMax, dflt;  // popups: dflt only; checkbox: 0/1
    // Null skips the text comparison, as for sliders and group markers.
    const char* text;                                       // box text or choices
};

constexpr PF_ParamFlags kCollapse = 0x20, kSupervise = 0x40;
// Popup values count from 1, so the default of 1 selects Box.
const char* const kDistances = "Box|Approximate|Euclidean";

// Rows are in the order the host stores them. A group's end marker has an empty name and still
// counts as inside the group it closes.
const Expected kGlobals[] = {
    {1, 1, "Color Keep", PF_Param_CHECKBOX, "", 0, 0, 0, 0, 0, 0, "Color Keep"},
    {2, 2, "Threshold", PF_Param_FLOAT_SLIDER, "", kCollapse, 0, 1, 0, 1, 0, nullptr},
    {3, 3, "Threshold Parameters", PF_Param_GROUP_START, "", 0, 0, 0, 0, 0, 0, nullptr},
    {4, 4, "Premultiplied Color", PF_Param_CHECKBOX, "Threshold Parameters", 0, 0, 0, 0, 0, 0,
     "Premultiplied Color"},
    {5, 5, "Color Space", PF_Param_POPUP, "Threshold Parameters", 0, 0, 0, 0, 0, 1,
     "RGB|HSV|Lab76|Lab94|YUV|YCrCb"},
    {6, 522, "Force Lower Precision", PF_Param_POPUP, "Threshold Parameters", 0, 0, 0, 0, 0, 1,
     "Full|16bit|8bit"},
    {7, 6, "Per Color", PF_Param_CHECKBOX, "Threshold Parameters", 0, 0, 0, 0, 0, 0, "Per Color"},
    {8, 7, "Per Component", PF_Param_CHECKBOX, "Threshold Parameters", 0, 0, 0, 0, 0, 0, "Per Component"},
    {9, 8, "Threshold(R,H,L,Y,Y)", PF_Param_FLOAT_SLIDER, "Threshold Parameters", kCollapse, 0, 1, 0, 1, 0,
     nullptr},
    {10, 9, "Threshold(G,S,a,U,Cr)", PF_Param_FLOAT_SLIDER, "Threshold Parameters", kCollapse, 0, 1, 0, 1, 0,
     nullptr},
    {11, 10, "Threshold(B,V,b,V,Cb)", PF_Param_FLOAT_SLIDER, "Threshold Parameters", kCollapse, 0, 1, 0, 1, 0,
     nullptr},
    {12, 11, "", PF_Param_GROUP_END, "Threshold Parameters", 0, 0, 0, 0, 0, 0, nullptr},
    {13, 12, "Edge Thin", PF_Param_GROUP_START, "", 0, 0, 0, 0, 0, 0, nullptr},
    {14, 13, "Amount", PF_Param_SLIDER, "Edge Thin", 0, -4000, 4000, -100, 100, 0, nullptr},
    {15, 14, "Distance Type", PF_Param_POPUP, "Edge Thin", 0, 0, 0, 0, 0, 1, kDistances},
    {16, 15, "", PF_Param_GROUP_END, "Edge Thin", 0, 0, 0, 0, 0, 0, nullptr},
    {17, 16, "Edge Blur", PF_Param_GROUP_START, "", 0, 0, 0, 0, 0, 0, nullptr},
    {18, 17, "Amount", PF_Param_FLOAT_SLIDER, "Edge Blur", 0, 0, 4000, 0, 100, 0, nullptr},
    {19, 18, "Distance Type", PF_Param_POPUP, "Edge Blur", 0, 0, 0, 0, 0, 1, kDistances},
    {20, 19, "Direction", PF_Param_POPUP, "Edge Blur", 0, 0, 0, 0, 0, 2, "Inside|Around|Outside"},
    {21, 20, "", PF_Param_GROUP_END, "Edge Blur", 0, 0, 0, 0, 0, 0, nullptr},
    {22, 21, "Number of Colors", PF_Param_SLIDER, "", kSupervise, 0, 25, 0, 30, 1, nullptr},
    {23, 523, "Enable Replace", PF_Param_CHECKBOX, "", kSupervise, 0, 0, 0, 0, 0, "Enable Replace"},
};

// Slot k's eight parameters: base name, type, id for slot 1 and its step per slot.
struct SlotExpected {
    // The parameter name is this text, a space and the slot number; a checkbox's box text is this
    // text alone.
    const char* base;
    PF_ParamType type;
    // Slot k has the id firstId + step * (k - 1). Replace Color of slot 2 is 526 + 3 = 529, and
    // Threshold of slot 3 is 23 + 2 * 5 = 33.
    A_long firstId, step;
    PF_ParamFlags flags;
    // Read for checkboxes only; colors and sliders are checked against fixed values.
    double dflt;
};
// Row order is the order of a slot's parameters in the host's list. The five rows with step 5 fill
// ids 22 to 146 over 25 slots, and the three with step 3 fill 524 to 598, both without gaps.
const SlotExpected kSlot[] = {
    {"Use Color", PF_Param_CHECKBOX, 524, 3, 0, 1},
    {"Use Replace Color", PF_Param_CHECKBOX, 525, 3, 0, 0},
    {"Color", PF_Param_COLOR, 22, 5, kCollapse, 0},
    {"Replace Color", PF_Param_COLOR, 526, 3, kCollapse, 0},
    {"Threshold", PF_Param_FLOAT_SLIDER, 23, 5, kCollapse, 0},
    {"Threshold(R,H,L,Y,Y)", PF_Param_FLOAT_SLIDER, 24, 5, kCollapse, 0},
    {"Threshold(G,S,a,U,Cr)", PF_Param_FLOAT_SLIDER, 25, 5, kCollapse, 0},
    {"Threshold(B,V,b,V,Cb)", PF_Param_FLOAT_SLIDER, 26, 5, kCollapse, 0},
};

// Shared by the global threshold and the four sliders of each slot, so they must all have the same
// range, default and precision. The label tells which one failed.
void expectThresholdSlider(const PF_FloatSliderDef& s, const std::string& where) {
    EXPECT_EQ(s.valid_min, 0.0f) << where;
    EXPECT_EQ(s.valid_max, 1.0f) << where;
    EXPECT_EQ(s.slider_min, 0.0f) << where;
    EXPECT_EQ(s.slider_max, 1.0f) << where;
    EXPECT_EQ(s.dephault, 0.0f) << where;
    EXPECT_EQ(s.value, 0.0) << where;
    EXPECT_EQ(s.precision, 4) << where;
}

TEST_F(ModuleTest, GlobalParametersAreDeclaredAsTheHostStoresThem) {
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    const auto& params = host->params();
    // 1 input layer + 23 global parameters + 25 slots of 8 = 224. This is an assertion because the
    // loop below indexes the list by position.
    ASSERT_EQ(params.size(), 224u);
    EXPECT_EQ(host->outData().num_params, 224);
    for (const Expected& e : kGlobals) {
        const hostsim::ParamInfo& p = *params[std::size_t(e.index)];
        const PF_ParamDef& d = p.def;
        const std::string where = "index " + std::to_string(e.index);
        EXPECT_EQ(d.uu.id, e.id) << where;
        EXPECT_EQ(p.name, e.name) << where;
        EXPECT_EQ(d.param_type, e.type) << where;
        EXPECT_EQ(p.group, e.group) << where;
        // Compared as a whole rather than by mask, so an extra flag bit fails as well as a missing
        // one.
        EXPECT_EQ(d.flags, e.flags) << where;
        EXPECT_EQ(d.ui_flags, 0) << where;
        if (e.text != nullptr) {
            EXPECT_EQ(p.text, e.text) << where;
        }
        // Group starts and ends carry no value, so the common checks above are all they get.
        switch (e.type) {
            case PF_Param_CHECKBOX:
                EXPECT_EQ(d.u.bd.dephault, 0) << where;
                EXPECT_EQ(d.u.bd.value, 0) << where;
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(d.u.pd.dephault, e.dflt) << where;
                EXPECT_EQ(d.u.pd.value, e.dflt) << where;
                break;
            case PF_Param_SLIDER:
                EXPECT_EQ(d.u.sd.valid_min, e.validMin) << where;
                EXPECT_EQ(d.u.sd.valid_max, e.validMax) << where;
                EXPECT_EQ(d.u.sd.slider_min, e.sliderMin) << where;
                EXPECT_EQ(d.u.sd.slider_max, e.sliderMax) << where;
                EXPECT_EQ(d.u.sd.dephault, e.dflt) << where;
                EXPECT_EQ(d.u.sd.value, e.dflt) << where;
                break;
            case PF_Param_FLOAT_SLIDER:
                EXPECT_EQ(d.u.fs_d.valid_min, float(e.validMin)) << where;
                EXPECT_EQ(d.u.fs_d.valid_max, float(e.validMax)) << where;
                EXPECT_EQ(d.u.fs_d.slider_min, float(e.sliderMin)) << where;
                EXPECT_EQ(d.u.fs_d.slider_max, float(e.sliderMax)) << where;
                EXPECT_EQ(d.u.fs_d.dephault, 0.0f) << where;
                EXPECT_EQ(d.u.fs_d.value, 0.0) << where;
                // The comparison is exact, so the literal must be a float: 0.05 as a double is a
                // different number.
                EXPECT_EQ(d.u.fs_d.curve_tolerance, 0.05f) << where;
                EXPECT_EQ(d.u.fs_d.phase, 0.0) << where;
                EXPECT_EQ(d.u.fs_d.fs_flags, 0u) << where;
                EXPECT_EQ(d.u.fs_d.display_flags, 0) << where;
                // Index 18 is the Edge Blur amount, the one float slider here with a single
                // decimal place.
                EXPECT_EQ(d.u.fs_d.precision, e.index == 18 ? 1 : 4) << where;
                break;
            default: break;
        }
    }
    expectThresholdSlider(params[2]->def.u.fs_d, "Threshold");
    expectClean();
}

TEST_F(ModuleTest, EveryColorSlotIsNumberedWithItsOwnIds) {
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    const auto& params = host->params();
    ASSERT_EQ(params.size(), 224u);
    for (int k = 1; k <= 25; ++k) {
        for (int row = 0; row < 8; ++row) {
            const SlotExpected& e = kSlot[row];
            // Slots follow the input layer and the 23 global parameters: slot 1 starts at 24, and
            // the last row of slot 25 is 24 + 8 * 24 + 7 = 223.
            const hostsim::ParamInfo& p = *params[std::size_t(24 + 8 * (k - 1) + row)];
            const PF_ParamDef& d = p.def;
            const std::string name = std::string(e.base) + " " + std::to_string(k);
            EXPECT_EQ(p.name, name);
            EXPECT_EQ(d.uu.id, e.firstId + e.step * (k - 1)) << name;
            EXPECT_EQ(d.param_type, e.type) << name;
            EXPECT_EQ(d.flags, e.flags) << name;
            EXPECT_EQ(p.group, "") << name;
            if (e.type == PF_Param_CHECKBOX) {
                EXPECT_EQ(p.text, e.base) << name;  // the box text carries no number
                EXPECT_EQ(d.u.bd.dephault, e.dflt) << name;
                EXPECT_EQ(d.u.bd.value, e.dflt) << name;
            } else if (e.type == PF_Param_COLOR) {
                // Both the default and the current value must be opaque black.
                for (const PF_Pixel& c : {d.u.cd.dephault, d.u.cd.value}) {
                    EXPECT_EQ(c.alpha, 255) << name;
                    // The channels are unsigned, so a sum of zero means each one is zero.
                    EXPECT_EQ(c.red + c.green + c.blue, 0) << name;
                }
            } else {
                expectThresholdSlider(d.u.fs_d, name);
            }
        }
    }
    // A name written out in full, at index 222, checks the index and name formulas above against a
    // fixed result.
    EXPECT_EQ(params[24 + 8 * 24 + 6]->name, "Threshold(G,S,a,U,Cr) 25");
    expectClean();
}

TEST_F(ModuleTest, IdsAreUniqueAndCoverTheSavedProjectRanges) {
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    // A multiset keeps duplicates, so an id used twice makes the comparison fail; a plain set
    // would hide it.
    std::multiset<A_long> ids;
    for (const auto& p : host->params()) {
        // Index 0 is the input layer, which the module does not add.
        if (p->index != 0) ids.insert(p->def.uu.id);
    }
    std::multiset<A_long> expected;
    // Global ids 1 to 21, then the slot ids with step 5: 26 + 5 * 24 = 146.
    for (A_long id = 1; id <= 146; ++id) expected.insert(id);
    // The global ids 522 and 523, then the slot ids with step 3: 526 + 3 * 24 = 598. The two
    // ranges hold 146 + 77 = 223 ids, one for each addition.
    for (A_long id = 522; id <= 598; ++id) expected.insert(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(std::count(host->callLog().begin(), host->callLog().end(), "add_param"), 223);
}

TEST_F(ModuleTest, AFailedAdditionEndsTheSetupWithItsError) {
    // A marker value that setup would not produce, to show below that a failed setup leaves the
    // count unwritten.
    host->outData().num_params = -7;
    host->failCall("add_param", 5, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host->paramsSetup(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host->params().size(), 1u + 4u);  // the input layer and four additions
    // The failing call is logged too, so a count of five means nothing was added after it.
    EXPECT_EQ(std::count(host->callLog().begin(), host->callLog().end(), "add_param"), 5);
    EXPECT_EQ(host->outData().num_params, -7);
    EXPECT_EQ(host->outstanding().total(), 0);
}

TEST_F(ModuleTest, AFailedSlotAdditionStopsAtThatSlot) {
    // Additions 1 to 23 are the global parameters, so the 30th is the seventh parameter of slot 1.
    // The error code differs from the previous test's, which shows that the host's own error is
    // passed on.
    host->failCall("add_param", 30, PF_Err_INVALID_INDEX);
    EXPECT_EQ(host->paramsSetup(), PF_Err_INVALID_INDEX);
    EXPECT_EQ(host->params().size(), 1u + 29u);
    EXPECT_EQ(host->outstanding().total(), 0);
}

// The global parameters are stored before the missing suite is noticed, so all 23 remain beside
// the input layer and no slot parameter does.
TEST_F(ModuleTest, SlotsNeedTheAnsiSuiteAfterTheGlobalParameters) {
    host->setSuiteMissing("PF ANSI Suite");
    EXPECT_EQ(host->paramsSetup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->params().size(), 1u + 23u);
    EXPECT_EQ(host->outstanding().total(), 0);
}

// Each run starts from a new list; if the second added to the first, the size would be 224 + 223 =
// 447.
TEST_F(ModuleTest, SetupCanRunAgainOnAFreshList) {
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    EXPECT_EQ(host->params().size(), 224u);
    expectClean();
}

}  // namespace
