#include "host/gather_key_settings.h"

#include <algorithm>

#include "host/host_suites.h"
#include "host/param_checkouts.h"
#include "host/params.h"
#include "host/pixel_layout.h"

namespace doz {
namespace {

// The global parameters, in the order they are checked out, and in the order
// they are given back.
constexpr int kGlobalCheckout[] = {
    PARAM_COLOR_KEEP,       PARAM_PREMULTIPLIED,      PARAM_EDGE_THIN_AMOUNT,    PARAM_EDGE_THIN_DISTANCE,
    PARAM_EDGE_BLUR_AMOUNT, PARAM_EDGE_BLUR_DISTANCE, PARAM_EDGE_BLUR_DIRECTION, PARAM_COLOR_SPACE,
    PARAM_PER_COLOR,        PARAM_PER_COMPONENT,      PARAM_THRESHOLD,           PARAM_THRESHOLD_1,
    PARAM_THRESHOLD_2,      PARAM_THRESHOLD_3,        PARAM_NUM_COLORS,          PARAM_PRECISION,
    PARAM_ENABLE_REPLACE,
};
constexpr int kGlobalCheckin[] = {
    PARAM_COLOR_KEEP,         PARAM_NUM_COLORS,       PARAM_PREMULTIPLIED,      PARAM_EDGE_THIN_AMOUNT,
    PARAM_EDGE_THIN_DISTANCE, PARAM_EDGE_BLUR_AMOUNT, PARAM_EDGE_BLUR_DISTANCE, PARAM_EDGE_BLUR_DIRECTION,
    PARAM_COLOR_SPACE,        PARAM_PER_COMPONENT,    PARAM_PER_COLOR,          PARAM_THRESHOLD,
    PARAM_THRESHOLD_1,        PARAM_THRESHOLD_2,      PARAM_THRESHOLD_3,        PARAM_PRECISION,
    PARAM_ENABLE_REPLACE,
};
// A slot's parameters in the order they are checked out and back in.
constexpr int kSlotOrder[] = {
    PARAM_SLOT_COLOR,     PARAM_SLOT_USE_COLOR,   PARAM_SLOT_USE_REPLACE, PARAM_SLOT_REPLACE_COLOR,
    PARAM_SLOT_THRESHOLD, PARAM_SLOT_THRESHOLD_1, PARAM_SLOT_THRESHOLD_2, PARAM_SLOT_THRESHOLD_3,
};

// The slots a parameter value describes; a value outside 0..25 (which the
// parameter's range forbids) must still never index past the slot arrays.
int slotCount(const PF_ParamDef& numColors) {
    return std::clamp<int>(numColors.u.sd.value, 0, MAX_COLOR_SLOTS);
}

// Gives back, in the order of the check-in lists, everything `params` holds;
// returns the first checkin error.
PF_Err checkinInOrder(ParamCheckouts& params) {
    PF_Err first = PF_Err_NONE;
    auto give = [&](int index) {
        const PF_Err err = params.checkin(index);
        if (first == PF_Err_NONE) first = err;
    };
    for (int index : kGlobalCheckin) give(index);
    for (int slot = 0; slot < MAX_COLOR_SLOTS; ++slot) {
        for (int offset : kSlotOrder) give(slotParam(slot, offset));
    }
    return first;
}

// Copies the values of a parameter list into the record (step shared by both
// render paths). `param(i)` yields parameter i.
template <class ParamAt>
void copyValues(const ParamAt& param, int numColors, KeySettings& s) {
    auto flag = [&](int i) { return param(i).u.bd.value != 0; };
    auto integer = [&](int i) { return static_cast<std::int32_t>(param(i).u.sd.value); };
    auto popup = [&](int i) { return static_cast<std::int32_t>(param(i).u.pd.value); };
    auto real = [&](int i) { return static_cast<float>(param(i).u.fs_d.value); };

    s.colorKeep = flag(PARAM_COLOR_KEEP);
    s.premultiplied = flag(PARAM_PREMULTIPLIED);
    s.edgeThinAmount = integer(PARAM_EDGE_THIN_AMOUNT);
    s.edgeThinDistanceType = popup(PARAM_EDGE_THIN_DISTANCE);
    s.colorSpace = popup(PARAM_COLOR_SPACE);
    s.perComponent = flag(PARAM_PER_COMPONENT);
    s.perColor = flag(PARAM_PER_COLOR);
    s.numColors = numColors;
    s.precision = popup(PARAM_PRECISION);
    s.edgeBlurAmount = real(PARAM_EDGE_BLUR_AMOUNT);
    s.edgeBlurDistanceType = popup(PARAM_EDGE_BLUR_DISTANCE);
    s.edgeBlurDirection = popup(PARAM_EDGE_BLUR_DIRECTION);
    s.enableReplace = flag(PARAM_ENABLE_REPLACE);
    s.threshold = real(PARAM_THRESHOLD);
    s.threshold1 = real(PARAM_THRESHOLD_1);
    s.threshold2 = real(PARAM_THRESHOLD_2);
    s.threshold3 = real(PARAM_THRESHOLD_3);
    for (int i = 0; i < numColors; ++i) {
        s.slotUseColor[i] = flag(slotParam(i, PARAM_SLOT_USE_COLOR));
        s.slotUseReplace[i] = flag(slotParam(i, PARAM_SLOT_USE_REPLACE));
        s.slotThreshold[i] = real(slotParam(i, PARAM_SLOT_THRESHOLD));
        s.slotThreshold1[i] = real(slotParam(i, PARAM_SLOT_THRESHOLD_1));
        s.slotThreshold2[i] = real(slotParam(i, PARAM_SLOT_THRESHOLD_2));
        s.slotThreshold3[i] = real(slotParam(i, PARAM_SLOT_THRESHOLD_3));
    }
}

// Converts the key and replacement colours of the first numColors slots
// through the host's colour suite, acquired at its first use; stops at the
// first failure and returns it.
template <class ParamAt>
PF_Err convertColors(PF_InData* in_data, HostSuites& suites, const ParamAt& param, int numColors,
                     KeySettings& s) {
    for (int i = 0; i < numColors; ++i) {
        const auto& colors = suites.get<PF_ColorParamSuite1>();
        auto* key = reinterpret_cast<PF_PixelFloat*>(&s.slotColor[i]);
        auto* replace = reinterpret_cast<PF_PixelFloat*>(&s.slotReplaceColor[i]);
        if (PF_Err err = colors.PF_GetFloatingPointColorFromColorDef(
                in_data->effect_ref, &param(slotParam(i, PARAM_SLOT_COLOR)), key))
            return err;
        if (PF_Err err = colors.PF_GetFloatingPointColorFromColorDef(
                in_data->effect_ref, &param(slotParam(i, PARAM_SLOT_REPLACE_COLOR)), replace))
            return err;
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err gatherKeySettings(PF_InData* in_data, PF_SmartRenderExtra* extra, KeySettings* settings) {
    KeySettings& s = *settings;

    ParamCheckouts params(in_data);
    PF_Err err = PF_Err_NONE;
    for (int index : kGlobalCheckout) {
        if ((err = params.checkout(index)) != PF_Err_NONE) break;
    }
    const int numColors = err == PF_Err_NONE ? slotCount(params[PARAM_NUM_COLORS]) : 0;
    for (int i = 0; i < numColors && err == PF_Err_NONE; ++i) {
        for (int offset : kSlotOrder) {
            if ((err = params.checkout(slotParam(i, offset))) != PF_Err_NONE) break;
        }
    }

    auto param = [&](int index) -> const PF_ParamDef& { return params[index]; };
    copyValues(param, numColors, s);
    s.bitDepth = extra->input->bitdepth;
    s.precisionTolerance = precisionToleranceFor(s.precision, s.bitDepth);

    // The parameters go back before the scope gives its suites back.
    PF_Err checkinErr = PF_Err_NONE;
    {
        HostSuites suites(in_data);
        if (err == PF_Err_NONE) err = convertColors(in_data, suites, param, numColors, s);
        checkinErr = checkinInOrder(params);
    }
    return err != PF_Err_NONE ? err : checkinErr;
}

PF_Err keySettingsFromParams(PF_InData* in_data, PF_ParamDef* const params[], int bitDepth,
                             KeySettings* settings) {
    KeySettings& s = *settings;
    auto param = [&](int index) -> const PF_ParamDef& { return *params[index]; };
    const int numColors = slotCount(param(PARAM_NUM_COLORS));
    copyValues(param, numColors, s);
    s.bitDepth = bitDepth;
    s.precisionTolerance = precisionToleranceFor(s.precision, s.bitDepth);
    HostSuites suites(in_data);
    return convertColors(in_data, suites, param, numColors, s);
}

}  // namespace doz
