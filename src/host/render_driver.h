// The per-depth render pipeline: key pass, then (when asked for) edge thin and
// edge blur over distance fields, then the final pass that keys the matched
// colours out.
#pragma once

#include "host/host_api.h"
#include "key/key_settings.h"

namespace doz {

// Renders `source` into `output` at `depth` (8, 16 or 32; any other value
// renders as 32) over the output's extent_hint with the render's settings.
// `source` and `output` cover the same pixels (same size; renderPlaced
// renders an output placed elsewhere). With edge thin or blur on, the whole
// source is keyed into the matte, since the refinement of the extent_hint
// reads the matte around it (pre-render widened the input by that reach);
// the pixels outside the extent_hint are then written too, and are the
// host's to crop. Scratch images and buffers come from the host and are all
// given back before it returns, also when an exception passes. Returns the
// first error of the render: an earlier failure is never hidden by a later
// step that succeeds.
PF_Err renderDriver(int depth, PF_InData* in_data, PF_EffectWorld* source, PF_EffectWorld* output,
                    KeySettings& settings);

// An output that does not cover the input's pixels exactly (smaller than
// the input, placed by its origin): the host's iterate pairs pixels at the
// same position, so the frame is rendered into a staging image of the
// input's size, made by the host, over `area` (the output's area in the
// input's pixels), and the host's copy puts that area in place.
PF_Err renderPlaced(int depth, PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output,
                    const PF_Rect& area, KeySettings& settings);

}  // namespace doz
