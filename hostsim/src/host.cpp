// The Host object and the commands it sends: loading the module (its
// property list first, then the entry point the list names), in_data filled
// afresh for every command, suites acquired and released through the basic
// suite, the values a user sets, and the counts and logs tests read.
//
// Recorded as violations: a release of a suite not held (answered with error
// 1); after global setup, a my_version, out_flags or out_flags2 that differs
// from the property list; after parameter setup, a group left open or a
// num_params other than the parameters added; after the about command, a
// return_msg not terminated within its 256 bytes. A suite of unknown name or
// version, or one a test made missing, is refused (error 1) without a
// violation. A value a user sets outside a parameter's range is refused with
// std::invalid_argument before the module hears of it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sstream>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {
// Per thread, so that hosts on different threads send commands at once (a
// host renders several frames in parallel, one per thread).
thread_local Host::Impl* gActive = nullptr;
}  // namespace

// Callbacks without an effect_ref, such as the handle functions, find their host here. It is null
// on a thread that is not inside a command, and those callbacks must check for that.
Host::Impl* activeHost() {
    return gActive;
}
// Overwrites the thread's pointer and remembers no earlier host, so commands on one thread must
// follow one another, not nest: the end of an inner one would leave null for the outer.
void setActiveHost(Host::Impl* host) {
    gActive = host;
}

// Null both outside a command and for a reference the active host does not recognise; the
// callbacks answer either case with a bad-parameter error.
Host::Impl* hostFor(PF_ProgPtr effect_ref) {
    return gActive != nullptr && gActive->isOurs(effect_ref) ? gActive : nullptr;
}

std::string Outstanding::describe() const {
    std::ostringstream s;
    s << "suites " << suites << ", params " << params << ", worlds " << worlds << ", handles " << handles
      << ", locks " << locks << ", effect refs " << effectRefs << ", streams " << streams;
    return s.str();
}

void Host::Impl::ranShort(const char* what) noexcept {
    if (!shortfall.empty()) return;
    // Within the room set aside, assign takes no memory.
    shortfall.assign(what, strnlen(what, kShortfallRoom - 1));
}

bool Host::Impl::logCall(std::string_view function) noexcept {
    try {
        callLog.emplace_back(function);
        return true;
    } catch (const std::bad_alloc&) {
        ranShort("out of memory for the host's log of calls");
        return false;
    }
}

PF_Err Host::Impl::enter(std::string_view function) {
    if (options.checkWorldsAtEveryCall) checkWorlds();
    if (!logCall(function)) return PF_Err_OUT_OF_MEMORY;
    return injectedFault(function);
}

PF_Err Host::Impl::enterTakingBack(std::string_view function) {
    if (options.checkWorldsAtEveryCall) checkWorlds();
    logCall(function);
    return injectedFault(function);
}

PF_Err Host::Impl::injectedFault(std::string_view function) {
    auto it = faults.find(function);
    if (it == faults.end()) return PF_Err_NONE;
    Fault& f = it->second;
    return ++f.seen == f.nth ? f.err : PF_Err_NONE;
}

void Host::Impl::fillInData() {
    // Clearing the whole record keeps anything the module wrote into in_data during one command
    // from reaching the next.
    std::memset(&in, 0, sizeof in);
    fillInteractCallbacks(in.inter);
    in.utils = &utils;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&effectToken);
    in.quality = PF_Quality_HI;
    in.version.major = options.interfaceMajor;
    in.version.minor = options.interfaceMinor;
    in.appl_id = kAppID_AfterEffects;
    // Includes the input layer at index 0, so it is 1 before the module adds parameters.
    in.num_params = static_cast<A_long>(params.size());
    in.current_time = 0;
    in.time_step = 1;
    in.total_time = 1;
    in.local_time_step = 1;
    // With a time step of 1 this makes a frame 1/30 of a second.
    in.time_scale = 30;
    in.field = PF_Field_FRAME;
    in.width = layerWidth;
    in.height = layerHeight;
    in.extent_hint = PF_LRect{0, 0, layerWidth, layerHeight};
    // The factor goes in as the denominator: a downsampleX of 2 gives 1/2, while width and
    // extent_hint keep the full layer size.
    in.downsample_x = PF_RationalScale{1, downsampleX};
    in.downsample_y = PF_RationalScale{1, downsampleY};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
    in.pica_basicP = &basic;
}

