// hostsim: a simulated host that loads an effect module by path and drives
// it command by command, the way the real host does.
//
// It is strict where a real host would crash or misbehave: suites are served
// by exact name and version, every parameter definition is checked when it is
// added, and everything the module borrows (suites, checked-out parameters,
// worlds, handles, locks, AEGP effect references, streams and stream values)
// is counted until it is given back, so a test can assert that all is back at
// zero after each command. Protocol breaches that have no error return (a
// release of something never acquired, a checkin of a parameter never checked
// out, an AEGP call with a plug-in id registration did not give) are
// collected as violations.
//
// Strictness rules. Each breach below is recorded in violations() and the
// host function refuses it with PF_Err_BAD_CALLBACK_PARAM instead of
// clamping or forgiving it:
//   - iterate: an area outside the source or destination world (the area is
//     in the destination's pixels, the source pixel is the one at the same
//     position); progress arguments other than the ones the host passed on
//     (base 0, final the rows of the output's extent_hint) during a render;
//     a null source or destination world, pixel pointer or callback.
//   - checkin_param of a record that is not checked out, matched record by
//     record (the address of the PF_ParamDef a checkout filled), not by
//     count; checkout_param into a record still on loan, at a time, step or
//     scale other than the command's, before the parameters exist (global
//     setup, parameter setup), or during the update-parameters-UI command
//     (the host's documentation forbids it; the parameters come with the
//     command); a null record.
//   - copy between areas of different sizes, of a rectangle outside its
//     world, or of a null or unknown world.
//   - smart render: checkout_layer_pixels of an id pre-render did not check
//     out, or of the same id twice; checkout_output twice, or before any
//     checkout_layer_pixels; a null out-pointer.
//   - pixel access outside a world: every world lies between guard zones,
//     with padding past each row, all holding canaries; every live world is
//     checked after every command and each world when it is disposed, and,
//     when HostOptions::checkWorldsAtEveryCall is set, at the start of every
//     host function too, so a stray write is reported at the next call.
//
// What the strictness costs, and who pays it. The rules above that check a
// call's arguments cost the same whatever the size of the images, and always
// apply. The checks whose cost grows with the images run where they can find
// something:
//   - always (the tests and dozkey alike): every live world's canaries after
//     every command and at disposal; a new world's canaries are written once
//     when it is made. Worlds come from a pool that keeps memory across
//     frames, as a real host's memory manager does, so a frame's images are
//     not made and faulted in afresh.
//   - only when a test asks (HostOptions::checkWorldsAtEveryCall): every
//     live world's canaries at the start of every host function.
//   - the tests by default, not dozkey (HostOptions::fillGarbage, which dozkey
//     turns off): pixels of a new world the module did not ask to be cleared,
//     and new handles, hold garbage (NaN at float), so a module that reads what it never wrote
//     shows it. Worlds the host fills itself at once (a frame's input) are
//     never filled first, and a cleared world is cleared either way.
// Nothing is spent per pixel or per row on bookkeeping while the module
// works: the iterate suites only call the module's function. ownTime() says
// how long the host spent on its own image work, for the benchmarks.
//
// Fault injection: a named suite can be made missing, the n-th call of any
// named host function can be made to fail with a chosen error, the n-th
// call of an AEGP function that hands out an object can hand out none, and
// the n-th thread an iterate suite starts can be refused.
//
// One Host drives one module instance; commands are sent one at a time from
// one thread. Host functions find their Host through the effect reference
// they are given, or, for the few that take none, through the Host that is
// sending a command on the calling thread. Several Hosts (each loading the
// module) may so send commands on different threads at once, as a host
// renders frames in parallel; global setup, which the module answers by
// registering, is best sent from one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_interface.h"

namespace hostsim {

// A module the host refuses to load, with the reason.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything the module holds of the host's at one moment.
struct Outstanding {
    int suites = 0;      // acquired and not released
    int params = 0;      // checked out and not checked in
    int worlds = 0;      // made and not disposed
    int handles = 0;     // made and not disposed
    int locks = 0;       // handle locks not unlocked
    int effectRefs = 0;  // AEGP effect references not disposed
    int streams = 0;     // AEGP streams and stream values not disposed

