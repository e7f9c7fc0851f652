#include "matte/edge_thin.h"

#include <algorithm>
#include <cstring>

namespace doz {

// Both scans run over the rectangle that all images involved share: outside it a position lacks a
// distance (or a source pixel), and the rules leave such a pixel alone. Within it every row is
// reached once through plain row pointers.

template <class P>
void growMatte(ImageView<const P> source, ImageView<P> matte, ImageView<const PixelF> distance,
               float amount) noexcept {
    const std::int32_t width = std::min({matte.width, distance.width, source.width});
    const std::int32_t height = std::min({matte.height, distance.height, source.height});
    for (std::int32_t y = 0; y < height; ++y) {
        P* m = matte.row(y);
        const PixelF* d = distance.row(y);
        const P* s = source.row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            // memcpy, not assignment: the float copy must keep every bit, signalling NaNs too.
            if (PixelTraits<P>::isZero(m[x].alpha) && d[x].alpha <= amount)
                std::memcpy(&m[x], &s[x], sizeof(P));
        }
    }
}

template <class P>
void shrinkMatte(ImageView<P> matte, ImageView<const PixelF> distance, float amount) noexcept {
    const std::int32_t width = std::min(matte.width, distance.width);
    const std::int32_t height = std::min(matte.height, distance.height);
    for (std::int32_t y = 0; y < height; ++y) {
        P* m = matte.row(y);
        const PixelF* d = distance.row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            if (!PixelTraits<P>::isZero(m[x].alpha) && d[x].alpha < amount)
                m[x].alpha = typename PixelTraits<P>::Channel{0};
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
