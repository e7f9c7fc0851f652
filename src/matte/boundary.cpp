#include "matte/boundary.h"

namespace doz {

namespace {

// True when an in-image neighbour of (x, y) is transparent. The neighbours are visited column
// by column (dx = -1, 0, 1, and dy = -1, 0, 1 within each), and the search stops at the first hit.
template <class P>
bool hasTransparentNeighbour(ImageView<const P> matte, std::int32_t x, std::int32_t y) noexcept {
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            if (dx == 0 && dy == 0) continue;
            const P* n = matte.pixelAt(x + dx, y + dy);
            if (n != nullptr && PixelTraits<P>::isZero(n->alpha)) return true;
        }
    }
    return false;
}

}  // namespace

template <class P>
void extractBoundary(ImageView<const P> matte, ImageView<P> boundary) noexcept {
    using Traits = PixelTraits<P>;
    for (std::int32_t y = 0; y < matte.height; ++y) {
        for (std::int32_t x = 0; x < matte.width; ++x) {
            P* b = boundary.pixelAt(x, y);
            if (b == nullptr) continue;
            const bool opaque = !Traits::isZero(matte.pixelAt(x, y)->alpha);
            b->alpha =
                opaque && hasTransparentNeighbour(matte, x, y) ? typename Traits::Channel{0} : Traits::kFull;
        }
    }
}

template void extractBoundary<Pixel8>(ImageView<const Pixel8>, ImageView<Pixel8>) noexcept;
template void extractBoundary<Pixel16>(ImageView<const Pixel16>, ImageView<Pixel16>) noexcept;
template void extractBoundary<PixelF>(ImageView<const PixelF>, ImageView<PixelF>) noexcept;

}  // namespace doz
