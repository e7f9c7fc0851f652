// Records of the smart-render protocol. At PF_Cmd_SMART_PRE_RENDER the effect
// checks out the input area it needs and reports the area it will write; at
// PF_Cmd_SMART_RENDER it gets the input and output worlds by checkout id.
// Every depth, float included, goes through this path.
#pragma once

#include "host_effect.h"
#include "host_types.h"

// The area and channels the host asks for, or the effect asks of a layer.
typedef struct {
    PF_LRect rect;
    PF_Field field;
    PF_ChannelMask channel_mask;
    PF_Boolean preserve_rgb_of_zero_alpha;  // 1 byte: unused follows at 25
    char unused[3];
    A_long reserved[4];
} PF_RenderRequest;

// What checkout_layer reports about the layer area the host will provide.
typedef struct {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_RationalScale par;
    PF_Boolean solid;
    PF_Boolean reservedB[3];
    A_long ref_width;
    A_long ref_height;
    A_long reserved[6];
} PF_CheckoutResult;

// Frees pre_render_data once the host no longer needs it.
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

// ---- Pre-render ------------------------------------------------------------

typedef struct {
    PF_RenderRequest output_request;
    short bitdepth;  // 8, 16 or 32 (float) bits per channel
    const void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
} PF_PreRenderInput;

typedef struct {
    PF_LRect result_rect;      // area the effect will write
    PF_LRect max_result_rect;  // largest area it could write at any time
    PF_Boolean solid;
    PF_Boolean reserved;
    PF_RenderOutputFlags flags;
    void* pre_render_data;  // handed to smart render as input->pre_render_data
    PF_DeletePreRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

typedef struct {
    // Asks for part of a layer (index 0 = input) at a time. checkout_id (>= 0,
    // unique within this pre-render) names it again at smart render.
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                             const PF_RenderRequest* req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult* result);
    PF_Err (*GuidMixInPtr)(PF_ProgPtr, A_u_long, const void*);
} PF_PreRenderCallbacks;

// The entry point's extra argument for PF_Cmd_SMART_PRE_RENDER.
typedef struct {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

// ---- Smart render ----------------------------------------------------------

typedef struct {
    PF_RenderRequest output_request;
    short bitdepth;  // 8, 16 or 32 (float) bits per channel
    void* pre_render_data;
    const void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
} PF_SmartRenderInput;

// Worlds come back through a double pointer: the host's own world, not a copy.
typedef struct {
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels);
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
} PF_SmartRenderCallbacks;

// The entry point's extra argument for PF_Cmd_SMART_RENDER.
typedef struct {
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;
