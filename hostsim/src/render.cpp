// Rendering a frame as the host does: smart pre-render and smart render, or
// the older render command with the parameter list, at a preview resolution,
// for the whole frame or a region of it (hostsim/host.h, RenderOptions).
//
// The input is checked out for exactly the rectangle pre-render asked for,
// clipped to the layer (the layer's own pixels when that is all of it at full
// resolution and top-down, else a copy of the part), and the output made for
// the rectangle pre-render returned (or for just the request); either may be
// handed over bottom-up. Recorded as violations and refused with
// PF_Err_BAD_CALLBACK_PARAM: checkout_layer outside smart pre-render;
// checkout_layer_pixels outside smart render, of an id pre-render did not
// check out, or of the same id twice; checkout_output twice or before any
// checkout_layer_pixels; a null out-pointer. Refused without a violation: a
// checkout of a layer other than the input (PF_Err_INVALID_INDEX), a
// negative or repeated checkout id, checkout_output outside smart render.
// Every world of the frame is checked for stray writes when it ends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
    PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) r = PF_LRect{0, 0, 0, 0};
    return r;
}

PF_Err checkoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* req, A_long, A_long, A_u_long, PF_CheckoutResult* result) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || h->frame == nullptr || req == nullptr || result == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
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

// Smart render hands out each checked-out input once, and the output after
// the inputs, as a host does; anything else is a breach.
PF_Err checkoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || h->frame == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (pixels == nullptr) {
        h->violation("checkout_layer_pixels with nowhere to put the world");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *pixels = nullptr;
    if (PF_Err err = h->enter("checkout_layer_pixels")) return err;
    Host::Impl::Frame& f = *h->frame;
    if (h->command != PF_Cmd_SMART_RENDER || f.inputs.count(checkout_id) == 0) {
        h->violation("checkout_layer_pixels of an id not checked out at pre-render");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (f.pixelsCheckedOut[checkout_id]) {
        h->violation("checkout_layer_pixels of id " + std::to_string(checkout_id) + " a second time");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    f.pixelsCheckedOut[checkout_id] = true;
    *pixels = f.inputs[checkout_id];
    return PF_Err_NONE;
}

PF_Err checkinLayerPixels(PF_ProgPtr effect_ref, A_long) {
    return hostFor(effect_ref) != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err checkoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || h->frame == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (output == nullptr) {
        h->violation("checkout_output with nowhere to put the world");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *output = nullptr;
    if (PF_Err err = h->enter("checkout_output")) return err;
    if (h->command != PF_Cmd_SMART_RENDER) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Impl::Frame& f = *h->frame;
    if (f.outputCheckedOut) {
        h->violation("checkout_output a second time");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (f.pixelsCheckedOut.empty()) {
        h->violation("checkout_output before any input was checked out");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    f.outputCheckedOut = true;
    *output = f.output;
    return PF_Err_NONE;
}

}  // namespace

void fillPreRenderCallbacks(PF_PreRenderCallbacks& cb) {
    std::memset(&cb, 0, sizeof cb);
    cb.checkout_layer = served<checkoutLayer>;
}

void fillSmartRenderCallbacks(PF_SmartRenderCallbacks& cb) {
    std::memset(&cb, 0, sizeof cb);
    cb.checkout_layer_pixels = served<checkoutLayerPixels>;
    cb.checkin_layer_pixels = served<checkinLayerPixels>;
    cb.checkout_output = served<checkoutOutput>;
}

namespace {

// Copies the part `rect` (inside the layer at the render's resolution) of
// the full-resolution `src` into `dst`, taking every nx-th, ny-th pixel from
// the layer's top-left.
void copyLayerPart(const WorldRecord& src, const WorldRecord& dst, const PF_LRect& rect, A_long nx,
                   A_long ny) {
    const std::size_t pix = bytesPerPixel(src.depth);
    for (A_long y = 0; y < dst.height; ++y) {
        const std::size_t sy = std::size_t(rect.top + y) * std::size_t(ny);
        if (nx == 1) {  // full resolution across: the row's pixels lie side by side
            std::memcpy(rowOf(dst, y), rowOf(src, A_long(sy)) + std::size_t(rect.left) * pix,
                        std::size_t(dst.width) * pix);
            continue;
        }
        for (A_long x = 0; x < dst.width; ++x) {
            const std::size_t sx = std::size_t(rect.left + x) * std::size_t(nx);
            std::memcpy(rowOf(dst, y) + std::size_t(x) * pix, rowOf(src, A_long(sy)) + sx * pix, pix);
        }
    }
}

PF_LRect shifted(const PF_LRect& r, A_long dx, A_long dy) {
    return PF_LRect{r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
}

}  // namespace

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
    if (options.downsampleX < 1 || options.downsampleY < 1)
        throw std::invalid_argument("bad downsampling factor");
    if (options.legacy && options.outputJustRequest)
        throw std::invalid_argument("the render command hands over whole-layer worlds");

    // The layer at the render's resolution: every n-th pixel from the top-left.
    const A_long nx = options.downsampleX, ny = options.downsampleY;
    const A_long w = (src->width + nx - 1) / nx, hgt = (src->height + ny - 1) / ny;
    const PF_LRect whole{0, 0, w, hgt};
    const PF_LRect request = options.region.value_or(whole);
    if (request.left < 0 || request.top < 0 || request.right > w || request.bottom > hgt ||
        request.left >= request.right || request.top >= request.bottom)
        throw std::invalid_argument(
            "the region must be a non-empty rectangle inside the layer at the render's resolution");

    RenderedFrame result;
    result.request = request;

    Impl::Frame frame;
    h.frame = &frame;
    h.layerWidth = w;
    h.layerHeight = hgt;
    h.downsampleX = A_u_long(nx);
    h.downsampleY = A_u_long(ny);
    std::vector<HostWorld> inputs;  // host worlds of this frame, given back at its end
    // Records of the layer's own pixels lent as an input (see makeInput).
    std::vector<std::unique_ptr<PF_EffectWorld>> lent;
    struct Restore {
        Impl& h;
        ~Restore() {
            h.frame = nullptr;
            h.layerWidth = h.options.layerWidth;
            h.layerHeight = h.options.layerHeight;
            h.downsampleX = h.downsampleY = 1;
        }
    } restore{h};

    // The input for `rect`, clipped to the layer, as a world of that size
    // whose origin says where it lies.
    // The whole layer at full resolution, top-down, is the layer's own
    // pixels, lent as a host lends its layer buffer, without a copy.
    auto makeInput = [&](const PF_LRect& rect) {
        const PF_LRect part = intersect(rect, whole);
        if (nx == 1 && ny == 1 && !options.bottomUp && part.left == 0 && part.top == 0 && part.right == w &&
            part.bottom == hgt) {
            lent.push_back(std::make_unique<PF_EffectWorld>(source));
            lent.back()->origin_x = lent.back()->origin_y = 0;
            return lent.back().get();
        }
        // Every pixel is copied from the layer at once: no fill first.
        HostWorld owned(*this, h.makeHostWorld(part.right - part.left, part.bottom - part.top,
                                               static_cast<Depth>(options.depth), true));
        PF_EffectWorld* world = owned.get();
        if (options.bottomUp) h.turnBottomUp(world);
        {
            const Impl::OwnWork work(h);
            copyLayerPart(*src, *h.recordOf(world), part, nx, ny);
        }
        world->origin_x = part.left;
        world->origin_y = part.top;
        inputs.push_back(std::move(owned));
        return world;
    };

    if (options.legacy) {
        // The older command: whole-layer worlds, the region in extent_hint.
        PF_EffectWorld* input = makeInput(whole);
        result.output = makeHostWorld(w, hgt, options.depth);
        if (options.bottomUp) h.turnBottomUp(result.output.get());
        result.output->extent_hint = request;
        frame.output = result.output.get();
        frame.progressRows = request.bottom - request.top;
        std::vector<PF_ParamDef> defs;
        for (const auto& p : h.params) defs.push_back(p->def);
        defs[0].param_type = PF_Param_LAYER;
        defs[0].u.ld = *input;
        std::vector<PF_ParamDef*> list;
        for (PF_ParamDef& d : defs) list.push_back(&d);
        result.inputRequest = whole;
        result.resultRect = whole;
        result.err = send(PF_Cmd_RENDER, list.data(), result.output.get(), nullptr);
    } else {
        PF_PreRenderInput preIn{};
        preIn.output_request.rect = request;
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
            for (const auto& [id, rect] : frame.checkouts) frame.inputs[id] = makeInput(rect);
            // The output covers what pre-render said it returns (or just the
            // request); the area to render is the request within it, in the
            // world's own pixels.
            const PF_LRect out = options.outputJustRequest ? request : intersect(preOut.result_rect, whole);
            result.output = makeHostWorld(out.right - out.left, out.bottom - out.top, options.depth);
            if (options.bottomUp) h.turnBottomUp(result.output.get());
            result.output->origin_x = out.left;
            result.output->origin_y = out.top;
            const PF_LRect area = intersect(request, out);
            result.output->extent_hint =
                area.left < area.right ? shifted(area, out.left, out.top) : PF_LRect{0, 0, 0, 0};
            frame.output = result.output.get();
            frame.progressRows = result.output->extent_hint.bottom - result.output->extent_hint.top;
            PF_SmartRenderInput renderIn{};
            renderIn.output_request = preIn.output_request;
            renderIn.bitdepth = preIn.bitdepth;
            renderIn.pre_render_data = preOut.pre_render_data;
            PF_SmartRenderCallbacks renderCb;
            fillSmartRenderCallbacks(renderCb);
            PF_SmartRenderExtra smart{&renderIn, &renderCb};
            result.err = send(PF_Cmd_SMART_RENDER, nullptr, nullptr, &smart);
        }
        if (preOut.delete_pre_render_data_func != nullptr)
            preOut.delete_pre_render_data_func(preOut.pre_render_data);
    }

    // No check of the worlds here: send() checked every live world after
    // each command, and a world whose record the module changed is reported
    // when it is disposed.
    if (result.err != PF_Err_NONE) result.output.reset();
    return result;
}

}  // namespace hostsim
