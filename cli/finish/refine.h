// Edge refinement: the matte re-estimated inside the edge band the effect
// leaves (its partial alpha), from the colour difference to the screen.
//
// A pixel mixed from a foreground F and the screen K, C = α·F + (1 − α)·K,
// has its screen channel above the larger other channel by
//   C_s − max(C_o) ≈ α·(F_s − max(F_o)) + (1 − α)·(K_s − max(K_o)),
// so for a foreground with no excess of the screen's channel (white and grey
// fur, hair, skin: the subjects a screen is lit for) the screen's share is
// 1 − α = (C_s − max(C_o)) / (K_s − max(K_o)), a matte that follows every
// hair where a distance-based edge blur spreads one ramp. The effect's own
// alpha stands where it is 0 or 1 (its decision of what is subject and what
// is screen); in between the colour difference replaces it, clamped to
// 0..1. A screen with no excess of its channel (grey) leaves the image as it
// is. Cost: a few operations per pixel, no memory.
#pragma once

#include <array>

#include "common/pixel.h"
#include "sample_convert.h"

namespace dozkey::finish {

template <class P>
void refineEdges(doz::ImageView<P> image, const std::array<float, 3>& screen);

void refineEdges(const HostImage& image, const std::array<float, 3>& screen);

}  // namespace dozkey::finish
