/*
 * Brings an effect module up in a simulated host and turns its error codes into the exceptions the
 * commands report. openEffect returns a host only after loading, global setup and parameter setup
 * have all succeeded, so its callers can read the parameters at once. Failures while rendering go
 * through throwEffectError instead, which needs the host as well as the code to tell the cause.
 */
#include "effect.h"

#include "exit_codes.h"
#include "text.h"

namespace dozkey {

std::string errorName(PF_Err err) {
    const char* name = nullptr;
    switch (err) {
        case PF_Err_NONE: name = "PF_Err_NONE"; break;
        case PF_Err_OUT_OF_MEMORY: name = "PF_Err_OUT_OF_MEMORY"; break;
        case PF_Err_INTERNAL_STRUCT_DAMAGED: name = "PF_Err_INTERNAL_STRUCT_DAMAGED"; break;
        case PF_Err_INVALID_INDEX: name = "PF_Err_INVALID_INDEX"; break;
        case PF_Err_UNRECOGNIZED_PARAM_TYPE: name = "PF_Err_UNRECOGNIZED_PARAM_TYPE"; break;
        case PF_Err_INVALID_CALLBACK: name = "PF_Err_INVALID_CALLBACK"; break;
        case PF_Err_BAD_CALLBACK_PARAM: name = "PF_Err_BAD_CALLBACK_PARAM"; break;
        case PF_Interrupt_CANCEL: name = "PF_Interrupt_CANCEL"; break;
        case PF_Err_CANNOT_PARSE_KEYFRAME_TEXT: name = "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT"; break;
        default: break;
    }
    return cat(name != nullptr ? name : "unknown error", " (", std::to_string(err), ")");
}

void throwEffectError(const hostsim::Host& host, PF_Err err) {
    // The shortfall is looked at first because the effect's code alone cannot tell a machine that
    // ran short from an effect that failed by itself.
    if (!host.shortfall().empty())
        throw ResourceFailure(cat(host.shortfall(), " (the effect returned ", errorName(err), ")"));
    throw Failure(kExitEffect, cat("the effect returned ", errorName(err)));
}

hostsim::HostOptions renderHostOptions() {
    hostsim::HostOptions options;
    options.fillGarbage = false;
    return options;
}

std::unique_ptr<hostsim::Host> openEffect(const std::filesystem::path& modulePath,
                                          const hostsim::HostOptions& options) {
    std::unique_ptr<hostsim::Host> host;
    try {
        host = std::make_unique<hostsim::Host>(modulePath, options);
    } catch (const hostsim::LoadError& e) {
        // A LoadError is translated here so that callers have one exception type to handle for
        // every failed step.
        throw Failure(kExitEffect, e.what());
    }
    if (PF_Err err = host->globalSetup())
        throw Failure(kExitEffect, cat("the effect failed global setup with ", errorName(err)));
    if (PF_Err err = host->paramsSetup())
        throw Failure(kExitEffect, cat("the effect failed parameter setup with ", errorName(err)));
    return host;
}

}  // namespace dozkey
