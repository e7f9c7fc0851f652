// The colour-parameter suite: a colour parameter's 8-bit value as floats in
// 0 to 1 (each channel divided by 255), or the floats it was given in
// (Host::setFloatColorValue()). A record that is not a colour
// parameter, or a null record or result, is refused with
// PF_Err_BAD_CALLBACK_PARAM; the record need not be one the host lent.
#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

PF_Err floatColor(PF_ProgPtr effect_ref, const PF_ParamDef* param, PF_PixelFloat* out) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr || param == nullptr || out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("PF_GetFloatingPointColorFromColorDef")) return err;
    if (param->param_type != PF_Param_COLOR) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Pixel& c = param->u.cd.value;
    // A colour given in floats: the parameter the record was checked out
    // of (by its id), while the record still holds that parameter's value.
    for (const auto& p : h->params) {
        if (p->index == 0 || p->def.uu.id != param->uu.id || !p->floatColor) continue;
        const PF_Pixel& v = p->def.u.cd.value;
        if (v.alpha == c.alpha && v.red == c.red && v.green == c.green && v.blue == c.blue) {
            *out = *p->floatColor;
            return PF_Err_NONE;
        }
    }
    out->alpha = float(c.alpha) / 255.0f;
    out->red = float(c.red) / 255.0f;
    out->green = float(c.green) / 255.0f;
    out->blue = float(c.blue) / 255.0f;
    return PF_Err_NONE;
}

PF_ColorParamSuite1 makeColorSuite() {
    PF_ColorParamSuite1 s{};
    s.PF_GetFloatingPointColorFromColorDef = served<floatColor>;
    return s;
}

const PF_ColorParamSuite1 kColorSuite = makeColorSuite();

const SuiteEntry kColorParamSuites[] = {
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &kColorSuite},
};

}  // namespace

std::span<const SuiteEntry> colorParamSuites() {
    return kColorParamSuites;
}

}  // namespace hostsim
