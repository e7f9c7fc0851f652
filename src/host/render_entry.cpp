// The host's render commands: smart pre-render, smart render and the older
// render command. They hold no keying logic: they obtain images and settings
// and hand them to the render driver of the render's depth.
#include <algorithm>

#include "host/commands.h"
#include "host/params.h"
#include "key/gather_key_settings.h"
#include "matte/render_driver.h"

namespace doz {
namespace {

bool isEmpty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// D becomes the smallest rectangle holding D and S; an empty side yields the other.
void merge(PF_LRect& d, const PF_LRect& s) {
    if (isEmpty(d)) {
        d = s;
    } else if (!isEmpty(s)) {
        d.left = std::min(d.left, s.left);
        d.top = std::min(d.top, s.top);
        d.right = std::max(d.right, s.right);
        d.bottom = std::max(d.bottom, s.bottom);
    }
}

// Float to 32-bit integer, truncated toward zero; values past the integer
// range (an amount near the slider's top on a huge request) saturate
// instead of overflowing.
A_long truncateToLong(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 2147483520;  // largest float below 2^31
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<A_long>(v);
}

}  // namespace

PF_Err smartPreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
    PF_RenderRequest request = extra->input->output_request;

    PF_ParamDef blur{};
    const PF_Err checkoutErr =
        in_data->inter.checkout_param(in_data->effect_ref, PARAM_EDGE_BLUR_AMOUNT, in_data->current_time,
                                      in_data->time_step, in_data->time_scale, &blur);
    const float a = checkoutErr == PF_Err_NONE ? static_cast<float>(blur.u.fs_d.value) : 0.0f;

    // The blur reaches `a` pixels across the edge: ask for that much more of
    // the input, clamped to the layer.
    const PF_LRect& r = request.rect;
    float left = static_cast<float>(r.left) - a;
    float top = static_cast<float>(r.top) - a;
    float right = static_cast<float>(r.right) + a;
    float bottom = static_cast<float>(r.bottom) + a;
    if (!(left >= 0.0f)) left = 0.0f;
    if (!(top >= 0.0f)) top = 0.0f;
    if (right > static_cast<float>(in_data->width)) right = static_cast<float>(in_data->width);
    if (bottom > static_cast<float>(in_data->height)) bottom = static_cast<float>(in_data->height);
    merge(request.rect,
          PF_LRect{truncateToLong(left), truncateToLong(top), truncateToLong(right), truncateToLong(bottom)});

    PF_Err err = checkoutErr;
    PF_CheckoutResult result{};
    if (checkoutErr == PF_Err_NONE) {
        err = extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT, 0, &request, in_data->current_time,
                                        in_data->time_step, in_data->time_scale, &result);
    }
    extra->output->flags = PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
    // Without a layer checkout there is no result to report: the output
    // rectangles stay as the host gave them.
    if (checkoutErr == PF_Err_NONE) {
        merge(extra->output->result_rect, result.result_rect);
        merge(extra->output->max_result_rect, result.max_result_rect);
        const PF_Err checkinErr = in_data->inter.checkin_param(in_data->effect_ref, &blur);
        if (err == PF_Err_NONE) err = checkinErr;
    }
    return err;
}

PF_Err smartRender(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra) {
    const int depth = extra->input->bitdepth;
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
    if (depth != 8 && depth != 16 && depth != 32) return err;

    KeySettings settings{};
    if (err == PF_Err_NONE) err = gatherKeySettings(in_data, extra, output, &settings);
    if (err != PF_Err_NONE) return err;
    switch (depth) {
        case 8: return renderDriver8(in_data, input, output, settings);
        case 16: return renderDriver16(in_data, input, output, settings);
        default: return renderDriverFloat(in_data, input, output, settings);
    }
}

// The older command renders 8 and 16-bit frames only. Its settings come from
// the parameter values in params[], read exactly as smart render reads them,
// so both commands key a frame alike.
PF_Err legacyRender(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output) {
    KeySettings settings{};
    settings.context = in_data;
    settings.sourceWorld = &params[PARAM_INPUT]->u.ld;
    settings.outputWorld = output;
    const bool deep = (output->world_flags & PF_WorldFlag_DEEP) != 0;
    if (PF_Err err = keySettingsFromParams(in_data, params, deep ? 16 : 8, &settings)) return err;
    return deep ? renderDriver16(in_data, &params[PARAM_INPUT]->u.ld, output, settings)
                : renderDriver8(in_data, &params[PARAM_INPUT]->u.ld, output, settings);
}

}  // namespace doz
