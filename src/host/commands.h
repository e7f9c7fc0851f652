// Handlers of the host's commands. Each returns the host's error code and may
// throw HostError; entryPointFunc is the one place that catches, and returns
// PF_Err_INTERNAL_STRUCT_DAMAGED for it, whatever code the HostError carries.
#pragma once

#include "host/host_api.h"

namespace doz {

PF_Err about(PF_InData* in_data, PF_OutData* out_data);
PF_Err globalSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err paramsSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err smartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err smartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
PF_Err legacyRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
// Shows, hides, enables and disables the controls as the current switches
// ask (host/params_ui.cpp). The slots' checkboxes are read from params, the
// parameters the host passes with the command, and the controls are greyed
// out through copies of them: no parameter is checked out during this
// command (one it ever needs is held in a ParamCheckouts, as the render
// commands hold theirs). Any number of calls, at any time, each derives the whole state
// afresh.
PF_Err updateParamsUi(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// The module's one piece of state across commands: the id the host gave at
// registration, 0 until global setup has registered the effect.
AEGP_PluginID pluginId() noexcept;

}  // namespace doz
