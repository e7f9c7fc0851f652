// HostSuites: the suites one command handler (or one step of it) borrows from
// the host, acquired by exact name and version at first use and released,
// each once, when the scope ends, also while an exception unwinds it.
//
// A missing suite (the host refuses the name/version, or hands back null) and
// a scope made without a basic suite raise HostError(PF_Err_BAD_CALLBACK_PARAM);
// the module's entry point returns PF_Err_INTERNAL_STRUCT_DAMAGED to the host
// for it, as for any exception.
#pragma once

#include "host/host_api.h"

namespace doz {

// The one exception the effect raises on purpose: a host failure that has no
// error return of its own to travel through.
class HostError {
public:
    explicit HostError(PF_Err code) noexcept : code_(code) {}
    PF_Err code() const noexcept { return code_; }

private:
    PF_Err code_;
};

// Name and version under which the host registers each suite type we use.
template <class Suite>
struct SuiteId;

#define DOZ_SUITE_ID(Type, Name, Version)          \
    template <>                                    \
    struct SuiteId<Type> {                         \
        static constexpr const char* kName = Name; \
        static constexpr int32 kVersion = Version; \
    }

DOZ_SUITE_ID(PF_ANSICallbacksSuite1, kPFANSISuite, kPFANSISuiteVersion1);
DOZ_SUITE_ID(AEGP_UtilitySuite3, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3);
DOZ_SUITE_ID(AEGP_PFInterfaceSuite1, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
DOZ_SUITE_ID(AEGP_LayerSuite5, kAEGPLayerSuite, kAEGPLayerSuiteVersion5);
DOZ_SUITE_ID(AEGP_StreamSuite2, kAEGPStreamSuite, kAEGPStreamSuiteVersion2);
DOZ_SUITE_ID(AEGP_DynamicStreamSuite2, kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2);
DOZ_SUITE_ID(AEGP_EffectSuite3, kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
DOZ_SUITE_ID(PF_ParamUtilsSuite3, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
DOZ_SUITE_ID(PF_ColorParamSuite1, kPFColorParamSuite, kPFColorParamSuiteVersion1);
DOZ_SUITE_ID(PF_Iterate8Suite1, kPFIterate8Suite, kPFIterate8SuiteVersion1);
DOZ_SUITE_ID(PF_Iterate16Suite1, kPFIterate16Suite, kPFIterate16SuiteVersion1);
DOZ_SUITE_ID(PF_IterateFloatSuite1, kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1);
DOZ_SUITE_ID(PF_WorldSuite2, kPFWorldSuite, kPFWorldSuiteVersion2);
DOZ_SUITE_ID(PF_HandleSuite1, kPFHandleSuite, kPFHandleSuiteVersion1);

#undef DOZ_SUITE_ID

class HostSuites {
public:
    // Throws HostError(PF_Err_BAD_CALLBACK_PARAM) when in_data carries no basic suite.
    explicit HostSuites(const PF_InData* in_data);
    ~HostSuites();
    HostSuites(const HostSuites&) = delete;
    HostSuites& operator=(const HostSuites&) = delete;

    // The suite of type S, acquired on first use and kept for the scope.
    // Throws HostError(PF_Err_BAD_CALLBACK_PARAM) when the host has none.
    template <class S>
    const S& get() {
        const void* suite = acquire(SuiteId<S>::kName, SuiteId<S>::kVersion);
        if (suite == nullptr) throw HostError(PF_Err_BAD_CALLBACK_PARAM);
        return *static_cast<const S*>(suite);
    }

    // The same for a suite the caller can do without: null when the host has
    // none. Never throws.
    template <class S>
    const S* find() noexcept {
        return static_cast<const S*>(acquire(SuiteId<S>::kName, SuiteId<S>::kVersion));
    }

private:
    // The suite, or null when the host refuses it or the scope holds all it can.
    const void* acquire(const char* name, int32 version) noexcept;

    struct Held {
        const char* name;
        int32 version;
        const void* suite;
    };
    static constexpr int kMaxHeld = 16;  // more suite types than the effect uses

    SPBasicSuite* basic_;
    Held held_[kMaxHeld];
    int count_ = 0;
};

}  // namespace doz
