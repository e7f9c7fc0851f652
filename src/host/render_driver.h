// The per-depth render pipeline: key pass, then (when asked for) edge thin and
// edge blur over distance fields, then the final pass that keys the matched
// colours out.
#pragma once

#include "host/host_api.h"
#include "key/key_settings.h"

namespace doz {

// Renders `source` into `output` over the output's extent_hint with the
// render's settings. `source` and
// `output` cover the same pixels (same size; the render entry renders an
// output placed elsewhere through a staging image of the source's size). With edge thin or blur on, the whole
// source is keyed into the matte, since the refinement of the extent_hint reads the matte around it
// (pre-render widened the input by that reach); the pixels outside the
// extent_hint are then written too, and are the host's to crop. Scratch
// images and buffers come from the host and are all given back before it
// returns, also when an exception passes. Returns the first error of the
// render: an earlier failure is never hidden by a later step that succeeds.
PF_Err renderDriver8(PF_InData* in_data, PF_EffectWorld* source, PF_EffectWorld* output,
                     KeySettings& settings);
PF_Err renderDriver16(PF_InData* in_data, PF_EffectWorld* source, PF_EffectWorld* output,
                      KeySettings& settings);
PF_Err renderDriverFloat(PF_InData* in_data, PF_EffectWorld* source, PF_EffectWorld* output,
                         KeySettings& settings);

}  // namespace doz
