// The key pass as the host's iterate suites call it: one callback per depth,
// with the render's prepared KeyPass as reference constant.
#pragma once

#include "host/host_api.h"

namespace doz {

// Each keys `in` into `out` with the KeyPass that `refcon` points at; they
// read nothing else, so the host may call them on several threads at once.
// Always PF_Err_NONE.
PF_Err keyPixel8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err keyPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err keyPixelFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

}  // namespace doz