    int total() const { return suites + params + worlds + handles + locks + effectRefs + streams; }
    std::string describe() const;  // "suites 1, params 0, ..." for failure messages
};

// One parameter as the module declared it, with its texts copied out.
struct ParamInfo {
    int index = 0;
    PF_ParamDef def{};  // the host's copy; its text pointers point into this record
    std::string name;
    std::string text;  // checkbox box text, or popup choices joined by '|'
    std::vector<std::string> choices;
    std::string group;  // name of the enclosing group, empty at top level

    // The state of the parameter's control as the module last set it: the
    // dynamic stream flags (AEGP_SetDynamicStreamFlag) and, in def.ui_flags,
    // the UI flags (PF_UpdateParamUI). Both start clear at parameter setup.
    AEGP_DynStreamFlags streamFlags = 0;
    // A colour parameter's value as floats, when the user gave it so
    // (setFloatColorValue(); values above 1 for HDR pictures): what the
    // colour suite answers for this parameter while def.u.cd.value still
    // holds its 8-bit form. Nothing: the 8-bit value is the colour.
    std::optional<PF_PixelFloat> floatColor;
    bool hidden() const { return (streamFlags & AEGP_DynStreamFlag_HIDDEN) != 0; }
    bool disabled() const { return (def.ui_flags & PF_PUI_DISABLED) != 0; }
};

// The property list the host read before loading the module.
struct PropertyList {
    std::uint32_t kind = 0;
    std::string name, category, entryPoint, matchName;
    std::uint16_t piplVersionMajor = 0, piplVersionMinor = 0;
    std::uint16_t specVersionMajor = 0, specVersionMinor = 0;
    std::uint32_t version = 0, outFlags = 0, outFlags2 = 0;
};

// Parses the binary property list; throws LoadError naming what is wrong.
PropertyList parsePropertyList(const std::vector<unsigned char>& bytes);

// How one frame is rendered.
//
// Region renders (`region`): the host asks for a part of the frame, as its
// viewer does. Smart render: pre-render is asked for `region`; the input is
// checked out for exactly the rectangle pre-render requested, clipped to the
// layer, as a world of that size whose origin_x, origin_y say where it lies
// in the layer (when that is the whole layer at full resolution, the source
// world's own pixels, lent as a host lends its layer buffer, not a copy); the
// output world is made for the result rectangle pre-render returned (clipped
// to the layer), with its origin, and its extent_hint is
// the region within it in the world's own pixels. The part of the output
// outside the region is what a host crops. The render command gets
// whole-layer worlds with the region as the output's extent_hint.
struct RenderOptions {
    int depth = 8;        // 8, 16 or 32 (float); the source world must have this depth
    bool legacy = false;  // the older non-smart render command (8 and 16 bits only)
    // Preview resolution: the frame is rendered at 1/n of full size in each
    // direction, from every n-th pixel of the full-resolution source starting
    // at the top-left, as a host's draft mode does.
    int downsampleX = 1;
    int downsampleY = 1;
    // Region render: the output request, in pixels of the layer at the
    // render's resolution; non-empty and inside the layer. Unset: the whole
    // frame.
    std::optional<PF_LRect> region;
    // Other shapes of world a host may hand over. outputJustRequest (smart
    // render only): the output world covers just the request, placed by its
    // origin, its extent_hint the whole world, instead of the result
    // rectangle pre-render returned; so it is smaller than the input
    // wherever pre-render widened its request. bottomUp: every world of the
    // frame is handed over bottom-up, its data the top row (the last in
    // memory) and its rowbytes negative.
    bool outputJustRequest = false;
    bool bottomUp = false;
};

class Host;

// A world the host owns, lent to whoever holds this handle: a world made by
// Host::makeHostWorld() or a rendered frame's output. When the handle goes
// (or reset() is called) the world goes back to its host, which checks it
// for stray writes as it checks every world it takes back (a breach is a
// violation of that host's). Move-only; empty when default-made, after a
// move and after reset(). A handle must go before the host it came from.
class HostWorld {
public:
    HostWorld() noexcept = default;
    HostWorld(HostWorld&& other) noexcept;
    HostWorld& operator=(HostWorld&& other) noexcept;
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;
    ~HostWorld() { reset(); }

    PF_EffectWorld* get() const noexcept { return world_; }
    PF_EffectWorld& operator*() const noexcept { return *world_; }
    PF_EffectWorld* operator->() const noexcept { return world_; }
    explicit operator bool() const noexcept { return world_ != nullptr; }
    friend bool operator==(const HostWorld& w, std::nullptr_t) noexcept { return w.world_ == nullptr; }

