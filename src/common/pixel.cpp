// Compile-time checks of the pixel layouts that every kernel relies on.
#include "common/pixel.h"

namespace doz {
static_assert(sizeof(Pixel8) == 4 && alignof(Pixel8) == 1);
static_assert(sizeof(Pixel16) == 8 && alignof(Pixel16) == 2);
static_assert(sizeof(PixelF) == 16 && alignof(PixelF) == 4);
static_assert(PixelTraits<Pixel8>::kFull == 255 && PixelTraits<Pixel16>::kFull == 32768);
}  // namespace doz
