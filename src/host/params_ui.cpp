// The update-parameters-UI command: the controls follow "Number of Colors",
// "Enable Replace", "Per Color", "Per Component" and each slot's "Use Color"
// and "Use Replace Color".
//
// Per colour slot k (1..25), with b its first parameter and active(k) when
// k - 1 < numColors:
//   Use Color (b)          hidden unless active
//   Use Replace Color (b+1) hidden unless active and replacing is enabled;
//                          disabled while Use Color is off
//   Color (b+2)            hidden unless active; disabled while Use Color is off
//   Replace Color (b+3)    hidden unless active, replacing enabled and the
//                          slot's Use Replace Color on; disabled while Use
//                          Color is off
//   Threshold (b+4)        shown only when active in single per-colour mode
//   Threshold 1..3 (b+5..7) shown only when active in per-colour component mode
// Globally, "Threshold" is disabled in any per-colour or per-component mode
// and the three global component thresholds are shown only in global
// per-component mode. Every one of these states is written on every call.
#include "host/params_ui.h"

#include <climits>
#include <initializer_list>

#include "host/commands.h"
#include "host/host_suites.h"
#include "host/params.h"

namespace doz {
namespace {

// An AEGP object the host lent, given back once through `dispose`, by
// release() where its result is wanted, else by the destructor.
template <class Handle>
class AegpLoan {
public:
    using Dispose = A_Err (*)(Handle);
    AegpLoan(Handle handle, Dispose dispose) noexcept : handle_(handle), dispose_(dispose) {}
    ~AegpLoan() { release(); }
    AegpLoan(const AegpLoan&) = delete;
    AegpLoan& operator=(const AegpLoan&) = delete;