    // Gives the world back to its host now; the handle is empty after.
    void reset() noexcept;

private:
    friend class Host;
    HostWorld(Host& host, PF_EffectWorld* world) noexcept : host_(&host), world_(world) {}
    Host* host_ = nullptr;
    PF_EffectWorld* world_ = nullptr;
};

struct RenderedFrame {
    PF_Err err = PF_Err_NONE;  // the first error of the frame's commands
    // The output, lent until this handle goes; empty when the frame failed.
    // Its origin_x, origin_y say where it lies in the layer; its extent_hint
    // is the request.
    HostWorld output;
    PF_LRect request{};       // the output request: the region or the whole frame
    PF_LRect inputRequest{};  // what pre-render asked of the input layer
    PF_LRect resultRect{};    // what pre-render said the output covers
};

struct HostOptions {
    // Reported in in_data->version.
    A_short interfaceMajor = PF_AE_PLUG_IN_VERSION;
    A_short interfaceMinor = PF_AE_PLUG_IN_SUBVERS;
    A_long layerWidth = 1920;
    A_long layerHeight = 1080;
    // Threads the iterate suites spread rows over; 0 means one per processor.
    int iterateThreads = 0;
    // Check every live world's canaries at the start of every host function,
    // not only after each command and at disposal: a test that looks for a
    // stray write put right again before the world goes back asks for this.
    // It costs time in proportion to the images at every call.
    bool checkWorldsAtEveryCall = false;
    // Fill the pixels of a world not asked to be cleared, and a new handle's
    // memory, with garbage (NaN at float). Off, they hold whatever their
    // pooled memory held.
    bool fillGarbage = true;
};

class Host {
public:
    // Reads the property list of the module at `modulePath` (on Windows its
    // resource "PIPL" 16000, on Linux the file beside it with the extension
    // .pipl), then loads the module and resolves the entry point the property
    // list names. Throws LoadError.
    explicit Host(const std::filesystem::path& modulePath, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const PropertyList& propertyList() const;

    // Sends one command with freshly filled in_data and the host's out_data.
    PF_Err send(PF_Cmd cmd, PF_ParamDef** params = nullptr, PF_LayerDef* output = nullptr,
                void* extra = nullptr);
    PF_Err globalSetup() { return send(PF_Cmd_GLOBAL_SETUP); }
    // Starts a fresh parameter list holding the input layer and sends
    // parameter setup. When that succeeds and a declared parameter is
    // supervised, sends the update-parameters-UI command once, as a host does
    // when the effect is applied, so the controls start in their right state.
    // Returns the first error.
    PF_Err paramsSetup();
    // The update-parameters-UI command, with the parameter list as params.
    PF_Err updateParamsUi();
    PF_Err about() { return send(PF_Cmd_ABOUT); }

    // Runs `body` as if it were the module handling command `cmd`: in_data is
    // filled and the host's functions answer, exactly as during send(). Lets
    // tests drive the effect's host glue, linked into the test, without the
    // module's dispatch.
    PF_Err call(PF_Cmd cmd, const std::function<PF_Err(PF_InData&, PF_OutData&)>& body);

    PF_OutData& outData();
    std::string aboutText() const;  // out_data.return_msg, carriage returns kept

    // The parameters the module declared, input layer at index 0.
    const std::vector<std::unique_ptr<ParamInfo>>& params() const;
    AEGP_PluginID registeredPluginId() const;  // 0 until the module registered

    // Values the user set. Checked against the declared type and valid range
    // (checkbox 0 or 1, integer slider, float slider, popup 1..choices);
    // throws std::invalid_argument naming the parameter and its range.
    // Setting a parameter the module declared supervised then sends the
    // user-changed-parameter command and the update-parameters-UI command,
    // as a host does; the first error of those is returned.
    PF_Err setParamValue(int index, double value);
    PF_Err setColorValue(int index, PF_Pixel color);
    // A colour in floats (1 is full intensity; above 1 for HDR), as a host
    // with a float colour picker keeps it: the record's 8-bit value is the
    // colour clamped to 0..1 and rounded, and the colour suite answers the
    // floats. Alpha stays. Throws std::invalid_argument for a value that is
    // negative or not finite.
    PF_Err setFloatColorValue(int index, PF_PixelFloat color);
    // Sets every parameter whose value differs from its default back to it
    // (a colour set in floats always), as the user resetting the effect
    // does, through the setters above (so a supervised one sends its
    // commands; nothing else is sent); a parameter already at its default is
    // left alone.
    void resetParams();

    // A world the host itself owns (a layer's pixels, an output buffer),
    // made from the same pool as the module's, its pixels unspecified (see
    // HostOptions::fillGarbage). Lent through the handle until it goes;
    // never counted as outstanding: the module does not hold it. Throws
    // std::invalid_argument for a depth other than 8, 16 or 32 and
    // std::bad_alloc when the world cannot be made.
    [[nodiscard]] HostWorld makeHostWorld(A_long width, A_long height, int depth);
    // How many of the host's own worlds are lent out now: handles from
    // makeHostWorld() and render outputs not yet gone. 0 once every handle
    // has given its world back.
    int lentWorlds() const;
    // Pixels written outside a world (into its guards or row padding) are
    // reported as violations: here, after every command, when the world is
    // given back, and, with checkWorldsAtEveryCall, at every host function.
    // Each world is reported once.
    void checkWorld(const PF_EffectWorld* world);
    std::string registeredName() const;

    // Renders one frame of `source`, a full-resolution host world of the
    // render depth, the way the host does: smart pre-render then smart render
    // (or the render command with params[], the layer at index 0). The
    // output world covers what pre-render returned (the whole frame, at the
    // render's resolution, unless `options.region` asks for a part; see
    // RenderOptions). Throws std::invalid_argument for options the host
    // cannot honour.
    RenderedFrame render(const PF_EffectWorld& source, const RenderOptions& options);

    // Interrupts the render under way, as a host does when the user moves on
    // before a frame is done: from now until clearAbort(), the iterate suites
    // (at their start and before each row) and the abort and progress
    // callbacks of in_data->inter return PF_Interrupt_CANCEL, and the module
    // is expected to give everything back and return that error. Safe to call
    // from any thread, while another thread sends a command.
    void requestAbort();
    // Lets renders run again; call between commands.
    void clearAbort();
    bool abortRequested() const;

    // Threads the iterate suites use from now on (0: one per processor).
    void setIterateThreads(int threads);

    // What the host itself could not get while it served the module during
    // the last command sent: a thread of the iterate suites' that the system
    // refused ("cannot start a thread for the iterate suite: Resource
    // temporarily unavailable"), memory for a world ("out of memory for a
    // 3840 by 2160 world"), for a handle. The call that met it returned
    // PF_Err_OUT_OF_MEMORY to the module (a new handle: null). The first
    // such since the command began; empty when nothing ran short. Cleared
    // as each command is sent.
    const std::string& shortfall() const;

    // Bookkeeping.
    Outstanding outstanding() const;
    // Time the host spent on its own image work since it was made: making,
    // filling, copying, checking and disposing of worlds, wherever it
    // happened (in a callback the module made or between commands). The rest
    // of a frame's time is the module's.
    std::chrono::nanoseconds ownTime() const;
    const std::vector<std::string>& violations() const;
    const std::vector<std::string>& callLog() const;  // every host function called, in order
    void clearCallLog();

    // Fault injection.
    void setSuiteMissing(const std::string& suiteName, bool missing = true);
    // The n-th call (1-based, counted from now) of `function` fails with `err`.
    void failCall(const std::string& function, int nth, PF_Err err);
    // The n-th call (1-based, counted from now) of an AEGP function that hands
    // out an object (AEGP_GetEffectLayer, AEGP_GetNewEffectForEffect,
    // AEGP_GetNewEffectStreamByIndex) succeeds but hands out none (null).
    void giveNothing(const std::string& function, int nth);
    // The n-th thread (1-based, counted from now) that an iterate suite
    // starts is refused, as a system out of threads or memory refuses one
    // (std::system_error, EAGAIN); the threads of that call started before
    // it are stopped and joined, and the call returns PF_Err_OUT_OF_MEMORY.
    void failThreadStart(int nth);
    void clearFaults();

    struct Impl;

private:
    friend class HostWorld;
    // After the user changed parameter `index`: the commands a host sends
    // when the parameter is supervised.
    PF_Err paramChanged(int index);
    // Takes back a world of the host's own that a HostWorld lent.
    void giveBack(PF_EffectWorld* world) noexcept;

    std::unique_ptr<Impl> impl_;
};

}  // namespace hostsim
