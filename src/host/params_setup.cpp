// Parameter setup: declares the 223 parameters after the host's input layer,
// in index order, each from a cleared definition.
#include <cstring>
#include <iterator>

#include "host/commands.h"
#include "host/host_suites.h"
#include "host/params.h"
#include "host/strings.h"

namespace doz {
namespace {

// Float sliders share their value, phase, display and curve settings; a
// threshold slider is one of them over 0..1 with four decimals, collapsed.
constexpr PF_FpShort kCurveTolerance = 0.05f;
constexpr PF_Precision kThresholdPrecision = 4;

// Selects the branch in fill(), and with it the one member of the definition's union that gets
// written. The two group kinds carry no value and set only the type.
enum class Kind { Checkbox, FloatSlider, Slider, Popup, Color, GroupStart, GroupEnd };

// Everything that differs between two parameters of the set.
struct ParamSpec {
    Kind kind;
    StringId name;  // StrID_NONE for group ends
    // Independent of the parameter's index: the precision popup sits at index 6 but has id 522,
    // between ids 5 and 6. After Effects matches saved values by id, so an id must stay unique and
    // must not change once projects have been saved with it.
    A_long id;
    PF_ParamFlags flags;
    StringId text;  // checkbox box text or popup choices
    // Held as double for every kind and cast in fill(). The four limits are read only for the two
    // slider kinds; colours and groups use none of the five.
    double valid_min, valid_max, slider_min, slider_max, dephault;
    PF_Precision precision;
    A_short num_choices;
};

// The name doubles as the text beside the box, and the default is stored as 1.0 or 0.0.
constexpr ParamSpec checkbox(StringId name, A_long id, PF_ParamFlags flags, bool on) {
    return {Kind::Checkbox, name, id, flags, name, 0, 0, 0, 0, on ? 1.0 : 0.0, 0, 0};
}
constexpr ParamSpec threshold(StringId name, A_long id) {
    return {Kind::FloatSlider,   name, id, PF_ParamFlag_COLLAPSE_TWIRLY, StrID_NONE, 0, 1, 0, 1, 0,
            kThresholdPrecision, 0};
}
// Choices count from 1, so the direction popup, with 3 choices and default 2, starts on the second
// one. The count has to agree with the number of entries in the choices string.
constexpr ParamSpec popup(StringId name, A_long id, StringId choices, A_short count, A_short dephault) {
    return {Kind::Popup, name, id, 0, choices, 0, 0, 0, 0, double(dephault), 0, count};
}
constexpr ParamSpec group(StringId name, A_long id) {
    return {Kind::GroupStart, name, id, 0, StrID_NONE, 0, 0, 0, 0, 0, 0, 0};
}
// Carries no default; fill() gives every colour the same one.
constexpr ParamSpec color(StringId name, A_long id) {
    return {Kind::Color, name, id, PF_ParamFlag_COLLAPSE_TWIRLY, StrID_NONE, 0, 0, 0, 0, 0, 0, 0};
}
constexpr ParamSpec groupEnd(A_long id) {
    return {Kind::GroupEnd, StrID_NONE, id, 0, StrID_NONE, 0, 0, 0, 0, 0, 0, 0};
}

// Indices 1 to 23, in order.
constexpr ParamSpec kGlobals[] = {
    checkbox(StrID_ColorKeep, 1, 0, false),
    threshold(StrID_Threshold, 2),
    group(StrID_ThresholdGroup, 3),
    checkbox(StrID_Premultiplied, 4, 0, false),
    popup(StrID_ColorSpace, 5, StrID_ColorSpaceChoices, 6, 1),
    popup(StrID_Precision, 522, StrID_PrecisionChoices, 3, 1),
    checkbox(StrID_PerColor, 6, 0, false),
    checkbox(StrID_PerComponent, 7, 0, false),
    threshold(StrID_Threshold1, 8),
    threshold(StrID_Threshold2, 9),
    threshold(StrID_Threshold3, 10),
    groupEnd(11),
    group(StrID_EdgeThin, 12),
    {Kind::Slider, StrID_EdgeThinAmount, 13, 0, StrID_NONE, -4000, 4000, -100, 100, 0, 0, 0},
    popup(StrID_EdgeThinDistance, 14, StrID_EdgeThinChoices, 3, 1),
    groupEnd(15),
    group(StrID_EdgeBlur, 16),
    {Kind::FloatSlider, StrID_EdgeBlurAmount, 17, 0, StrID_NONE, 0, 4000, 0, 100, 0, 1, 0},
    popup(StrID_EdgeBlurDistance, 18, StrID_EdgeBlurChoices, 3, 1),
    popup(StrID_Direction, 19, StrID_DirectionChoices, 3, 2),
    groupEnd(20),
    // The slider reaches 30 although at most 25 colours exist; kept as saved projects know it.
    {Kind::Slider, StrID_NumColors, 21, PF_ParamFlag_SUPERVISE, StrID_NONE, 0, 25, 0, 30, 1, 0, 0},
    checkbox(StrID_EnableReplace, 523, PF_ParamFlag_SUPERVISE, false),
};
// Checks only the count, 23 rows against 24 - 1. Two swapped rows would still compile and leave
// ParamIndex naming the wrong controls.
static_assert(std::size(kGlobals) == PARAM_SLOT_BASE - 1);

// The eight parameters of slot k, in order, for k = 1; ids advance per slot
// by the step given beside each.
struct SlotRow {
    ParamSpec spec;
    // Added to the id once per slot after the first. Step 5 spreads ids 22..26 over 22..146 and
    // step 3 spreads 524..526 over 524..598, so no two slots share an id and none meets the global
    // ones.
    A_long idStep;
};
// Rows must follow the order of SlotParam, because slotParam() finds a control by its offset. A
// row left out would still compile, as a zeroed entry at the end.
constexpr SlotRow kSlotRows[PARAM_SLOT_SIZE] = {
    {checkbox(StrID_UseColor, 524, 0, true), 3},
    {checkbox(StrID_UseReplaceColor, 525, 0, false), 3},
    {color(StrID_Color, 22), 5},
    {color(StrID_ReplaceColor, 526), 3},
    {threshold(StrID_Threshold, 23), 5},
    {threshold(StrID_Threshold1, 24), 5},
    {threshold(StrID_Threshold2, 25), 5},
    {threshold(StrID_Threshold3, 26), 5},
};

// Fills a cleared definition from `spec`, the name already in place.
void fill(PF_ParamDef& def, const ParamSpec& spec) {
    def.uu.id = spec.id;
    def.flags = spec.flags;
    switch (spec.kind) {
        case Kind::Checkbox:
            def.param_type = PF_Param_CHECKBOX;
            def.u.bd.value = spec.dephault != 0.0 ? 1 : 0;
            def.u.bd.dephault = static_cast<PF_Boolean>(def.u.bd.value);
            // The definition keeps the pointer, not a copy, so the text must still be valid when
            // addParam() passes the definition on.
            def.u.bd.u.PF_DEF_NAMEPTR = uiString(spec.text);
            break;
        case Kind::FloatSlider:
            def.param_type = PF_Param_FLOAT_SLIDER;
            def.u.fs_d.valid_min = static_cast<PF_FpShort>(spec.valid_min);
            def.u.fs_d.valid_max = static_cast<PF_FpShort>(spec.valid_max);
            def.u.fs_d.slider_min = static_cast<PF_FpShort>(spec.slider_min);
            def.u.fs_d.slider_max = static_cast<PF_FpShort>(spec.slider_max);
            def.u.fs_d.value = spec.dephault;
            def.u.fs_d.dephault = static_cast<PF_FpShort>(spec.dephault);
            def.u.fs_d.precision = spec.precision;
            def.u.fs_d.curve_tolerance = kCurveTolerance;
            break;
        case Kind::Slider:
            def.param_type = PF_Param_SLIDER;
            // Valid and slider ranges are separate: the edge thin amount accepts -4000 to 4000,
            // while its slider spans only -100 to 100.
            def.u.sd.valid_min = static_cast<PF_ParamValue>(spec.valid_min);
            def.u.sd.valid_max = static_cast<PF_ParamValue>(spec.valid_max);
            def.u.sd.slider_min = static_cast<PF_ParamValue>(spec.slider_min);
            def.u.sd.slider_max = static_cast<PF_ParamValue>(spec.slider_max);
            def.u.sd.value = static_cast<PF_ParamValue>(spec.dephault);
            def.u.sd.dephault = def.u.sd.value;
            break;
        case Kind::Popup:
            def.param_type = PF_Param_POPUP;
            def.u.pd.num_choices = spec.num_choices;
            def.u.pd.dephault = static_cast<A_short>(spec.dephault);
            def.u.pd.value = def.u.pd.dephault;
            def.u.pd.u.PF_DEF_NAMESPTR = uiString(spec.text);
            break;
        case Kind::Color:
            def.param_type = PF_Param_COLOR;
            // Alpha is the first channel of PF_Pixel, hence the leading 255.
            def.u.cd.dephault = PF_Pixel{255, 0, 0, 0};  // opaque black
            def.u.cd.value = def.u.cd.dephault;
            break;
        case Kind::GroupStart: def.param_type = PF_Param_GROUP_START; break;
        case Kind::GroupEnd: def.param_type = PF_Param_GROUP_END; break;
    }
}

PF_Err addParam(PF_InData* in_data, const ParamSpec& spec, const char* name) {
    PF_ParamDef def;
    // Fields that fill() does not set, such as the slider phase and the UI flags, reach the host
    // as zero because of this.
    std::memset(&def, 0, sizeof def);
    in_data->utils->ansi.strcpy(def.PF_DEF_NAME, name);
    fill(def, spec);
    // Index -1 appends, so the order of these calls alone decides each parameter's index.
    return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

}  // namespace

// Adds the globals first and then slots 1 to 25, which yields the indices that ParamIndex and
// slotParam() assume. The first error ends the setup at once, with num_params not yet set.
PF_Err paramsSetup(PF_InData* in_data, PF_OutData* out_data) {
    for (const ParamSpec& spec : kGlobals) {
        if (PF_Err err = addParam(in_data, spec, uiString(spec.name))) return err;
    }

    HostSuites suites(in_data);
    for (int k = 1; k <= MAX_COLOR_SLOTS; ++k) {
        const auto& ansi = suites.get<PF_ANSICallbacksSuite1>();
        char names[PARAM_SLOT_SIZE][128];
        for (int row = 0; row < PARAM_SLOT_SIZE; ++row) {
            ansi.sprintf(names[row], "%s %d", uiString(kSlotRows[row].spec.name), k);
        }
        for (int row = 0; row < PARAM_SLOT_SIZE; ++row) {
            ParamSpec spec = kSlotRows[row].spec;
            // Slot 1 keeps the table's id. In slot 3 the colour gets 22 + 5 * 2 = 32 and its use
            // switch 524 + 3 * 2 = 530.
            spec.id += kSlotRows[row].idStep * (k - 1);
            if (PF_Err err = addParam(in_data, spec, names[row])) return err;
        }
    }
    // Includes the input layer, which is never added here: 1 + 23 + 25 * 8 = 224.
    out_data->num_params = kParamCount;
    return PF_Err_NONE;
}

}  // namespace doz
