/*
 * Overwrites each pixel in place with an opaque black, grey or white chosen from its alpha, so the
 * colour and the matte are both lost and a stage that needs either must run before it.
 */
#include "status.h"

#include "working_float.h"

namespace dozkey::finish {

template <class P>
void statusView(doz::ImageView<P> image) {
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            P& p = row[x];
            // Read before the writes below replace it; 0.001 and 0.999 both end up as 0.5.
            const float alpha = channelIn<P>(p.alpha);
            // NaN counts as partial: it is no decision either way.
            const float shown = alpha <= 0 ? 0.0f : alpha >= 1 ? 1.0f : 0.5f;
            p.red = p.green = p.blue = channelOut<P>(shown);
            p.alpha = channelOut<P>(1.0f);
        }
    }
}

template void statusView(doz::ImageView<doz::Pixel8>);
template void statusView(doz::ImageView<doz::Pixel16>);
template void statusView(doz::ImageView<doz::PixelF>);

void statusView(const HostImage& image) {
    withView(image, [&](auto view) { statusView(view); });
}

}  // namespace dozkey::finish
