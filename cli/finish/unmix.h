// The foreground colour by screen subtraction: an edge pixel of a key is a
// mix of the foreground and the screen behind it, C = α·F + (1 − α)·K, so the
// foreground that the matte lets through is what remains once the screen's
// share is taken out: premultiplied, α·F = C − (1 − α)·K.
//
// The premultiplied result is clamped to what alpha allows, 0 to α (to α
// times the colour where a float colour lies above 1), so that noise and a
// screen colour a little off never give negative or glowing edges. Written
// back straight (divided by α), as the host image holds colour; a pixel of
// alpha 0 has no foreground and gets colour 0. A pixel of alpha 1 keeps its
// colour. Cost: a few operations per pixel, no memory.
#pragma once

#include <array>

#include "common/pixel.h"
#include "sample_convert.h"
#include "screen_colors.h"

namespace dozkey::finish {

// `screen`: red, green, blue of the screen, 1 being full.
template <class P>
void unmixScreen(doz::ImageView<P> image, const std::array<float, 3>& screen);

void unmixScreen(const HostImage& image, const std::array<float, 3>& screen);

// The same with the screen's colour per pixel (a clean plate's).
template <class P>
void unmixScreen(doz::ImageView<P> image, const ScreenColors& screens);
void unmixScreen(const HostImage& image, const ScreenColors& screens);

}  // namespace dozkey::finish
