// Rendering a frame as the host does: smart pre-render and smart render, or
// the older render command with the parameter list, at a preview resolution.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host_impl.h"

namespace hostsim {
namespace {

PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
    PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) r = PF_LRect{0, 0, 0, 0};
    return r;
}

PF_Err checkoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id, const PF_RenderRequest* req,
                     A_long, A_long, A_u_long, PF_CheckoutResult* result) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || h->frame == nullptr || req == nullptr || result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("checkout_layer")) return err;
    if (h->command != PF_Cmd_SMART_PRE_RENDER) {
        h->violation("checkout_layer outside smart pre-render");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (index != 0) return PF_Err_INVALID_INDEX;  // the effect has one layer: its input
    if (checkout_id < 0 || h->frame->checkouts.count(checkout_id) != 0) return PF_Err_BAD_CALLBACK_PARAM;
    h->frame->checkouts[checkout_id] = req->rect;
    const PF_LRect layer{0, 0, h->layerWidth, h->layerHeight};
    std::memset(result, 0, sizeof *result);
    result->result_rect = intersect(req->rect, layer);
    result->max_result_rect = layer;
    result->par = PF_RationalScale{1, 1};
    result->ref_width = h->layerWidth;
    result->ref_height = h->layerHeight;
    return PF_Err_NONE;
}

PF_Err checkoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || h->frame == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    if (PF_Err err = h->enter("checkout_layer_pixels")) return err;
    if (h->command != PF_Cmd_SMART_RENDER || h->frame->checkouts.count(checkout_id) == 0) {
        h->violation("checkout_layer_pixels of an id not checked out at pre-render");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *pixels = h->frame->input;
    return PF_Err_NONE;
}

PF_Err checkinLayerPixels(PF_ProgPtr effect_ref, A_long) {
    return hostFor(effect_ref) != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err checkoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || h->frame == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *output = nullptr;
    if (PF_Err err = h->enter("checkout_output")) return err;
    if (h->command != PF_Cmd_SMART_RENDER) return PF_Err_BAD_CALLBACK_PARAM;
    *output = h->frame->output;
    return PF_Err_NONE;
}

}  // namespace

void fillPreRenderCallbacks(PF_PreRenderCallbacks& cb) {
    std::memset(&cb, 0, sizeof cb);
    cb.checkout_layer = checkoutLayer;
}

void fillSmartRenderCallbacks(PF_SmartRenderCallbacks& cb) {
    std::memset(&cb, 0, sizeof cb);
    cb.checkout_layer_pixels = checkoutLayerPixels;
    cb.checkin_layer_pixels = checkinLayerPixels;
    cb.checkout_output = checkoutOutput;
}

void Host::setIterateThreads(int threads) { impl_->options.iterateThreads = std::max(threads, 0); }

RenderedFrame Host::render(const PF_EffectWorld& source, const RenderOptions& options) {
    Impl& h = *impl_;
    const WorldRecord* src = h.recordOf(&source);
    if (src == nullptr) throw std::invalid_argument("the source is not a world of this host");
    if (options.depth != 8 && options.depth != 16 && options.depth != 32)
        throw std::invalid_argument("the render depth must be 8, 16 or 32");
    if (static_cast<int>(src->depth) != options.depth)
        throw std::invalid_argument("the source world's depth differs from the render depth");
    if (options.legacy && options.depth == 32)
        throw std::invalid_argument("the render command serves 8 and 16 bits only");
    if (options.downsampleX < 1 || options.downsampleY < 1) throw std::invalid_argument("bad downsampling factor");

    // The layer at the render's resolution: every n-th pixel from the top-left.
    const A_long nx = options.downsampleX, ny = options.downsampleY;
    const A_long w = (src->width + nx - 1) / nx, hgt = (src->height + ny - 1) / ny;
    PF_EffectWorld* input = const_cast<PF_EffectWorld*>(&source);
    if (nx != 1 || ny != 1) {
        input = makeHostWorld(w, hgt, options.depth);
        const std::size_t pix = bytesPerPixel(src->depth);
        const WorldRecord* in = h.recordOf(input);
        for (A_long y = 0; y < hgt; ++y) {
            for (A_long x = 0; x < w; ++x) {
                std::memcpy(in->block + std::size_t(y) * std::size_t(in->rowbytes) + std::size_t(x) * pix,
                            src->block + std::size_t(y * ny) * std::size_t(src->rowbytes) +
                                std::size_t(x * nx) * pix,
                            pix);
            }
        }
    }
    RenderedFrame result;
    result.output = makeHostWorld(w, hgt, options.depth);

    Impl::Frame frame;
    frame.input = input;
    frame.output = result.output;
    h.frame = &frame;
    h.layerWidth = w;
    h.layerHeight = hgt;
    h.downsampleX = A_u_long(nx);
    h.downsampleY = A_u_long(ny);
    struct Restore {
        Impl& h;
        ~Restore() {
            h.frame = nullptr;
            h.layerWidth = h.options.layerWidth;
            h.layerHeight = h.options.layerHeight;
            h.downsampleX = h.downsampleY = 1;
        }
    } restore{h};

    const PF_LRect whole{0, 0, w, hgt};
    if (options.legacy) {
        std::vector<PF_ParamDef> defs;
        for (const auto& p : h.params) defs.push_back(p->def);
        defs[0].param_type = PF_Param_LAYER;
        defs[0].u.ld = *input;
        std::vector<PF_ParamDef*> list;
        for (PF_ParamDef& d : defs) list.push_back(&d);
        result.output->extent_hint = whole;
        result.inputRequest = whole;
        result.resultRect = whole;
        result.err = send(PF_Cmd_RENDER, list.data(), result.output, nullptr);
    } else {
        PF_PreRenderInput preIn{};
        preIn.output_request.rect = whole;
        preIn.output_request.field = PF_Field_FRAME;
        preIn.output_request.channel_mask = PF_ChannelMask_ARGB;
        preIn.bitdepth = static_cast<short>(options.depth);
        PF_PreRenderOutput preOut{};
        PF_PreRenderCallbacks preCb;
        fillPreRenderCallbacks(preCb);
        PF_PreRenderExtra pre{&preIn, &preOut, &preCb};
        result.err = send(PF_Cmd_SMART_PRE_RENDER, nullptr, nullptr, &pre);
        result.resultRect = preOut.result_rect;
        if (!frame.checkouts.empty()) result.inputRequest = frame.checkouts.begin()->second;
        if (result.err == PF_Err_NONE) {
            result.output->extent_hint = intersect(preOut.result_rect, whole);
            PF_SmartRenderInput renderIn{};
            renderIn.output_request = preIn.output_request;
            renderIn.bitdepth = preIn.bitdepth;
            renderIn.pre_render_data = preOut.pre_render_data;
            PF_SmartRenderCallbacks renderCb;
            fillSmartRenderCallbacks(renderCb);
            PF_SmartRenderExtra smart{&renderIn, &renderCb};
            result.err = send(PF_Cmd_SMART_RENDER, nullptr, nullptr, &smart);
        }
        if (preOut.delete_pre_render_data_func != nullptr) preOut.delete_pre_render_data_func(preOut.pre_render_data);
    }

    checkWorld(result.output);
    if (input != &source) disposeHostWorld(input);
    if (result.err != PF_Err_NONE) {
        disposeHostWorld(result.output);
        result.output = nullptr;
    }
    return result;
}

}  // namespace hostsim
