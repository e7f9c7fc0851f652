// The simulated host out of memory inside a host function the module calls:
// the host's own bookkeeping (its call log, the maps of live worlds, handles,
// suites and checkouts, the parameter list) takes memory at nearly every
// call. Each case makes the 1st, 2nd, ... allocation of one call fail, as a
// process short of address space does, until the call runs through; every
// failure must come back as the host's out-of-memory answer with the
// shortfall recorded, never as an exception into the module, and must leave
// nothing lent.
//
// This binary replaces the global operator new: an allocation on the calling
// thread can be made to fail by its count, without touching the host's code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "hostsim/host.h"
#include "support/module_fixture.h"

namespace {

// The allocation on this thread that fails (1-based, counted from arming);
// 0: none does.
thread_local long tFailAt = 0;
thread_local long tSeen = 0;
thread_local bool tFailed = false;

void* allocate(std::size_t bytes, std::size_t align) {
    if (tFailAt > 0 && ++tSeen == tFailAt) {
        tFailed = true;
        throw std::bad_alloc();
    }
    if (bytes == 0) bytes = 1;
    void* p = align <= alignof(std::max_align_t)
                  ? std::malloc(bytes)
                  : std::aligned_alloc(align, (bytes + align - 1) / align * align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t bytes) {
    return allocate(bytes, 0);
}
void* operator new[](std::size_t bytes) {
    return allocate(bytes, 0);
}
void* operator new(std::size_t bytes, std::align_val_t align) {
    return allocate(bytes, std::size_t(align));
}
void* operator new[](std::size_t bytes, std::align_val_t align) {
    return allocate(bytes, std::size_t(align));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using hostsim::Host;

// Makes the n-th allocation on this thread fail while it lives.
struct FailAllocation {
    explicit FailAllocation(long n) {
        tSeen = 0;
        tFailed = false;
        tFailAt = n;
    }
    ~FailAllocation() { tFailAt = 0; }
};

const void* acquire(PF_InData& in, const char* name, int32 version) {
    const void* suite = nullptr;
    return in.pica_basicP->AcquireSuite(name, version, &suite) == 0 ? suite : nullptr;
}

// One host function under test. `prepare` runs unarmed and sets up what
// the call needs; `call` is the call itself, armed, answering its error (a
// null handle or suite counts as PF_Err_OUT_OF_MEMORY); `undo`, unarmed,
// gives back what prepare lent, and what the call lent when it succeeded.
// A function that takes something back (`givesBack`) must take it back
// even short of memory.
struct Case {
    const char* name;
    std::function<void(PF_InData&)> prepare;
    std::function<PF_Err(PF_InData&)> call;
    std::function<void(PF_InData&, bool succeeded)> undo;
    bool givesBack = false;
};

// State the cases share within one call of the host.
PF_EffectWorld gWorld{};
PF_Handle gHandle = nullptr;
PF_ParamDef gParam{};
const void* gSuite = nullptr;
AEGP_PluginID gPluginId = 0;
AEGP_EffectRefH gEffect = nullptr;

void nothing(PF_InData&) {}

void disposeWorld(PF_InData& in, PF_EffectWorld* world) {
    auto* s = static_cast<const PF_WorldSuite2*>(acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2));
    s->PF_DisposeWorld(in.effect_ref, world);
    in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
}

const Case kCases[] = {
    {"new_world", nothing,
     [](PF_InData& in) { return in.utils->new_world(in.effect_ref, 64, 32, 0, &gWorld); },
     [](PF_InData& in, bool succeeded) {
         if (succeeded) disposeWorld(in, &gWorld);
     }},
    {"PF_NewWorld of the world suite",
     [](PF_InData& in) { gSuite = acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2); },
     [](PF_InData& in) {
         auto* s = static_cast<const PF_WorldSuite2*>(gSuite);
         return s->PF_NewWorld(in.effect_ref, 64, 32, true, PF_PixelFormat_ARGB128, &gWorld);
     },
     [](PF_InData& in, bool succeeded) {
         if (succeeded) static_cast<const PF_WorldSuite2*>(gSuite)->PF_DisposeWorld(in.effect_ref, &gWorld);
         in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
     }},
    {"host_new_handle", nothing,
     [](PF_InData& in) {
         gHandle = in.utils->host_new_handle(1000);
         return gHandle != nullptr ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
     },
     [](PF_InData& in, bool succeeded) {
         if (succeeded) in.utils->host_dispose_handle(gHandle);
     }},
    {"AcquireSuite", nothing,
     [](PF_InData& in) {
         gSuite = acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2);
         return gSuite != nullptr ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
     },
     [](PF_InData& in, bool succeeded) {
         if (succeeded) in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
     }},
    {"checkout_param", nothing,
     [](PF_InData& in) {
         return in.inter.checkout_param(in.effect_ref, 1, in.current_time, in.time_step, in.time_scale,
                                        &gParam);
     },
     [](PF_InData& in, bool succeeded) {
         if (succeeded) in.inter.checkin_param(in.effect_ref, &gParam);
     }},
    {"PF_DisposeWorld of the world suite",
     [](PF_InData& in) {
         gSuite = acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2);
         static_cast<const PF_WorldSuite2*>(gSuite)->PF_NewWorld(in.effect_ref, 64, 32, false,
                                                                 PF_PixelFormat_ARGB32, &gWorld);
     },
     [](PF_InData& in) {
         return static_cast<const PF_WorldSuite2*>(gSuite)->PF_DisposeWorld(in.effect_ref, &gWorld);
     },
     [](PF_InData& in, bool) { in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2); }, true},
    {"host_dispose_handle", [](PF_InData& in) { gHandle = in.utils->host_new_handle(1000); },
     [](PF_InData& in) {
         in.utils->host_dispose_handle(gHandle);
         return PF_Err_NONE;
     },
     [](PF_InData&, bool) {}, true},
    {"ReleaseSuite", [](PF_InData& in) { gSuite = acquire(in, kPFWorldSuite, kPFWorldSuiteVersion2); },
     [](PF_InData& in) { return PF_Err(in.pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2)); },
     [](PF_InData&, bool) {}, true},
    {"AEGP_GetNewEffectForEffect",
     [](PF_InData& in) {
         auto* util = static_cast<const AEGP_UtilitySuite3*>(
             acquire(in, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3));
         util->AEGP_RegisterWithAEGP(nullptr, "shortfall test", &gPluginId);
         in.pica_basicP->ReleaseSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3);
         gSuite = acquire(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
     },
     [](PF_InData& in) {
         auto* s = static_cast<const AEGP_PFInterfaceSuite1*>(gSuite);
         return s->AEGP_GetNewEffectForEffect(gPluginId, in.effect_ref, &gEffect);
     },
     [](PF_InData& in, bool succeeded) {
         in.pica_basicP->ReleaseSuite(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
         if (!succeeded) return;
         auto* effects =
             static_cast<const AEGP_EffectSuite3*>(acquire(in, kAEGPEffectSuite, kAEGPEffectSuiteVersion3));
         effects->AEGP_DisposeEffect(gEffect);
         in.pica_basicP->ReleaseSuite(kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
     }},
};

class ShortOfMemory : public doztest::ModuleTest {};

// Every allocation a host function makes, failed in turn: the call answers
// PF_Err_OUT_OF_MEMORY, says so in shortfall(), and lends nothing; once no
// allocation is failed, it succeeds.
TEST_F(ShortOfMemory, EachAllocationOfAHostFunctionFailsAsTheHostsOutOfMemoryAnswer) {
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool through = false;
        int failures = 0;
        for (long n = 1; !through && n < 1000; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            PF_Err err = PF_Err_NONE;
            bool failed = false;
            EXPECT_NO_THROW(host->call(PF_Cmd_SMART_RENDER, [&](PF_InData& in, PF_OutData&) {
                c.prepare(in);
                {
                    const FailAllocation fail(n);
                    err = c.call(in);
                    failed = tFailed;
                }
                c.undo(in, err == PF_Err_NONE);
                return PF_Err_NONE;
            }));
            // What the module was lent is back, the call failed or not.
            EXPECT_EQ(host->outstanding().total(), 0) << host->outstanding().describe();
            if (!failed) {
                EXPECT_EQ(err, PF_Err_NONE);
                EXPECT_TRUE(host->shortfall().empty()) << host->shortfall();
                through = true;
                continue;
            }
            ++failures;
            // A call that hands something out answers the host's
            // out-of-memory error and says what ran short. One that takes
            // something back may instead go on (the pool frees a block it
            // has no room to keep; a release is counted before it is
            // logged); it took it back either way (checked above).
            if (c.givesBack && err == PF_Err_NONE) continue;
            EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
            EXPECT_NE(host->shortfall().find("out of memory"), std::string::npos) << host->shortfall();
        }
        EXPECT_TRUE(through) << "the call never ran through";
        EXPECT_GT(failures, 0) << "the call took no memory: the case tests nothing";
    }
    EXPECT_TRUE(host->violations().empty()) << host->violations().front();
}

}  // namespace
