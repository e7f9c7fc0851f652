// Edge refinement: the matte re-estimated inside the edge band the effect
// leaves (its partial alpha), from the colour difference to the screen.
//
// A pixel mixed from a foreground F and the screen K, C = α·F + (1 − α)·K,
// has its screen channel above the larger other channel by
//   C_s − max(C_o) ≈ α·(F_s − max(F_o)) + (1 − α)·(K_s − max(K_o)),
// so for a foreground with no excess of the screen's channel (white and grey
// fur, hair, skin: the subjects a screen is lit for) the screen's share is
// 1 − α = (C_s − max(C_o)) / (K_s − max(K_o)), a matte that follows every
// hair where a distance-based edge blur spreads one ramp. The band is where
// the key's alpha is below 1 and within 4 pixels of a pixel of alpha above 0:
// its partial edge and the fur just beyond it; the key's alpha stands where
// it is 1 (the subject) and on the screen away from the edge, so that a
// screen lit unevenly, off the screen colour given, gets no veil. In the
// band the colour difference replaces the alpha, its lowest 3% (the grain
// of a screen, a level of rounding) taken as screen: (1 − share − 0.03) /
// 0.97, clamped to 0..1. A screen with no excess of its channel (grey)
// leaves the image as it is. Cost: a few operations per pixel and a byte per
// pixel of memory for the band.
#pragma once

#include <array>

#include "common/pixel.h"
#include "sample_convert.h"
#include "screen_colors.h"

namespace dozkey::finish {

template <class P>
void refineEdges(doz::ImageView<P> image, const std::array<float, 3>& screen);

void refineEdges(const HostImage& image, const std::array<float, 3>& screen);

// The same with the screen's colour per pixel (a clean plate's), its
// screen channel `channel` (screenChannel() of the key colour); a pixel
// whose screen has no excess of that channel keeps its alpha.
template <class P>
void refineEdges(doz::ImageView<P> image, const ScreenColors& screens, int channel);
void refineEdges(const HostImage& image, const ScreenColors& screens, int channel);

}  // namespace dozkey::finish
