/*
 * Adapts the host's per-pixel callbacks to keyPixel: each exported function only picks the pixel
 * type for one shared template, which drops the coordinates.
 */
#include "host/key_callbacks.h"

#include "host/pixel_layout.h"
#include "key/key_pass.h"

namespace doz {
namespace {

template <class P, class HostPixel>
PF_Err keyCallback(void* refcon, HostPixel* in, HostPixel* out) {
    const KeyPass& pass = *static_cast<const KeyPass*>(refcon);
    // The casts require P to match the host pixel's size and channel order exactly.
    keyPixel<P>(pass, *reinterpret_cast<const P*>(in), *reinterpret_cast<P*>(out));
    return PF_Err_NONE;
}

}  // namespace

PF_Err keyPixel8(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out) {
    return keyCallback<Pixel8>(refcon, in, out);
}
PF_Err keyPixel16(void* refcon, A_long, A_long, PF_Pixel16* in, PF_Pixel16* out) {
    return keyCallback<Pixel16>(refcon, in, out);
}
PF_Err keyPixelFloat(void* refcon, A_long, A_long, PF_PixelFloat* in, PF_PixelFloat* out) {
    return keyCallback<PixelF>(refcon, in, out);
}

}  // namespace doz
