// The AEGP suites an effect uses to reach its own controls, and the parameter
// UI suite: the effect's layer and a reference to the effect, the layer's
// current time, a stream per parameter and its value, the hidden flag of a
// stream, and the ui_flags of a parameter. Also the commands a host sends when
// a supervised parameter changes.
//
// Strict as the rest of the host: the plug-in id must be the one registration
// gave; every effect reference, stream and stream value is counted until it
// is disposed, and a stream may not go while values taken from it are still
// out; handles are checked to be live and of the right kind; the controls
// change only during the commands in which a host lets an effect change them.
#include <memory>
#include <string>
#include <vector>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

using Object = Host::Impl::AegpObject;

template <class Handle>
Handle handleOf(Object& o) {
    return reinterpret_cast<Handle>(&o.master);
}

// The live object of `kind` that `handle` names, or null after recording
// the breach: an unknown, disposed or wrong kind of handle.
Object* objectOf(Host::Impl& h, const void* handle, Object::Kind kind, const char* function) {
    if (handle == nullptr) {
        h.violation(std::string(function) + " with a null handle");
        return nullptr;
    }
    if (kind == Object::Kind::Layer && handle == &h.layerObject.master) return &h.layerObject;
    auto it = h.aegpObjects.find(handle);
    if (it == h.aegpObjects.end() || it->second->kind != kind) {
        h.violation(std::string(function) + " with a handle this host did not hand out, or already disposed");
        return nullptr;
    }
    return it->second.get();
}

Object& lend(Host::Impl& h, Object::Kind kind, int index) {
    auto o = std::make_unique<Object>(kind);
    o->index = index;
    Object& ref = *o;
    h.aegpObjects[&ref.master] = std::move(o);
    return ref;
}

// The id must be the one registration handed out; a module that never
// registered has none to give.
bool registeredId(Host::Impl& h, AEGP_PluginID id, const char* function) {
    if (h.pluginId != 0 && id == h.pluginId) return true;
    h.violation(std::string(function) + " with plug-in id " + std::to_string(id) +
                (h.pluginId == 0 ? ", but the plug-in never registered"
                                 : ", not the id registration gave (" + std::to_string(h.pluginId) + ")"));
    return false;
}

bool validTimeMode(AEGP_LTimeMode mode) {
    return mode == AEGP_LTimeMode_LayerTime || mode == AEGP_LTimeMode_CompTime;
}

// Controls change only while the host asks the effect about them.
bool mayChangeControls(Host::Impl& h, const char* function) {
    if (h.command == PF_Cmd_UPDATE_PARAMS_UI || h.command == PF_Cmd_USER_CHANGED_PARAM) return true;
    h.violation(std::string(function) + " during command " + std::to_string(h.command) +
                ", outside the user-changed-parameter and update-parameters-UI commands");
    return false;
}

// ---- AEGP PF Interface Suite -----------------------------------------------

A_Err getEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || layer == nullptr) return A_Err_PARAMETER;
    *layer = nullptr;
    if (A_Err err = h->enter("AEGP_GetEffectLayer")) return err;
    if (h->givesNothing("AEGP_GetEffectLayer")) return A_Err_NONE;
    *layer = handleOf<AEGP_LayerH>(h->layerObject);
    return A_Err_NONE;
}

A_Err getNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || effect == nullptr) return A_Err_PARAMETER;
    *effect = nullptr;
    if (A_Err err = h->enter("AEGP_GetNewEffectForEffect")) return err;
    if (!registeredId(*h, id, "AEGP_GetNewEffectForEffect")) return A_Err_PARAMETER;
    if (h->givesNothing("AEGP_GetNewEffectForEffect")) return A_Err_NONE;
    *effect = handleOf<AEGP_EffectRefH>(lend(*h, Object::Kind::Effect, 0));
    ++h->effectRefs;
    return A_Err_NONE;
}

// ---- AEGP Layer Suite ------------------------------------------------------

A_Err getLayerCurrentTime(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time) {
    Host::Impl* h = activeHost();
    if (h == nullptr || time == nullptr) return A_Err_PARAMETER;
    if (A_Err err = h->enter("AEGP_GetLayerCurrentTime")) return err;
    if (objectOf(*h, layer, Object::Kind::Layer, "AEGP_GetLayerCurrentTime") == nullptr ||
        !validTimeMode(mode))
        return A_Err_PARAMETER;
    // The layer starts at the composition's start, so both modes agree.
    time->value = h->in.current_time;
    time->scale = h->in.time_scale;
    return A_Err_NONE;
}

// ---- AEGP Stream Suite -----------------------------------------------------

