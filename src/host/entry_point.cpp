// The module's only export. It hands each command to its handler and is the
// one place where exceptions stop: whatever a handler throws, the host sees
// PF_Err_INTERNAL_STRUCT_DAMAGED and the handler's scopes have given back
// everything they borrowed on the way out.
#include "host/commands.h"
#include "host/host_api.h"

#if defined(_WIN32)
#define DOZ_EXPORT __declspec(dllexport)
#else
#define DOZ_EXPORT __attribute__((visibility("default")))
#endif

extern "C" DOZ_EXPORT PF_Err entryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                            PF_ParamDef* params[], PF_LayerDef* output, void* extra);

extern "C" PF_Err entryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    (void)params;
    (void)output;
    (void)extra;
    try {
        switch (cmd) {
            case PF_Cmd_ABOUT:
                return doz::about(in_data, out_data);
            case PF_Cmd_GLOBAL_SETUP:
                return doz::globalSetup(in_data, out_data);
            case PF_Cmd_PARAMS_SETUP:
                return doz::paramsSetup(in_data, out_data);
            default:
                return PF_Err_NONE;  // a command without a handler is not an error
        }
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
