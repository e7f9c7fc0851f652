// Private state of a simulated host, shared by the files that implement its
// callbacks and suites: what the module was lent and has not given back, the
// frame being rendered, the faults to inject and the violations recorded. No
// rule of the host lives here; each file that serves a callback or suite
// enforces its own and says which.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkouts.h"
#include "handles.h"
#include "hostsim/host.h"
#include "memory_pool.h"
#include "worlds.h"

namespace hostsim {

struct Host::Impl {
    Impl() { shortfall.reserve(kShortfallRoom); }
    HostOptions options;
    std::filesystem::path modulePath;
    void* library = nullptr;
    PF_FilterProc entry = nullptr;
    PropertyList pipl;

    PF_InData in{};
    PF_OutData out{};
    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};
    int effectToken = 0;  // effect_ref points here, so callbacks can check it
    PF_Cmd command = -1;  // the command being sent, -1 between commands

    std::vector<std::unique_ptr<ParamInfo>> params;
    std::vector<std::string> openGroups;
    AEGP_PluginID pluginId = 0;
    std::string registeredName;

    // Images and memory (worlds.cpp, handles.cpp).
    MemoryPool pool;
    // Every world alive now, the host's own and the module's, by the address
    // of its pixels.
    std::map<unsigned char*, WorldRecord> liveWorlds;
    // Every handle made for the module and not yet disposed.
    std::map<PF_Handle, std::unique_ptr<HandleRecord>> liveHandles;
    std::vector<std::unique_ptr<PF_EffectWorld>> hostWorlds;  // worlds the host itself owns

    // Makes a world of `depth` into `world`; fills it with zeros when `clear`,
    // else with garbage (when options.fillGarbage), unless `filledByCaller`:
    // the caller writes every pixel at once. Rows are wider than the pixels
    // they hold.
    PF_Err makeWorld(A_long width, A_long height, Depth depth, bool clear, bool madeForModule,
                     PF_EffectWorld* world, bool filledByCaller = false);
    // A world the host owns (Host::makeHostWorld).
    PF_EffectWorld* makeHostWorld(A_long width, A_long height, Depth depth, bool filledByCaller);
    PF_Err disposeWorld(PF_EffectWorld* world);
    const WorldRecord* recordOf(const PF_EffectWorld* world) const;
    WorldRecord* recordOf(const PF_EffectWorld* world);
    // Hands the live world `world` out bottom-up from now on (worlds.h);
    // what its rows hold stays unspecified, as before.
    void turnBottomUp(PF_EffectWorld* world);

    // The frame being rendered: what in_data reports and what the smart-render
    // callbacks hand out.
    A_long layerWidth = 0, layerHeight = 0;
    A_u_long downsampleX = 1, downsampleY = 1;
    struct Frame {
        PF_EffectWorld* output = nullptr;
        std::map<A_long, PF_LRect> checkouts;      // checkout id -> requested rect
        std::map<A_long, PF_EffectWorld*> inputs;  // checkout id -> its pixels, made for smart render
        std::map<A_long, bool> pixelsCheckedOut;   // ids whose pixels the module took
        bool outputCheckedOut = false;
        A_long progressRows = 0;  // the progress final the host expects of iterate: extent_hint's rows
    };
    Frame* frame = nullptr;

    // Outstanding loans. worldsOutstanding counts only the worlds made for
    // the module; liveWorlds also holds the host's own.
    std::map<std::pair<std::string, int32>, int> suitesHeld;
    ParamCheckouts paramCheckouts;
    int worldsOutstanding = 0, handlesOutstanding = 0, locks = 0, effectRefs = 0, streams = 0;

    // Set by Host::requestAbort from any thread: the iterate suites and the
    // abort and progress callbacks answer PF_Interrupt_CANCEL while it holds.
    std::atomic<bool> abortRequested{false};
    bool aborting() const { return abortRequested.load(std::memory_order_relaxed); }

    std::vector<std::string> violations;
    std::vector<std::string> callLog;
    std::set<std::string> missingSuites;
    struct Fault {
        int nth;
        PF_Err err;
        int seen;
    };
    std::map<std::string, Fault, std::less<>> faults;
    std::map<std::string, Fault> nothing;  // calls that succeed but hand out no object
    // Threads still to start before the one refused (failThreadStart); 0:
    // none is.
    int threadsBeforeRefusal = 0;
    // Host::shortfall(): what the host could not get during this command.
    // Its room is set aside when the host is made and kept (a new command
    // clears it), so recording one takes no memory: it happens when there
    // is none. Written only by ranShort().
    static constexpr std::size_t kShortfallRoom = 160;
    std::string shortfall;
    // Records `what` (cut to kShortfallRoom - 1 characters) as the shortfall
    // unless one is recorded already in this command. Never throws.
    void ranShort(const char* what) noexcept;

