/*
 * Takes the screen's share out of partly transparent pixels, in place, leaving alpha as it was.
 * The single-colour form wraps its colour in a ScreenColors without per-pixel values, so both
 * forms run the same loop.
 */
#include "unmix.h"

#include <algorithm>

#include "working_float.h"

namespace dozkey::finish {

template <class P>
void unmixScreen(doz::ImageView<P> image, const std::array<float, 3>& screen) {
    ScreenColors uniform;
    uniform.uniform = screen;
    unmixScreen(image, uniform);
}

template <class P>
void unmixScreen(doz::ImageView<P> image, const ScreenColors& screens) {
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            P& p = row[x];
            const float alpha = channelIn<P>(p.alpha);
            // The negated test also catches a NaN alpha, which would otherwise get through to the
            // division by alpha below.
            if (!(alpha > 0)) {
                p.red = p.green = p.blue = channelOut<P>(0.0f);
                continue;
            }
            if (alpha >= 1) continue;  // nothing of the screen shows through
            const float* screen = screens.at(x, y);
            typename doz::PixelTraits<P>::Channel* const channels[3] = {&p.red, &p.green, &p.blue};
            for (int c = 0; c < 3; ++c) {
                const float color = channelIn<P>(*channels[c]);
                // With alpha 0.5, colour 0.6 and screen 0.8 this leaves 0.6 − 0.4 = 0.2, stored as
                // 0.2 / 0.5 = 0.4; a colour of 0.3 gives −0.1, which the clamp raises to 0.
                const float premultiplied = color - (1 - alpha) * screen[c];
                // Keeps the quotient at or below 1, or at or below the colour itself where that is
                // brighter: a float colour of 2 may stay 2.
                const float most = alpha * std::max(1.0f, color);
                *channels[c] = channelOut<P>(std::clamp(premultiplied, 0.0f, most) / alpha);
            }
        }
    }
}

template void unmixScreen(doz::ImageView<doz::Pixel8>, const std::array<float, 3>&);
template void unmixScreen(doz::ImageView<doz::Pixel16>, const std::array<float, 3>&);
template void unmixScreen(doz::ImageView<doz::PixelF>, const std::array<float, 3>&);
template void unmixScreen(doz::ImageView<doz::Pixel8>, const ScreenColors&);
template void unmixScreen(doz::ImageView<doz::Pixel16>, const ScreenColors&);
template void unmixScreen(doz::ImageView<doz::PixelF>, const ScreenColors&);

void unmixScreen(const HostImage& image, const std::array<float, 3>& screen) {
    withView(image, [&](auto view) { unmixScreen(view, screen); });
}

void unmixScreen(const HostImage& image, const ScreenColors& screens) {
    withView(image, [&](auto view) { unmixScreen(view, screens); });
}

}  // namespace dozkey::finish
