#include "matte/edge_thin.h"

#include <cstring>

namespace doz {

template <class P>
void growMatte(ImageView<const P> source, ImageView<P> matte, ImageView<const PixelF> distance,
               float amount) noexcept {
    for (std::int32_t y = 0; y < matte.height; ++y) {
        for (std::int32_t x = 0; x < matte.width; ++x) {
            P* m = matte.pixelAt(x, y);
            if (!PixelTraits<P>::isZero(m->alpha)) continue;
            const PixelF* d = distance.pixelAt(x, y);
            if (d == nullptr || !(d->alpha <= amount)) continue;
            const P* s = source.pixelAt(x, y);
            // memcpy, not assignment: the float copy must keep every bit, signalling NaNs too.
            if (s != nullptr) std::memcpy(m, s, sizeof(P));
        }
    }
}

template <class P>
void shrinkMatte(ImageView<P> matte, ImageView<const PixelF> distance, float amount) noexcept {
    for (std::int32_t y = 0; y < matte.height; ++y) {
        for (std::int32_t x = 0; x < matte.width; ++x) {
            P* m = matte.pixelAt(x, y);
            if (PixelTraits<P>::isZero(m->alpha)) continue;
            const PixelF* d = distance.pixelAt(x, y);
            if (d != nullptr && d->alpha < amount) m->alpha = typename PixelTraits<P>::Channel{0};
        }
    }
}

template void growMatte(ImageView<const Pixel8>, ImageView<Pixel8>, ImageView<const PixelF>, float) noexcept;
template void growMatte(ImageView<const Pixel16>, ImageView<Pixel16>, ImageView<const PixelF>,
                        float) noexcept;
template void growMatte(ImageView<const PixelF>, ImageView<PixelF>, ImageView<const PixelF>, float) noexcept;
template void shrinkMatte(ImageView<Pixel8>, ImageView<const PixelF>, float) noexcept;
template void shrinkMatte(ImageView<Pixel16>, ImageView<const PixelF>, float) noexcept;
template void shrinkMatte(ImageView<PixelF>, ImageView<const PixelF>, float) noexcept;

}  // namespace doz
