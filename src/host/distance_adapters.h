// Distance fields of host images: the three methods the "Distance Type" popup offers, as the
// render driver calls them with its scratch worlds. Host worlds become image views, the downsample
// denominators become the pixel steps, and the Euclidean method's scratch memory comes from host
// handles.
//
// Contract shared by the three methods (kernels in raster_distance.h and euclidean_distance.h):
//   in_data        the render call's PF_InData. Only downsample_x.den and downsample_y.den are
//                  read (stepX, stepY: one pixel step spans that many full-resolution pixels, so
//                  distances are in full-resolution pixels at every preview resolution); the
//                  numerators are not read. The Euclidean method also borrows its scratch arrays
//                  from the host's handle suite through it.
//   boundaryWorld  W x H pixels at the render depth P (Pixel8, Pixel16 or PixelF); a pixel is a
//                  seed when its alpha is zero (for float: == 0.0, so -0.0 too). Only read.
//   distanceWorld  a float world of the same W x H. Every pixel gets, in all four channels, the
//                  distance to the nearest seed; earlier contents do not matter.
//   maxDistance    the cap of the box and approximate methods (the driver passes 4000); the
//                  Euclidean method ignores it.
// Results:
//   PF_Err_NONE             done; also at once, with no host call and nothing written, for an
//                           image without pixels (width or height 0).
//   PF_Err_OUT_OF_MEMORY    Euclidean only: the host could not supply a scratch buffer. What was
//                           obtained is given back and distanceWorld is not written.
//   PF_Err_BAD_CALLBACK_PARAM  a null in_data or world, worlds of different sizes, a world with
//                           pixels but no pixel memory, rows narrower than their pixels, or a
//                           downsample denominator of 0. Nothing written.
// A missing handle suite (Euclidean) raises HostError(PF_Err_BAD_CALLBACK_PARAM); the buffers
// obtained so far are given back as it passes, and distanceWorld is then not to be used.
// Cost: linear in W * H. The box and approximate methods need no memory beside distanceWorld;
// the Euclidean one borrows euclideanScratchSize(W, H) floats and ints from host handles.
#pragma once

#include <cstdint>

#include "common/pixel.h"
#include "distance/distance_type.h"
#include "host/host_api.h"

namespace doz {

// The method that `type` names (DistanceType): chessboard distance by two raster passes
// (raster_distance.h) or city-block distance likewise, both capped at maxDistance, or the exact
// Euclidean distance by the separable transform (euclidean_distance.h), uncapped, with its
// scratch memory from host handles (one FloatBuffer, one IntBuffer, released in reverse order).
// Any other value calls no method, writes nothing and returns PF_Err_NONE.
template <class P>
PF_Err computeDistance(std::int32_t type, const PF_InData* in_data, const PF_EffectWorld* boundaryWorld,
                       PF_EffectWorld* distanceWorld, float maxDistance);

extern template PF_Err computeDistance<Pixel8>(std::int32_t, const PF_InData*, const PF_EffectWorld*,
                                               PF_EffectWorld*, float);
extern template PF_Err computeDistance<Pixel16>(std::int32_t, const PF_InData*, const PF_EffectWorld*,
                                                PF_EffectWorld*, float);
extern template PF_Err computeDistance<PixelF>(std::int32_t, const PF_InData*, const PF_EffectWorld*,
                                               PF_EffectWorld*, float);

}  // namespace doz