A_Err getNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* stream) {
    Host::Impl* h = activeHost();
    if (h == nullptr || stream == nullptr) return A_Err_PARAMETER;
    *stream = nullptr;
    if (A_Err err = h->enter("AEGP_GetNewEffectStreamByIndex")) return err;
    if (!registeredId(*h, id, "AEGP_GetNewEffectStreamByIndex")) return A_Err_PARAMETER;
    if (objectOf(*h, effect, Object::Kind::Effect, "AEGP_GetNewEffectStreamByIndex") == nullptr)
        return A_Err_PARAMETER;
    if (index < 0 || index >= static_cast<PF_ParamIndex>(h->params.size())) return A_Err_PARAMETER;
    if (h->givesNothing("AEGP_GetNewEffectStreamByIndex")) return A_Err_NONE;
    *stream = handleOf<AEGP_StreamRefH>(lend(*h, Object::Kind::Stream, index));
    ++h->streams;
    return A_Err_NONE;
}

A_Err disposeStream(AEGP_StreamRefH stream) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return A_Err_PARAMETER;
    // A failed disposal still takes the stream back: the host is done with it.
    const A_Err injected = h->enterTakingBack("AEGP_DisposeStream");
    Object* o = objectOf(*h, stream, Object::Kind::Stream, "AEGP_DisposeStream");
    if (o == nullptr) return A_Err_PARAMETER;
    if (o->values != 0) h->violation("AEGP_DisposeStream of a stream whose values are not disposed");
    h->streams -= 1 + o->values;
    h->aegpObjects.erase(&o->master);
    return injected;
}

A_Err getNewStreamValue(AEGP_PluginID id, AEGP_StreamRefH stream, AEGP_LTimeMode mode, const A_Time* time,
                        A_Boolean, AEGP_StreamValue* value) {
    Host::Impl* h = activeHost();
    if (h == nullptr || value == nullptr) return A_Err_PARAMETER;
    if (A_Err err = h->enter("AEGP_GetNewStreamValue")) return err;
    if (!registeredId(*h, id, "AEGP_GetNewStreamValue")) return A_Err_PARAMETER;
    Object* o = objectOf(*h, stream, Object::Kind::Stream, "AEGP_GetNewStreamValue");
    if (o == nullptr || !validTimeMode(mode)) return A_Err_PARAMETER;
    if (time == nullptr || time->scale == 0) {
        h->violation("AEGP_GetNewStreamValue without a time, or with time scale 0");
        return A_Err_PARAMETER;
    }
    // The parameters keep one value, so every time gives it.
    const PF_ParamDef& d = h->params[std::size_t(o->index)]->def;
    AEGP_StreamValue v{};
    v.streamH = stream;
    switch (d.param_type) {
        case PF_Param_CHECKBOX: v.val.one_d = d.u.bd.value; break;
        case PF_Param_SLIDER: v.val.one_d = d.u.sd.value; break;
        case PF_Param_FLOAT_SLIDER: v.val.one_d = d.u.fs_d.value; break;
        case PF_Param_POPUP: v.val.one_d = d.u.pd.value; break;
        case PF_Param_COLOR:
            v.val.color = AEGP_ColorVal{d.u.cd.value.alpha / 255.0, d.u.cd.value.red / 255.0,
                                        d.u.cd.value.green / 255.0, d.u.cd.value.blue / 255.0};
            break;
        default: return A_Err_PARAMETER;  // layers and groups have no value of these kinds
    }
    *value = v;
    ++o->values;
    ++h->streams;
    return A_Err_NONE;
}

A_Err disposeStreamValue(AEGP_StreamValue* value) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return A_Err_PARAMETER;
    const A_Err injected = h->enterTakingBack("AEGP_DisposeStreamValue");
    if (value == nullptr) {
        h->violation("AEGP_DisposeStreamValue of a null value");
        return A_Err_PARAMETER;
    }
    Object* o = objectOf(*h, value->streamH, Object::Kind::Stream, "AEGP_DisposeStreamValue");
    if (o == nullptr) return A_Err_PARAMETER;
    if (o->values == 0) {
        h->violation("AEGP_DisposeStreamValue of a value not handed out");
        return A_Err_PARAMETER;
    }
    --o->values;
    --h->streams;
    return injected;
}

// ---- AEGP Dynamic Stream Suite ---------------------------------------------

A_Err setDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean, A_Boolean set) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return A_Err_PARAMETER;
    if (A_Err err = h->enter("AEGP_SetDynamicStreamFlag")) return err;
    Object* o = objectOf(*h, stream, Object::Kind::Stream, "AEGP_SetDynamicStreamFlag");
    if (o == nullptr || !mayChangeControls(*h, "AEGP_SetDynamicStreamFlag")) return A_Err_PARAMETER;
    if (flag == 0 || (flag & (flag - 1)) != 0) return A_Err_PARAMETER;  // one flag per call
    AEGP_DynStreamFlags& flags = h->params[std::size_t(o->index)]->streamFlags;
    flags = set ? (flags | flag) : (flags & ~flag);
    return A_Err_NONE;
}

// ---- AEGP Effect Suite -----------------------------------------------------

A_Err disposeEffect(AEGP_EffectRefH effect) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return A_Err_PARAMETER;
    const A_Err injected = h->enterTakingBack("AEGP_DisposeEffect");
    Object* o = objectOf(*h, effect, Object::Kind::Effect, "AEGP_DisposeEffect");
    if (o == nullptr) return A_Err_PARAMETER;
    --h->effectRefs;
    h->aegpObjects.erase(&o->master);
    return injected;
}