namespace {

// The basic suite. A suite is counted as held before it is handed out, so
// that a count that cannot be kept hands out nothing.
SPErr acquireSuite(const char* name, int32 version, const void** suite) {
    Host::Impl* host = activeHost();
    if (suite != nullptr) *suite = nullptr;
    if (host == nullptr || name == nullptr || suite == nullptr) return 1;
    const std::string key(name);
    if (PF_Err err = host->enter("AcquireSuite:" + key)) return err;
    if (host->missingSuites.count(key) != 0) return 1;
    const void* found = findSuite(key, version);
    if (found == nullptr) return 1;  // unknown name, or a version this host does not serve
    ++host->suitesHeld[{key, version}];
    *suite = found;
    return 0;
}

// A release is counted before it is logged, which takes memory: a suite
// released is released, even by a host out of memory.
SPErr releaseSuite(const char* name, int32 version) {
    Host::Impl* host = activeHost();
    if (host == nullptr || name == nullptr) return 1;
    // Found without making a key: the names are few, and a key takes memory.
    auto it = std::find_if(host->suitesHeld.begin(), host->suitesHeld.end(), [&](const auto& held) {
        return held.first.second == version && held.first.first == name;
    });
    const bool held = it != host->suitesHeld.end() && it->second != 0;
    if (held) --it->second;
    host->enterTakingBack(std::string("ReleaseSuite:") + name);
    if (!held) {
        host->violation(std::string("ReleaseSuite of a suite not held: ") + name + " version " +
                        std::to_string(version));
        return 1;
    }
    return 0;
}

}  // namespace

Host::Host(const std::filesystem::path& modulePath, HostOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& h = *impl_;
    h.options = options;
    h.modulePath = modulePath;
    h.layerWidth = options.layerWidth;
    h.layerHeight = options.layerHeight;

    try {
        h.pipl = parsePropertyList(readPropertyList(modulePath));
    } catch (const LoadError& e) {
        throw LoadError(modulePath.string() + ": " + e.what());
    }

    h.library = openModule(modulePath);
    void* symbol = findEntryPoint(h.library, h.pipl.entryPoint);
    if (symbol == nullptr) {
        closeModule(h.library);
        throw LoadError(modulePath.string() + ": the property list names the entry point '" +
                        h.pipl.entryPoint + "', which the module does not export");
    }
    h.entry = reinterpret_cast<PF_FilterProc>(symbol);

    fillUtilCallbacks(h.utils);
    h.basic.AcquireSuite = served<acquireSuite>;
    h.basic.ReleaseSuite = served<releaseSuite>;

    // The host's own input layer is parameter 0 before the module adds any.
    auto layer = std::make_unique<ParamInfo>();
    layer->index = 0;
    layer->def.param_type = PF_Param_LAYER;
    layer->name = "Input Layer";
    h.params.push_back(std::move(layer));
}

Host::~Host() {
    if (!impl_) return;
    // Whatever the module or a test left out goes back before the pool frees it.
    for (auto& [data, record] : impl_->liveWorlds) impl_->pool.give(record.base, record.baseBytes);
    for (auto& [handle, record] : impl_->liveHandles)
        impl_->pool.give(static_cast<unsigned char*>(record->memory), record->blockBytes);
    impl_->liveWorlds.clear();
    impl_->liveHandles.clear();
    if (impl_->library != nullptr) closeModule(impl_->library);
}

// Each case checks the range, stores the value and then calls paramChanged(), so a refused value
// leaves the parameter as it was. Index 0 is refused because it is the input layer. The result is
// that of the commands sent, or no error when the parameter is not supervised.
PF_Err Host::setParamValue(int index, double value) {
    if (index < 1 || index >= static_cast<int>(impl_->params.size()))
        throw std::invalid_argument("no parameter at index " + std::to_string(index));
    ParamInfo& p = *impl_->params[std::size_t(index)];
    PF_ParamDef& d = p.def;
    // Only builds the exception; the cases below throw it.
    auto outside = [&](double lo, double hi) {
        std::ostringstream s;
        s << "'" << p.name << "' takes values from " << lo << " to " << hi << ", not " << value;
        return std::invalid_argument(s.str());
    };
    switch (d.param_type) {
        case PF_Param_CHECKBOX:
            if (value != 0.0 && value != 1.0) throw outside(0, 1);
            d.u.bd.value = static_cast<PF_ParamValue>(value);
            return paramChanged(index);
        case PF_Param_SLIDER:
            // The negated form also refuses NaN, for which both comparisons are false. The floor
            // test refuses fractions: 2.5 lies within 0 to 100, but its floor is 2.
            if (!(value >= d.u.sd.valid_min && value <= d.u.sd.valid_max) || value != std::floor(value))
                throw outside(d.u.sd.valid_min, d.u.sd.valid_max);
            d.u.sd.value = static_cast<PF_ParamValue>(value);
            return paramChanged(index);
        case PF_Param_FLOAT_SLIDER:
            if (!(value >= d.u.fs_d.valid_min && value <= d.u.fs_d.valid_max))
                throw outside(d.u.fs_d.valid_min, d.u.fs_d.valid_max);
            d.u.fs_d.value = value;
            return paramChanged(index);
        case PF_Param_POPUP:
            // Choices count from 1: a popup with 3 choices takes 1, 2 and 3, and refuses 0.
            if (!(value >= 1 && value <= d.u.pd.num_choices) || value != std::floor(value))
                throw outside(1, d.u.pd.num_choices);
            d.u.pd.value = static_cast<PF_ParamValue>(value);
            return paramChanged(index);
        default: throw std::invalid_argument("'" + p.name + "' takes no number");
    }
}

