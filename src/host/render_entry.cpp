// The host's render commands: smart pre-render, smart render and the older
// render command. They hold no keying logic: they obtain images and settings
// and hand them to the render driver of the render's depth.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "host/commands.h"
#include "host/gather_key_settings.h"
#include "host/param_checkouts.h"
#include "host/params.h"
#include "host/render_driver.h"

namespace doz {
namespace {

bool isEmpty(const PF_LRect& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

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

// How far outside an output pixel the refinement reads the input, in
// pixels of the render: the blur reads the thinned matte's boundary up to
// (not including) `blur` away, and a boundary pixel is known only from its
// eight neighbours, so ceil(blur); the thinned matte at a pixel reads the
// keyed matte's boundary up to `thin` away, and again its neighbours, so
// |thin| + 1 more. Distances are in full-resolution pixels, which are never
// smaller than the render's, so at a preview resolution this is more than
// enough. Saturates far past any layer size.
std::int64_t refinementReach(float blur, std::int32_t thin) {
    std::int64_t reach = 0;
    if (blur > 0.0f) reach = blur < 1.0e9f ? static_cast<std::int64_t>(std::ceil(blur)) : 1000000000;
    if (thin != 0) reach += std::abs(static_cast<std::int64_t>(thin)) + 1;
    return reach;
}

// A world the effect can address: present, with pixels, and a row stride
// that holds `bytesPerPixel` times its width; an output's extent_hint (the
// area to render) lies inside it. The stride may be negative: a bottom-up
// image, whose data is its top row and whose rows lie at falling addresses.
bool soundWorld(const PF_EffectWorld* w, std::int64_t bytesPerPixel, bool isOutput) {
    if (w == nullptr || w->width < 0 || w->height < 0) return false;
    const std::int64_t stride = std::int64_t{w->rowbytes} < 0 ? -std::int64_t{w->rowbytes} : w->rowbytes;
    if (w->width != 0 && w->height != 0 &&
        (w->data == nullptr || stride < std::int64_t{w->width} * bytesPerPixel))
        return false;
    if (!isOutput) return true;
    const PF_LRect& e = w->extent_hint;
    return e.left >= 0 && e.top >= 0 && e.left <= e.right && e.top <= e.bottom && e.right <= w->width &&
           e.bottom <= w->height;
}

// Whether both worlds cover the same pixels, so that the pipeline can key
// each input pixel straight into the output pixel at its position.
bool sameArea(const PF_EffectWorld& a, const PF_EffectWorld& b, bool origins) {
    return a.width == b.width && a.height == b.height &&
           (!origins || (a.origin_x == b.origin_x && a.origin_y == b.origin_y));
}

// The output's area to render (its extent_hint) in the input's pixels: the
// worlds' origins say where each lies in the layer. Null when that area does
// not lie inside the input, which then lacks pixels the output needs.
std::optional<PF_Rect> areaInInput(const PF_EffectWorld& input, const PF_EffectWorld& output) {
    const std::int64_t dx = std::int64_t{output.origin_x} - input.origin_x;
    const std::int64_t dy = std::int64_t{output.origin_y} - input.origin_y;
    const PF_LRect& e = output.extent_hint;
    if (e.left == e.right || e.top == e.bottom) return PF_Rect{0, 0, 0, 0};
    const std::int64_t left = e.left + dx, top = e.top + dy, right = e.right + dx, bottom = e.bottom + dy;
    if (left < 0 || top < 0 || right > input.width || bottom > input.height) return std::nullopt;
    return PF_Rect{A_long(left), A_long(top), A_long(right), A_long(bottom)};
}

A_long clampToLong(std::int64_t v) {
    return static_cast<A_long>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

PF_Err smartPreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
    PF_RenderRequest request = extra->input->output_request;

    // Both edge amounts decide how much input a pixel of output needs.
    ParamCheckouts params(in_data);
    PF_Err checkoutErr = params.checkout(PARAM_EDGE_BLUR_AMOUNT);
    if (checkoutErr == PF_Err_NONE) checkoutErr = params.checkout(PARAM_EDGE_THIN_AMOUNT);
    const float a =
        checkoutErr == PF_Err_NONE ? static_cast<float>(params[PARAM_EDGE_BLUR_AMOUNT].u.fs_d.value) : 0.0f;
    const std::int32_t t = checkoutErr == PF_Err_NONE ? params[PARAM_EDGE_THIN_AMOUNT].u.sd.value : 0;

    // Ask for as much more of the input as the refinement reads, clamped to
    // the layer, so that a region renders exactly as the same part of the
    // whole frame does.
    const std::int64_t reach = refinementReach(a, t);
    const PF_LRect& r = request.rect;
    const PF_LRect e{clampToLong(std::max<std::int64_t>(std::int64_t{r.left} - reach, 0)),
                     clampToLong(std::max<std::int64_t>(std::int64_t{r.top} - reach, 0)),
                     clampToLong(std::min<std::int64_t>(std::int64_t{r.right} + reach, in_data->width)),
                     clampToLong(std::min<std::int64_t>(std::int64_t{r.bottom} + reach, in_data->height))};
    merge(request.rect, e);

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
    }
    // Every parameter taken out goes back, the last first.
    const PF_Err checkinErr = params.checkinAll();
    if (err == PF_Err_NONE) err = checkinErr;
    return err;
}

PF_Err smartRender(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra) {
    const int depth = extra->input->bitdepth;
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
    if (depth != 8 && depth != 16 && depth != 32) return err;
    // A null or malformed world, or an output whose area the input does not
    // cover, is refused before anything touches it.
    const std::int64_t pixelBytes = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    std::optional<PF_Rect> area;
    if (err == PF_Err_NONE) {
        if (!soundWorld(input, pixelBytes, false) || !soundWorld(output, pixelBytes, true))
            return PF_Err_BAD_CALLBACK_PARAM;
        area = areaInInput(*input, *output);
        if (!area) return PF_Err_BAD_CALLBACK_PARAM;
    }

    KeySettings settings{};
    if (err == PF_Err_NONE) err = gatherKeySettings(in_data, extra, &settings);
    if (err != PF_Err_NONE) return err;
    if (sameArea(*input, *output, true)) return renderDriver(depth, in_data, input, output, settings);
    return renderPlaced(depth, in_data, input, output, *area, settings);
}

// The older command renders 8 and 16-bit frames only. Its settings come from
// the parameter values in params[], read exactly as smart render reads them,
// so both commands key a frame alike.
PF_Err legacyRender(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output) {
    if (params == nullptr || params[PARAM_INPUT] == nullptr || output == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_EffectWorld& input = params[PARAM_INPUT]->u.ld;
    const bool deepOutput = (output->world_flags & PF_WorldFlag_DEEP) != 0;
    const std::int64_t pixelBytes = deepOutput ? 8 : 4;
    if (!soundWorld(&input, pixelBytes, false) || !soundWorld(output, pixelBytes, true) ||
        ((input.world_flags & PF_WorldFlag_DEEP) != 0) != deepOutput || !sameArea(input, *output, false))
        return PF_Err_BAD_CALLBACK_PARAM;
    KeySettings settings{};
    const bool deep = (output->world_flags & PF_WorldFlag_DEEP) != 0;
    if (PF_Err err = keySettingsFromParams(in_data, params, deep ? 16 : 8, &settings)) return err;
    return renderDriver(deep ? 16 : 8, in_data, &params[PARAM_INPUT]->u.ld, output, settings);
}

}  // namespace doz
