// Parameter names and value texts of `dozkey render --param`, on a small
// declared list shaped like the module's: names repeated across groups,
// every parameter type.
#include "param_values.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "exit_codes.h"

namespace {

using dozkey::ParamNames;
using hostsim::ParamInfo;

// The constructor fills list_ before each test body runs, and each test then builds a ParamNames
// on that list or passes entries straight to parseParamValue. Expected failures go through
// usageError, which turns a thrown Failure into its message so that the case tables can compare
// texts.
class ParamValues : public ::testing::Test {
protected:
    // The tests address entries by position, and group starts and ends take positions too: Edge
    // Thin opens at 5, its Amount is 6, Edge Blur's Amount is 10 and Color 1 is 14. An entry
    // inserted before the end shifts the later ones, and the indices in the case tables must move
    // with them.
    ParamValues() {
        add(PF_Param_LAYER, "Input Layer", "");
        add(PF_Param_CHECKBOX, "Color Keep", "");
        add(PF_Param_GROUP_START, "Threshold Parameters", "");
        add(PF_Param_POPUP, "Color Space", "Threshold Parameters",
            {"RGB", "HSV", "Lab76", "Lab94", "YUV", "YCrCb"});
        add(PF_Param_GROUP_END, "", "Threshold Parameters");
        add(PF_Param_GROUP_START, "Edge Thin", "");
        // The range is filled in after add() returns, because add() writes u.pd, which shares its
        // storage with the slider and colour definitions. Set earlier, the range could be
        // overwritten.
        add(PF_Param_SLIDER, "Amount", "Edge Thin").def.u.sd = slider(-4000, 4000);
        add(PF_Param_POPUP, "Distance Type", "Edge Thin", {"Box", "Approximate", "Euclidean"});
        add(PF_Param_GROUP_END, "", "Edge Thin");
        add(PF_Param_GROUP_START, "Edge Blur", "");
        PF_FloatSliderDef& blur = add(PF_Param_FLOAT_SLIDER, "Amount", "Edge Blur").def.u.fs_d;
        blur.valid_min = 0;
        blur.valid_max = 4000;
        add(PF_Param_POPUP, "Distance Type", "Edge Blur", {"Box", "Approximate", "Euclidean"});
        add(PF_Param_GROUP_END, "", "Edge Blur");
        add(PF_Param_SLIDER, "Number of Colors", "").def.u.sd = slider(0, 25);
        add(PF_Param_COLOR, "Color 1", "").def.u.cd.value = PF_Pixel{255, 0, 0, 0};
    }

    // Both bounds are inclusive: with -4000 to 4000 the tests accept -4000 and refuse 4001.
    static PF_SliderDef slider(int lo, int hi) {
        PF_SliderDef d{};
        d.valid_min = lo;
        d.valid_max = hi;
        return d;
    }
    // Appends one entry whose index is the list's size before the push, so index and position
    // agree. The returned reference outlives later calls, since the list holds pointers and its
    // growth moves those rather than the ParamInfo objects.
    ParamInfo& add(PF_ParamType type, std::string name, std::string group,
                   std::vector<std::string> choices = {}) {
        auto p = std::make_unique<ParamInfo>();
        p->index = static_cast<int>(list_.size());
        p->def.param_type = type;
        p->name = std::move(name);
        p->group = std::move(group);
        p->choices = std::move(choices);
        p->def.u.pd.num_choices = static_cast<A_short>(p->choices.size());
        list_.push_back(std::move(p));
        return *list_.back();
    }
    // The message of the usage failure `f` throws, or "" when it throws none.
    template <class F>
    static std::string usageError(F&& f) {
        // Only a Failure is caught, so an exception of another type escapes and fails the test. A
        // call that throws nothing yields "", in which no non-empty expected text is found, so a
        // wrongly accepted value fails the caller's check as well.
        try {
            f();
        } catch (const dozkey::Failure& e) {
            EXPECT_EQ(e.code(), dozkey::kExitUsage);
            return e.what();
        }
        return "";
    }

