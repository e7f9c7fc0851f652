/*
 * Adapts the host's per-pixel callbacks at three depths to keyPixel. Each entry point forwards to
 * keyCallback, which reads the pass through refcon, so refcon must point to a prepared KeyPass
 * that outlives the calls.
 */
#include "key/key_callbacks.h"

#include <cstddef>

#include "key/key_pass.h"

namespace doz {
namespace {

// keyCallback reinterprets host pixels as these types, so a layout mismatch must stop the build
// rather than mix up channels.
static_assert(sizeof(Pixel8) == sizeof(PF_Pixel) && offsetof(PF_Pixel, blue) == offsetof(Pixel8, blue));
static_assert(sizeof(Pixel16) == sizeof(PF_Pixel16) && offsetof(PF_Pixel16, blue) == offsetof(Pixel16, blue));
static_assert(sizeof(PixelF) == sizeof(PF_PixelFloat) && offsetof(PF_PixelFloat, blue) == offsetof(PixelF, blue));

template <class P, class HostPixel>
PF_Err keyCallback(void* refcon, HostPixel* in, HostPixel* out) {
    const KeyPass& pass = *static_cast<const KeyPass*>(refcon);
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