PF_Err Host::setColorValue(int index, PF_Pixel color) {
    if (index < 1 || index >= static_cast<int>(impl_->params.size()) ||
        impl_->params[std::size_t(index)]->def.param_type != PF_Param_COLOR)
        throw std::invalid_argument("no colour parameter at index " + std::to_string(index));
    ParamInfo& p = *impl_->params[std::size_t(index)];
    p.def.u.cd.value = color;
    // Floats from an earlier setFloatColorValue() must go, or the colour suite would still hand
    // them out whenever the new bytes equal the old ones.
    p.floatColor.reset();
    return paramChanged(index);
}

// Goes through the public setters so that supervised parameters get their commands, and skips
// values already at their default so that those send nothing. A default outside the valid range
// would make setParamValue() throw.
void Host::resetParams() {
    for (const auto& param : impl_->params) {
        const PF_ParamDef& d = param->def;
        const auto back = [&](double value, double dephault) {
            if (value != dephault) setParamValue(param->index, dephault);
        };
        switch (d.param_type) {
            case PF_Param_CHECKBOX: back(d.u.bd.value, d.u.bd.dephault); break;
            case PF_Param_POPUP: back(d.u.pd.value, d.u.pd.dephault); break;
            case PF_Param_SLIDER: back(d.u.sd.value, d.u.sd.dephault); break;
            case PF_Param_FLOAT_SLIDER: back(d.u.fs_d.value, d.u.fs_d.dephault); break;
            case PF_Param_COLOR: {
                const PF_Pixel& v = d.u.cd.value;
                const PF_Pixel& def = d.u.cd.dephault;
                // Equal bytes are not enough while floats are kept: 0.5 is stored as byte 128,
                // which could match the default, yet the suite would give 0.5 and not 128/255.
                if (param->floatColor || v.alpha != def.alpha || v.red != def.red || v.green != def.green ||
                    v.blue != def.blue)
                    setColorValue(param->index, def);
                break;
            }
            default: break;
        }
    }
}

// Keeps the colour twice, as rounded bytes in the definition and as the exact floats beside it.
// Values above 1 are allowed: 2.0 stays 2.0 in the floats and becomes 255 in the bytes.
PF_Err Host::setFloatColorValue(int index, PF_PixelFloat color) {
    if (index < 1 || index >= static_cast<int>(impl_->params.size()) ||
        impl_->params[std::size_t(index)]->def.param_type != PF_Param_COLOR)
        throw std::invalid_argument("no colour parameter at index " + std::to_string(index));
    ParamInfo& p = *impl_->params[std::size_t(index)];
    for (const float v : {color.red, color.green, color.blue}) {
        if (!std::isfinite(v) || v < 0)
            throw std::invalid_argument("'" + p.name + "' takes colour values from 0, finite");
    }
    // Capping at 1 before scaling keeps the result within a byte; 0.5 gives 127.5, which rounds to
    // 128.
    const auto byte = [](float v) { return A_u_char(std::lround(std::min(v, 1.0f) * 255.0f)); };
    p.def.u.cd.value.red = byte(color.red);
    p.def.u.cd.value.green = byte(color.green);
    p.def.u.cd.value.blue = byte(color.blue);
    // The caller's alpha is ignored; the parameter's stored alpha byte decides it, so floats and
    // bytes agree.
    color.alpha = float(p.def.u.cd.value.alpha) / 255.0f;
    p.floatColor = color;
    return paramChanged(index);
}

const PropertyList& Host::propertyList() const {
    return impl_->pipl;
}