    ParamNames::ParamList list_;
};

TEST_F(ParamValues, NamesDeclaredTwiceTakeOnlyTheGroupForm) {
    const ParamNames names(list_);
    struct Case {
        const char* written;
        int index;  // -1: refused
        const char* messageHas;
    };
    // Amount and Distance Type are declared in both Edge Thin and Edge Blur, so the bare name is
    // refused with both full forms offered, in declaration order. Color Space is declared once and
    // is found with or without its group, but not under a group it does not belong to.
    const Case cases[] = {
        {"Color Keep", 1, ""},
        {"color keep", 1, ""},  // unambiguous, so case is forgiven
        {"Color Space", 3, ""},
        {"Threshold Parameters/Color Space", 3, ""},
        {"Edge Thin/Amount", 6, ""},
        {"Edge Blur/Amount", 10, ""},
        {"edge blur/distance type", 11, ""},
        {"Amount", -1, "'Edge Thin/Amount' or 'Edge Blur/Amount'"},
        {"distance type", -1, "'Edge Thin/Distance Type' or 'Edge Blur/Distance Type'"},
        {"Colour Keep", -1, "unknown parameter 'Colour Keep'"},
        {"Edge Thin/Color Space", -1, "unknown parameter"},
    };
    for (const Case& c : cases) {
        if (c.index >= 0) {
            EXPECT_EQ(names.find(c.written).index, c.index) << c.written;
        } else {
            const std::string msg = usageError([&] { names.find(c.written); });
            EXPECT_NE(msg.find(c.messageHas), std::string::npos) << c.written << ": " << msg;
        }
    }
    // The reverse lookup adds the group only where the bare name is shared: entry 10 needs it,
    // entry 1 does not.
    EXPECT_EQ(names.nameOf(*list_[10]), "Edge Blur/Amount");
    EXPECT_EQ(names.nameOf(*list_[1]), "Color Keep");
}

TEST_F(ParamValues, ValueTexts) {
    struct Case {
        int index;
        const char* text;
        double value;            // expected number, when accepted
        const char* messageHas;  // non-empty: refused, and the message says this
    };
    // Popup values count from 1: Lab94 is the fourth choice and gives 4, YCrCb gives 6, and 7 is
    // one past the end. The float slider refuses nan and the empty text with the same range
    // message as a number out of range. Entries 5 and 0, a group start and a layer, take no value.
    const Case cases[] = {
        {1, "on", 1, ""},
        {1, "FALSE", 0, ""},
        {1, "1", 1, ""},
        {1, "yes", 0, "on, off, true, false, 1 or 0, not 'yes'"},
        {3, "lab94", 4, ""},
        {3, "YCrCb", 6, ""},
        {3, "2", 2, ""},
        {3, "7", 0, "one of RGB, HSV, Lab76, Lab94, YUV, YCrCb (or its number, 1 to 6)"},
        {3, "XYZ", 0, "'Color Space' takes one of"},
        {6, "-4000", -4000, ""},
        {6, "+12", 12, ""},
        {6, "4001", 0, "'Edge Thin/Amount' takes an integer from -4000 to 4000, not '4001'"},
        {6, "2.5", 0, "an integer"},
        {10, "12.5", 12.5, ""},
        {10, "4000", 4000, ""},
        {10, "-0.1", 0, "'Edge Blur/Amount' takes a number from 0 to 4000"},
        {10, "nan", 0, "a number from 0 to 4000"},
        {10, "1e9", 0, "a number from"},
        {10, "", 0, "a number from"},
        {13, "26", 0, "an integer from 0 to 25"},
        {5, "3", 0, "is a group"},
        {0, "x", 0, "cannot be set"},
    };
    const ParamNames names(list_);
    for (const Case& c : cases) {
        const ParamInfo& p = *list_[std::size_t(c.index)];
        // An empty messageHas marks a case that must be accepted.
        if (c.messageHas[0] == '\0') {
            const dozkey::ParamValue v = dozkey::parseParamValue(p, p.name, c.text);
            // Stops the test here when the variant holds a colour, as std::get would otherwise
            // throw.
            ASSERT_TRUE(std::holds_alternative<double>(v)) << c.text;
            EXPECT_EQ(std::get<double>(v), c.value) << p.name << " = " << c.text;
        } else {
            // The name passed in is the one the message quotes, so nameOf() is what makes the
            // slider's error say 'Edge Thin/Amount' while the popup's says just 'Color Space'.
            const std::string msg = usageError([&] { dozkey::parseParamValue(p, names.nameOf(p), c.text); });
            EXPECT_NE(msg.find(c.messageHas), std::string::npos) << p.name << " = " << c.text << ": " << msg;
        }
    }
}

TEST_F(ParamValues, ColorTexts) {
    const ParamInfo& color = *list_[14];
    struct Case {
        const char* text;
        // Only r is tested for -1; g and b are ignored in a refused case.
        int r, g, b;  // -1: refused
    };
    // Hex pairs and decimal parts must give the same bytes: B1 is 177 and 40 is 64. Spaces around
    // the parts are allowed, while 256, a negative part, a wrong count of parts or digits, and a
    // non-hex digit are refused.
    const Case cases[] = {
        {"#00B140", 0, 177, 64},  {"#ffFFff", 255, 255, 255},
        {"0,177,64", 0, 177, 64}, {" 0 , 177 , 64 ", 0, 177, 64},
        {"255,0,0", 255, 0, 0},   {"256,0,0", -1, 0, 0},
        {"0,177", -1, 0, 0},      {"0,1,2,3", -1, 0, 0},
        {"#00B14", -1, 0, 0},     {"#00B1400", -1, 0, 0},
        {"#0GB140", -1, 0, 0},    {"-1,0,0", -1, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.r >= 0) {
            const dozkey::ParamValue v = dozkey::parseParamValue(color, color.name, c.text);
            ASSERT_TRUE(std::holds_alternative<PF_Pixel>(v)) << c.text;
            const PF_Pixel px = std::get<PF_Pixel>(v);
            // Alpha is expected to be 255 although no text states it. Comparing the four channels
            // as one vector prints them all when one differs.
            EXPECT_EQ(std::vector<int>({px.alpha, px.red, px.green, px.blue}),
                      std::vector<int>({255, c.r, c.g, c.b}))
                << c.text;
        } else {
            const std::string msg = usageError([&] { dozkey::parseParamValue(color, color.name, c.text); });
            EXPECT_NE(msg.find("'Color 1' takes a colour as #RRGGBB or R,G,B, each from 0 to 255"),
                      std::string::npos)
                << c.text << ": " << msg;
        }
    }
}

}  // namespace