    // AEGP objects lent to the module (aegp_suites.cpp), found by the address
    // their handle holds. The layer is the host's and never disposed.
    struct AegpObject {
        enum class Kind { Layer, Effect, Stream };
        explicit AegpObject(Kind k) : kind(k) {}
        Kind kind;
        void* master = nullptr;  // the handle is the address of this member
        int index = 0;           // a stream's parameter
        int values = 0;          // a stream's values not yet disposed
    };
    AegpObject layerObject{AegpObject::Kind::Layer};
    std::map<const void*, std::unique_ptr<AegpObject>> aegpObjects;
    // True when this call of `function` is to hand out nothing (giveNothing).
    bool givesNothing(const std::string& function);

    // Logs a call of `function` and returns the error injected for it, if
    // any; PF_Err_OUT_OF_MEMORY, recorded as the shortfall, when the log
    // cannot take the call.
    PF_Err enter(std::string_view function);
    // The same for a function that takes something back (a disposal, a
    // release, a check-in): a log short of memory is recorded as the
    // shortfall but refuses nothing, as the module is done with what it
    // gives back; only an injected error is returned.
    PF_Err enterTakingBack(std::string_view function);
    bool logCall(std::string_view function) noexcept;  // false: no memory for the entry
    PF_Err injectedFault(std::string_view function);
    void violation(std::string what) { violations.push_back(std::move(what)); }

    // The host's own image work so far (Host::ownTime); an OwnWork on the
    // stack adds the time until it goes.
    std::chrono::nanoseconds ownTime{0};
    struct OwnWork {
        explicit OwnWork(Impl& host) : h(host), start(std::chrono::steady_clock::now()) {}
        ~OwnWork() { h.ownTime += std::chrono::steady_clock::now() - start; }
        OwnWork(const OwnWork&) = delete;
        OwnWork& operator=(const OwnWork&) = delete;
        Impl& h;
        std::chrono::steady_clock::time_point start;
    };
    // Reports, once per world, every live world whose guard canaries were
    // overwritten (world_guard.h).
    void checkWorlds();
    bool isOurs(PF_ProgPtr ref) const {
        return ref == reinterpret_cast<PF_ProgPtr>(const_cast<int*>(&effectToken));
    }

    void fillInData();
};

// The module's library on this system (module.cpp). readPropertyList reads
// the property list's bytes without running the module: on Windows its
// resource "PIPL" 16000 in US English, on Linux the .pipl file beside it.
// Both throw LoadError.
std::vector<unsigned char> readPropertyList(const std::filesystem::path& modulePath);
void* openModule(const std::filesystem::path& modulePath);
void* findEntryPoint(void* library, const std::string& name);  // null when not exported
void closeModule(void* library);

// The host sending a command right now; host functions that receive no
// effect reference find their host here. Null between commands.
Host::Impl* activeHost();
void setActiveHost(Host::Impl* host);

// The host that an effect reference belongs to, or null.
Host::Impl* hostFor(PF_ProgPtr effect_ref);

// A suite this host serves, under its exact name and version.
struct SuiteEntry {
    const char* name;
    int32 version;
    const void* suite;
};

// The suites this host serves, looked up by exact name and version.
const void* findSuite(const std::string& name, int32 version);
std::span<const SuiteEntry> worldSuites();       // worlds.cpp
std::span<const SuiteEntry> handleSuites();      // handles.cpp
std::span<const SuiteEntry> iterateSuites();     // iterate.cpp: 8, 16 and float bits
std::span<const SuiteEntry> colorParamSuites();  // color_param_suite.cpp
std::span<const SuiteEntry> aegpSuites();        // PF interface, layer, streams, effect, parameter UI
void fillUtilCallbacks(PF_UtilCallbacks& utils);
void fillWorldCallbacks(PF_UtilCallbacks& utils);   // new_world
void fillCopyCallback(PF_UtilCallbacks& utils);     // copy (world_copy.cpp)
void fillHandleCallbacks(PF_UtilCallbacks& utils);  // the host_*_handle callbacks
void fillPreRenderCallbacks(PF_PreRenderCallbacks& cb);
void fillSmartRenderCallbacks(PF_SmartRenderCallbacks& cb);
void fillInteractCallbacks(PF_InteractCallbacks& inter);

}  // namespace hostsim