PF_Err Host::send(PF_Cmd cmd, PF_ParamDef** params, PF_LayerDef* output, void* extra) {
    Impl& h = *impl_;
    h.fillInData();
    h.command = cmd;
    h.shortfall.clear();
    setActiveHost(&h);
    const PF_Err err = h.entry(cmd, &h.in, &h.out, params, output, extra);
    setActiveHost(nullptr);
    h.command = -1;
    h.checkWorlds();

    if (cmd == PF_Cmd_GLOBAL_SETUP && err == PF_Err_NONE) {
        if (h.out.my_version != h.pipl.version)
            h.violation("my_version differs from the property list's eVER");
        if (static_cast<std::uint32_t>(h.out.out_flags) != h.pipl.outFlags)
            h.violation("out_flags differ from the property list's eGLO");
        if (static_cast<std::uint32_t>(h.out.out_flags2) != h.pipl.outFlags2)
            h.violation("out_flags2 differ from the property list's eGL2");
    }
    if (cmd == PF_Cmd_PARAMS_SETUP && err == PF_Err_NONE) {
        if (!h.openGroups.empty())
            h.violation("parameter setup left the group '" + h.openGroups.back() + "' open");
        if (h.out.num_params != static_cast<A_long>(h.params.size()))
            h.violation("num_params is " + std::to_string(h.out.num_params) + " but " +
                        std::to_string(h.params.size()) + " parameters exist");
    }
    if (cmd == PF_Cmd_ABOUT && std::memchr(h.out.return_msg, 0, sizeof h.out.return_msg) == nullptr)
        h.violation("return_msg is not terminated within its 256 bytes");
    return err;
}

PF_Err Host::call(PF_Cmd cmd, const std::function<PF_Err(PF_InData&, PF_OutData&)>& body) {
    Impl& h = *impl_;
    h.fillInData();
    h.command = cmd;
    h.shortfall.clear();
    setActiveHost(&h);
    struct Restore {
        Impl& h;
        ~Restore() {
            setActiveHost(nullptr);
            h.command = -1;
            h.checkWorlds();
        }
    } restore{h};
    return body(h.in, h.out);
}

// Dropping all but the input layer first lets setup run again without doubling the parameters. A
// single supervised parameter is enough to follow a successful setup with one update of the
// controls.
PF_Err Host::paramsSetup() {
    impl_->params.resize(1);
    impl_->openGroups.clear();
    if (PF_Err err = send(PF_Cmd_PARAMS_SETUP)) return err;
    for (const auto& p : impl_->params) {
        if ((p->def.flags & PF_ParamFlag_SUPERVISE) != 0) return updateParamsUi();
    }
    return PF_Err_NONE;
}

PF_OutData& Host::outData() {
    return impl_->out;
}

std::string Host::aboutText() const {
    const char* msg = impl_->out.return_msg;
    // The bounded length keeps the read inside the array even when the module left no terminator.
    return std::string(msg, strnlen(msg, sizeof impl_->out.return_msg));
}

const std::vector<std::unique_ptr<ParamInfo>>& Host::params() const {
    return impl_->params;
}
AEGP_PluginID Host::registeredPluginId() const {
    return impl_->pluginId;
}
std::string Host::registeredName() const {
    return impl_->registeredName;
}

// Stream values count as streams here: one stream with one value still out gives 2.
Outstanding Host::outstanding() const {
    const Impl& h = *impl_;
    Outstanding o;
    for (const auto& [key, count] : h.suitesHeld) o.suites += count;
    o.params = h.paramCheckouts.count();
    o.worlds = h.worldsOutstanding;
    o.handles = h.handlesOutstanding;
    o.locks = h.locks;
    o.effectRefs = h.effectRefs;
    o.streams = h.streams;
    return o;
}

std::chrono::nanoseconds Host::ownTime() const {
    return impl_->ownTime;
}

const std::vector<std::string>& Host::violations() const {
    return impl_->violations;
}
const std::vector<std::string>& Host::callLog() const {
    return impl_->callLog;
}
// Fault counters are untouched, so a pending nth call keeps its place.
void Host::clearCallLog() {
    impl_->callLog.clear();
}

// Applies to every version of the name, and only to later acquires; a suite already held can still
// be released.
void Host::setSuiteMissing(const std::string& suiteName, bool missing) {
    if (missing)
        impl_->missingSuites.insert(suiteName);
    else
        impl_->missingSuites.erase(suiteName);
}

// The count starts afresh, so nth is measured from here and 1 fails the next call. A second fault
// for the same function replaces the first, and the name must be exactly the one given to enter().
void Host::failCall(const std::string& function, int nth, PF_Err err) {
    impl_->faults[function] = Impl::Fault{nth, err, 0};
}

void Host::failThreadStart(int nth) {
    impl_->threadsBeforeRefusal = std::max(nth, 0);
}

const std::string& Host::shortfall() const {
    return impl_->shortfall;
}

void Host::clearFaults() {
    impl_->threadsBeforeRefusal = 0;
    impl_->faults.clear();
    impl_->nothing.clear();
    impl_->missingSuites.clear();
}

}  // namespace hostsim