// ---- PF Param Utils Suite --------------------------------------------------

PF_Err updateParamUi(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* param) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("PF_UpdateParamUI")) return err;
    if (!mayChangeControls(*h, "PF_UpdateParamUI")) return PF_Err_BAD_CALLBACK_PARAM;
    if (index < 0 || index >= static_cast<PF_ParamIndex>(h->params.size())) return PF_Err_INVALID_INDEX;
    PF_ParamDef& stored = h->params[std::size_t(index)]->def;
    if (param->param_type != stored.param_type || (index != 0 && param->uu.id != stored.uu.id)) {
        h->violation("PF_UpdateParamUI of parameter " + std::to_string(index) +
                     " with a record that is not a copy of it");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    stored.ui_flags = param->ui_flags;
    return PF_Err_NONE;
}

AEGP_PFInterfaceSuite1 makePfInterfaceSuite() {
    AEGP_PFInterfaceSuite1 s{};
    s.AEGP_GetEffectLayer = served<getEffectLayer>;
    s.AEGP_GetNewEffectForEffect = served<getNewEffectForEffect>;
    return s;
}
AEGP_LayerSuite5 makeLayerSuite() {
    AEGP_LayerSuite5 s{};
    s.AEGP_GetLayerCurrentTime = served<getLayerCurrentTime>;
    return s;
}
AEGP_StreamSuite2 makeStreamSuite() {
    AEGP_StreamSuite2 s{};
    s.AEGP_GetNewEffectStreamByIndex = served<getNewEffectStreamByIndex>;
    s.AEGP_DisposeStream = served<disposeStream>;
    s.AEGP_GetNewStreamValue = served<getNewStreamValue>;
    s.AEGP_DisposeStreamValue = served<disposeStreamValue>;
    return s;
}
AEGP_DynamicStreamSuite2 makeDynamicStreamSuite() {
    AEGP_DynamicStreamSuite2 s{};
    s.AEGP_SetDynamicStreamFlag = served<setDynamicStreamFlag>;
    return s;
}
AEGP_EffectSuite3 makeEffectSuite() {
    AEGP_EffectSuite3 s{};
    s.AEGP_DisposeEffect = served<disposeEffect>;
    return s;
}
PF_ParamUtilsSuite3 makeParamUtilsSuite() {
    PF_ParamUtilsSuite3 s{};
    s.PF_UpdateParamUI = served<updateParamUi>;
    return s;
}

const AEGP_PFInterfaceSuite1 kPfInterfaceSuite = makePfInterfaceSuite();
const AEGP_LayerSuite5 kLayerSuite = makeLayerSuite();
const AEGP_StreamSuite2 kStreamSuite = makeStreamSuite();
const AEGP_DynamicStreamSuite2 kDynamicStreamSuite = makeDynamicStreamSuite();
const AEGP_EffectSuite3 kEffectSuite = makeEffectSuite();
const PF_ParamUtilsSuite3 kParamUtilsSuite = makeParamUtilsSuite();

const SuiteEntry kAegpSuites[] = {
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &kPfInterfaceSuite},
    {kAEGPLayerSuite, kAEGPLayerSuiteVersion5, &kLayerSuite},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion2, &kStreamSuite},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2, &kDynamicStreamSuite},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &kEffectSuite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &kParamUtilsSuite},
};

// The parameter list as the host passes it with a command: a copy of every
// parameter's current definition, params[i] being parameter i.
struct ParamList {
    explicit ParamList(const Host::Impl& h) {
        for (const auto& p : h.params) defs.push_back(p->def);
        for (PF_ParamDef& d : defs) list.push_back(&d);
    }
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> list;
};

}  // namespace

std::span<const SuiteEntry> aegpSuites() {
    return kAegpSuites;
}

bool Host::Impl::givesNothing(const std::string& function) {
    auto it = nothing.find(function);
    if (it == nothing.end()) return false;
    return ++it->second.seen == it->second.nth;
}

void Host::giveNothing(const std::string& function, int nth) {
    impl_->nothing[function] = Impl::Fault{nth, PF_Err_NONE, 0};
}

PF_Err Host::updateParamsUi() {
    ParamList params(*impl_);
    return send(PF_Cmd_UPDATE_PARAMS_UI, params.list.data());
}

PF_Err Host::paramChanged(int index) {
    if ((impl_->params[std::size_t(index)]->def.flags & PF_ParamFlag_SUPERVISE) == 0) return PF_Err_NONE;
    ParamList params(*impl_);
    PF_UserChangedParamExtra extra{index};
    const PF_Err changed = send(PF_Cmd_USER_CHANGED_PARAM, params.list.data(), nullptr, &extra);
    const PF_Err updated = updateParamsUi();
    return changed != PF_Err_NONE ? changed : updated;
}

}  // namespace hostsim
