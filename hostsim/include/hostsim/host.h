// hostsim: a simulated host that loads an effect module by path and drives
// it command by command, the way the real host does.
//
// It is strict where a real host would crash or misbehave: suites are served
// by exact name and version, every parameter definition is checked when it is
// added, and everything the module borrows (suites, checked-out parameters,
// worlds, handles, locks) is counted until it is given back, so a test can
// assert that all is back at zero after each command. Protocol breaches that
// have no error return (a release of something never acquired, a checkin of
// a parameter never checked out) are collected as violations.
//
// Fault injection: a named suite can be made missing, and the n-th call of
// any named host function can be made to fail with a chosen error.
//
// One Host drives one module instance; commands are sent one at a time from
// one thread. Host functions find their Host through the effect reference
// they are given, or, for the few that take none, through the Host that is
// sending a command on the calling thread. Several Hosts (each loading the
// module) may so send commands on different threads at once, as a host
// renders frames in parallel; global setup, which the module answers by
// registering, is best sent from one thread at a time.
#pragma once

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
    PF_ParamDef def{};        // the host's copy; its text pointers point into this record
    std::string name;
    std::string text;         // checkbox box text, or popup choices joined by '|'
    std::vector<std::string> choices;
    std::string group;        // name of the enclosing group, empty at top level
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
struct RenderOptions {
    int depth = 8;        // 8, 16 or 32 (float); the source world must have this depth
    bool legacy = false;  // the older non-smart render command (8 and 16 bits only)
    // Preview resolution: the frame is rendered at 1/n of full size in each
    // direction, from every n-th pixel of the full-resolution source starting
    // at the top-left, as a host's draft mode does.
    int downsampleX = 1;
    int downsampleY = 1;
};

struct RenderedFrame {
    PF_Err err = PF_Err_NONE;          // the first error of the frame's commands
    PF_EffectWorld* output = nullptr;  // host-owned; give back with disposeHostWorld()
    PF_LRect inputRequest{};           // what pre-render asked of the input layer
    PF_LRect resultRect{};             // what pre-render said the output covers
};

struct HostOptions {
    // Reported in in_data->version.
    A_short interfaceMajor = PF_AE_PLUG_IN_VERSION;
    A_short interfaceMinor = PF_AE_PLUG_IN_SUBVERS;
    A_long layerWidth = 1920;
    A_long layerHeight = 1080;
    // Threads the iterate suites spread rows over; 0 means one per processor.
    int iterateThreads = 0;
};

class Host {
public:
    // Loads the module at `modulePath` and reads its property list (on Linux
    // from the file beside it with the extension .pipl). Throws LoadError.
    explicit Host(const std::filesystem::path& modulePath, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const PropertyList& propertyList() const;

    // Sends one command with freshly filled in_data and the host's out_data.
    PF_Err send(PF_Cmd cmd, PF_ParamDef** params = nullptr, PF_LayerDef* output = nullptr,
                void* extra = nullptr);
    PF_Err globalSetup() { return send(PF_Cmd_GLOBAL_SETUP); }
    PF_Err paramsSetup();  // starts a fresh parameter list holding the input layer
    PF_Err about() { return send(PF_Cmd_ABOUT); }

    // Runs `body` as if it were the module handling command `cmd`: in_data is
    // filled and the host's functions answer, exactly as during send(). Lets
    // tests drive the effect's host glue, linked into the test, without the
    // module's dispatch.
    PF_Err call(PF_Cmd cmd, const std::function<PF_Err(PF_InData&, PF_OutData&)>& body);

    PF_InData& inData();
    PF_OutData& outData();
    std::string aboutText() const;  // out_data.return_msg, carriage returns kept

    // The parameters the module declared, input layer at index 0.
    const std::vector<std::unique_ptr<ParamInfo>>& params() const;
    AEGP_PluginID registeredPluginId() const;  // 0 until the module registered

    // Values the user set. Checked against the declared type and valid range
    // (checkbox 0 or 1, integer slider, float slider, popup 1..choices);
    // throws std::invalid_argument naming the parameter and its range.
    void setParamValue(int index, double value);
    void setColorValue(int index, PF_Pixel color);

    // Worlds the host itself owns (a layer's pixels, an output buffer), made
    // from the same pool as the module's. They live until disposed here or
    // until the host goes; they are never counted as outstanding.
    PF_EffectWorld* makeHostWorld(A_long width, A_long height, int depth);
    void disposeHostWorld(PF_EffectWorld* world);
    // Pixels written into the padding past a row's end, found when a world
    // is disposed or checked, are reported as violations.
    void checkWorld(const PF_EffectWorld* world);
    std::string registeredName() const;

    // Renders one frame of `source`, a full-resolution host world of the
    // render depth, the way the host does: smart pre-render then smart render
    // (or the render command with params[], the layer at index 0). The
    // output world has the frame's size at the render's resolution. Throws
    // std::invalid_argument for options the host cannot honour.
    RenderedFrame render(const PF_EffectWorld& source, const RenderOptions& options);

    // Threads the iterate suites use from now on (0: one per processor).
    void setIterateThreads(int threads);

    // Bookkeeping.
    Outstanding outstanding() const;
    const std::vector<std::string>& violations() const;
    const std::vector<std::string>& callLog() const;  // every host function called, in order
    void clearCallLog();

    // Fault injection.
    void setSuiteMissing(const std::string& suiteName, bool missing = true);
    // The n-th call (1-based, counted from now) of `function` fails with `err`.
    void failCall(const std::string& function, int nth, PF_Err err);
    void clearFaults();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace hostsim
