// The parameter UI state: which controls the effect shows and which it greys
// out, derived on every update-parameters-UI command from the switches
// current at that moment.
//
// Hiding goes through the dynamic stream flag AEGP_DynStreamFlag_HIDDEN of
// the parameter's stream; greying out through the parameter's ui_flags
// (PF_PUI_DISABLED) and PF_UpdateParamUI. Each helper opens its own
// HostSuites scope and gives back every stream and stream value it took, on
// every path; a missing suite raises HostError. The command checks out no
// parameter: it reads and copies the params[] the host passes with it.
#pragma once

#include "host/host_api.h"

namespace doz {

// Shows (hide false) or hides the control of parameter `index`. When the host
// gives no stream for the index, its result is returned and nothing else
// happens; otherwise the flag is set or cleared and the stream disposed.
// Returns the first error.
PF_Err setParamHidden(AEGP_PluginID plugin_id, PF_InData* in_data, AEGP_EffectRefH effect,
                      PF_ParamIndex index, bool hide);

// Greys out (disable) or enables the control of parameter `index`: a copy of
// `current`, the command's own params[] entry of that parameter, with its
// whole ui_flags set to PF_PUI_DISABLED or 0, is handed to PF_UpdateParamUI,
// whose result is not looked at. Nothing is checked out: the host forbids
// parameter checkouts during the update-parameters-UI command and passes the
// current parameters with it instead. Without an entry (`current` null)
// nothing is updated and PF_Err_BAD_CALLBACK_PARAM is returned.
PF_Err setParamDisabled(PF_InData* in_data, PF_ParamIndex index, const PF_ParamDef* current, bool disable);

// The value of parameter `index` at layer time `time` as a double (one_d of
// the stream value), read through the parameter's stream. `*value` is 0
// unless the value was obtained. Returns the first error.
PF_Err readParamValue(AEGP_PluginID plugin_id, PF_InData* in_data, AEGP_EffectRefH effect,
                      PF_ParamIndex index, const A_Time& time, double* value);

}  // namespace doz