    Handle get() const noexcept { return handle_; }
    A_Err release() noexcept {
        if (handle_ == nullptr) return A_Err_NONE;
        Handle h = handle_;
        handle_ = nullptr;
        return dispose_(h);
    }

private:
    Handle handle_;
    Dispose dispose_;
};

// The stream of one parameter of the effect, as openStream found it: the
// host's answer, and the stream in an owner that disposes of it once (empty
// when the host handed out none).
struct EffectStream {
    A_Err err;
    AegpLoan<AEGP_StreamRefH> loan;
};

// Asks the host for the stream of parameter `index`. A stream handed out with
// an error is not taken: only a stream the host lent without error is ever
// disposed.
EffectStream openStream(const AEGP_StreamSuite2& streams, AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                        PF_ParamIndex index) noexcept {
    AEGP_StreamRefH handle = nullptr;
    const A_Err err = streams.AEGP_GetNewEffectStreamByIndex(plugin_id, effect, index, &handle);
    return EffectStream{
        err, AegpLoan<AEGP_StreamRefH>(err == A_Err_NONE ? handle : nullptr, streams.AEGP_DisposeStream)};
}

// A double truncated toward zero; NaN is 0 and values past the int range
// saturate, so no host value is undefined to convert.
int truncateToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// The switches that decide the state, read through the parameters' streams.
// A read that fails counts as 0: the switch off, no colour in use.
struct Switches {
    bool perColor = false;
    bool perComponent = false;
    int numColors = 0;
    bool enableReplace = false;
};

int readSwitch(AEGP_PluginID id, PF_InData* in_data, AEGP_EffectRefH effect, PF_ParamIndex index,
               const A_Time& time) {
    double value = 0.0;
    if (readParamValue(id, in_data, effect, index, time, &value) != PF_Err_NONE) return 0;
    return truncateToInt(value);
}

}  // namespace

PF_Err setParamHidden(AEGP_PluginID plugin_id, PF_InData* in_data, AEGP_EffectRefH effect,
                      PF_ParamIndex index, bool hide) {
    HostSuites suites(in_data);
    EffectStream stream = openStream(suites.get<AEGP_StreamSuite2>(), plugin_id, effect, index);
    if (stream.loan.get() == nullptr) return stream.err;

    const A_Err err = suites.get<AEGP_DynamicStreamSuite2>().AEGP_SetDynamicStreamFlag(
        stream.loan.get(), AEGP_DynStreamFlag_HIDDEN, false, static_cast<A_Boolean>(hide));
    const A_Err disposed = stream.loan.release();
    return err != A_Err_NONE ? err : disposed;
}

PF_Err setParamDisabled(PF_InData* in_data, PF_ParamIndex index, const PF_ParamDef* current, bool disable) {
    if (current == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    HostSuites suites(in_data);
    PF_ParamDef copy = *current;
    copy.ui_flags = disable ? PF_PUI_DISABLED : PF_PUI_NONE;
    suites.get<PF_ParamUtilsSuite3>().PF_UpdateParamUI(in_data->effect_ref, index, &copy);
    return PF_Err_NONE;
}

PF_Err readParamValue(AEGP_PluginID plugin_id, PF_InData* in_data, AEGP_EffectRefH effect,
                      PF_ParamIndex index, const A_Time& time, double* value) {
    *value = 0.0;
    HostSuites suites(in_data);
    const auto& streams = suites.get<AEGP_StreamSuite2>();
    EffectStream stream = openStream(streams, plugin_id, effect, index);
    if (stream.loan.get() == nullptr) return stream.err;

    // The suite of this version declares AEGP_StreamValue; one_d sits where
    // it does in AEGP_StreamValue2.
    AEGP_StreamValue sample{};
    A_Err err = streams.AEGP_GetNewStreamValue(plugin_id, stream.loan.get(), AEGP_LTimeMode_LayerTime, &time,
                                               false, &sample);
    if (err == A_Err_NONE) {
        *value = sample.val.one_d;
        err = streams.AEGP_DisposeStreamValue(&sample);
    }
    const A_Err disposed = stream.loan.release();
    return err != A_Err_NONE ? err : disposed;
}

PF_Err updateParamsUi(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[]) {
    // Without registration the effect has no id to ask the host for its own
    // objects with, so there is nothing it can change.
    const AEGP_PluginID id = pluginId();
    if (id == 0) return PF_Err_NONE;

    HostSuites suites(in_data);
    const auto& pfInterface = suites.get<AEGP_PFInterfaceSuite1>();
    AEGP_LayerH layer = nullptr;
    if (A_Err err = pfInterface.AEGP_GetEffectLayer(in_data->effect_ref, &layer)) return err;
    if (layer == nullptr) return PF_Err_NONE;

    // The suite that gives the effect reference back is taken before the
    // reference, so that a missing suite cannot leave it out.
    const auto& effects = suites.get<AEGP_EffectSuite3>();
    AEGP_EffectRefH effectHandle = nullptr;
    if (A_Err err = pfInterface.AEGP_GetNewEffectForEffect(id, in_data->effect_ref, &effectHandle))
        return err;
    if (effectHandle == nullptr) return PF_Err_NONE;
    AegpLoan<AEGP_EffectRefH> effect(effectHandle, effects.AEGP_DisposeEffect);

    A_Time time{};
    PF_Err e =
        suites.get<AEGP_LayerSuite5>().AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &time);

    // Without the layer's time there is no time to read at: every switch
    // counts as 0.
    Switches s;
    if (e == PF_Err_NONE) {
        s.perColor = readSwitch(id, in_data, effectHandle, PARAM_PER_COLOR, time) != 0;
        s.perComponent = readSwitch(id, in_data, effectHandle, PARAM_PER_COMPONENT, time) != 0;
        s.numColors = readSwitch(id, in_data, effectHandle, PARAM_NUM_COLORS, time);
        s.enableReplace = readSwitch(id, in_data, effectHandle, PARAM_ENABLE_REPLACE, time) != 0;
    }
    const bool globalComponentMode = s.perComponent && !s.perColor;
    const bool singleMode = s.perColor && !s.perComponent;
    const bool componentMode = s.perColor && s.perComponent;

    // The parameters as the host passed them with the command; an index past
    // them, or an entry the host left out, has none.
    auto entry = [&](PF_ParamIndex index) -> const PF_ParamDef* {
        if (params == nullptr || index < 0 || index >= in_data->num_params) return nullptr;
        return params[index];
    };
    // A checkbox whose entry is there and on; one without an entry reads off.
    auto checked = [&](PF_ParamIndex index) {
        const PF_ParamDef* def = entry(index);
        return def != nullptr && def->u.bd.value != 0;
    };
    auto hide = [&](PF_ParamIndex index, bool hidden) {
        setParamHidden(id, in_data, effectHandle, index, hidden);  // its result never enters e
    };
    // Once e holds an error no further disabled state is written and no
    // further switch is read; hidden states are written regardless.
    auto disable = [&](PF_ParamIndex index, bool disabled) {
        if (e == PF_Err_NONE) e = setParamDisabled(in_data, index, entry(index), disabled);
    };
    // A slot's switch, read while no error is held; an entry the host left
    // out is the command's error, and the switch reads off.
    auto slotSwitch = [&](PF_ParamIndex index) {
        if (e != PF_Err_NONE) return false;
        if (entry(index) == nullptr) e = PF_Err_BAD_CALLBACK_PARAM;
        return checked(index);
    };

    disable(PARAM_THRESHOLD, s.perColor || s.perComponent);
    for (PF_ParamIndex index : {PARAM_THRESHOLD_1, PARAM_THRESHOLD_2, PARAM_THRESHOLD_3})
        hide(index, !globalComponentMode);

    for (int slot = 0; slot < MAX_COLOR_SLOTS; ++slot) {
        const bool active = slot < s.numColors;
        auto at = [slot](int offset) { return slotParam(slot, offset); };

        const bool useColor = slotSwitch(at(PARAM_SLOT_USE_COLOR));
        disable(at(PARAM_SLOT_COLOR), !useColor);
        hide(at(PARAM_SLOT_COLOR), !active);
        hide(at(PARAM_SLOT_USE_COLOR), !active);

        const bool useReplace = slotSwitch(at(PARAM_SLOT_USE_REPLACE));
        disable(at(PARAM_SLOT_USE_REPLACE), !useColor);
        hide(at(PARAM_SLOT_USE_REPLACE), !active || !s.enableReplace);
        disable(at(PARAM_SLOT_REPLACE_COLOR), !useColor);
        hide(at(PARAM_SLOT_REPLACE_COLOR), !active || !s.enableReplace || !useReplace);

        hide(at(PARAM_SLOT_THRESHOLD), !(active && singleMode));
        for (int offset : {PARAM_SLOT_THRESHOLD_1, PARAM_SLOT_THRESHOLD_2, PARAM_SLOT_THRESHOLD_3})
            hide(at(offset), !(active && componentMode));
    }

    const A_Err disposed = effect.release();
    if (e == PF_Err_NONE) e = disposed;
    return e;
}

}  // namespace doz
