// The module's only export. It hands each command to its handler and is the
// one place where exceptions stop: every exception that leaves a handler
// reaches the host as PF_Err_INTERNAL_STRUCT_DAMAGED, whatever it carried (the
// missing-suite failure's HostError carries PF_Err_BAD_CALLBACK_PARAM, for
// the glue's own callers), and the handler's scopes have given back
// everything they borrowed on the way out.
#include "host/commands.h"
#include "host/host_api.h"
#include "host/host_suites.h"

#if defined(_WIN32)
#define DOZ_EXPORT __declspec(dllexport)
#else
#define DOZ_EXPORT __attribute__((visibility("default")))
#endif

extern "C" DOZ_EXPORT PF_Err entryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                            PF_ParamDef* params[], PF_LayerDef* output, void* extra);

extern "C" PF_Err entryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_LayerDef* output, void* extra) {
    try {
        switch (cmd) {
            case PF_Cmd_ABOUT: return doz::about(in_data, out_data);
            case PF_Cmd_GLOBAL_SETUP: return doz::globalSetup(in_data, out_data);
            case PF_Cmd_PARAMS_SETUP: return doz::paramsSetup(in_data, out_data);
            case PF_Cmd_RENDER: return doz::legacyRender(in_data, out_data, params, output);
            case PF_Cmd_UPDATE_PARAMS_UI: return doz::updateParamsUi(in_data, out_data, params);
            case PF_Cmd_SMART_PRE_RENDER:
                return doz::smartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
            case PF_Cmd_SMART_RENDER:
                return doz::smartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
            default: return PF_Err_NONE;  // a command without a handler is not an error
        }
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
