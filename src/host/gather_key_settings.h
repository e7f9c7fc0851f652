// Reading one render's parameter values from the host into KeySettings.
#pragma once

#include "host/host_api.h"
#include "key/key_settings.h"

namespace doz {

// Checks out every parameter keying and refinement need, once, at the
// command's time; converts the colour parameters to float colours through
// the host's colour-parameter suite; derives the match tolerance from the
// precision choice and extra->input->bitdepth; checks everything back in.
// Returns the first error of the checkouts, colour conversions and checkins,
// in the order they were made; the record's parameter fields are only to be
// relied on when it returns PF_Err_NONE. Throws HostError when the colour
// suite is missing, after giving every parameter back.
// The same function serves renders at 8, 16 and 32 bits; the depth that
// matters is the render's, read from `extra`.
PF_Err gatherKeySettings(PF_InData* in_data, PF_SmartRenderExtra* extra, KeySettings* settings);

// Fills the record from a full parameter list as the host hands it to the
// non-smart render command (params[i] is parameter i), converting colours
// through the same suite, so that both render paths key alike.
PF_Err keySettingsFromParams(PF_InData* in_data, PF_ParamDef* const params[], int bitDepth,
                             KeySettings* settings);

}  // namespace doz
