// Host adapters of the distance kernels: one template per method, chosen by computeDistance.
#include "host/distance_adapters.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "distance/euclidean_distance.h"
#include "distance/raster_distance.h"
#include "host/scratch.h"

namespace doz {
namespace {

// What every method needs from its arguments, checked once.
template <class P>
struct Job {
    ImageView<const P> boundary;
    ImageView<PixelF> distance;
    float stepX = 1.0f;
    float stepY = 1.0f;
    bool empty = false;
};

bool rowsHold(const PF_EffectWorld& world, std::size_t pixelBytes) {
    return static_cast<std::uint64_t>(std::llabs(world.rowbytes)) >=
           static_cast<std::uint64_t>(world.width) * pixelBytes;
}

// PF_Err_NONE with `job` filled (job.empty: nothing to do), or PF_Err_BAD_CALLBACK_PARAM for
// arguments no host would pass; see distance.h.
template <class P>
PF_Err prepare(const PF_InData* in_data, const PF_EffectWorld* boundaryWorld, PF_EffectWorld* distanceWorld,
               Job<P>& job) {
    if (in_data == nullptr || boundaryWorld == nullptr || distanceWorld == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_EffectWorld& b = *boundaryWorld;
    const PF_EffectWorld& d = *distanceWorld;
    if (b.width != d.width || b.height != d.height) return PF_Err_BAD_CALLBACK_PARAM;
    if (b.width <= 0 || b.height <= 0) {
        job.empty = true;
        return PF_Err_NONE;
    }
    if (b.data == nullptr || d.data == nullptr || !rowsHold(b, sizeof(P)) || !rowsHold(d, sizeof(PixelF)))
        return PF_Err_BAD_CALLBACK_PARAM;
    if (in_data->downsample_x.den == 0 || in_data->downsample_y.den == 0) return PF_Err_BAD_CALLBACK_PARAM;
    job.boundary = viewOf<const P>(b);
    job.distance = viewOf<PixelF>(d);
    job.stepX = static_cast<float>(in_data->downsample_x.den);
    job.stepY = static_cast<float>(in_data->downsample_y.den);
    return PF_Err_NONE;
}

template <class P>
PF_Err computeBoxDistance(const PF_InData* in_data, const PF_EffectWorld* boundaryWorld,
                          PF_EffectWorld* distanceWorld, float maxDistance) {
    Job<P> job;
    if (PF_Err err = prepare(in_data, boundaryWorld, distanceWorld, job)) return err;
    if (job.empty) return PF_Err_NONE;
    boxDistance<P>(job.boundary, job.distance, job.stepX, job.stepY, maxDistance);
    return PF_Err_NONE;
}

template <class P>
PF_Err computeApproximateDistance(const PF_InData* in_data, const PF_EffectWorld* boundaryWorld,
                                  PF_EffectWorld* distanceWorld, float maxDistance) {
    Job<P> job;
    if (PF_Err err = prepare(in_data, boundaryWorld, distanceWorld, job)) return err;
    if (job.empty) return PF_Err_NONE;
    approximateDistance<P>(job.boundary, job.distance, job.stepX, job.stepY, maxDistance);
    return PF_Err_NONE;
}

template <class P>
PF_Err computeEuclideanDistance(const PF_InData* in_data, const PF_EffectWorld* boundaryWorld,
                                PF_EffectWorld* distanceWorld, float /*maxDistance: nothing is capped*/) {
    Job<P> job;
    if (PF_Err err = prepare(in_data, boundaryWorld, distanceWorld, job)) return err;
    if (job.empty) return PF_Err_NONE;

    // All scratch is obtained before the kernel writes anything, so a buffer the host cannot
    // supply leaves distanceWorld as it was.
    const EuclideanScratchSize need = euclideanScratchSize(job.boundary.width, job.boundary.height);
    constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
    if (need.floats > kMaxCount || need.ints > kMaxCount) return PF_Err_OUT_OF_MEMORY;
    FloatBuffer floats(in_data);
    if (PF_Err err = floats.allocate(static_cast<std::int32_t>(need.floats))) return err;
    IntBuffer ints(in_data);
    if (PF_Err err = ints.allocate(static_cast<std::int32_t>(need.ints))) return err;

    euclideanDistance<P>(job.boundary, job.distance, job.stepX, job.stepY,
                         EuclideanScratch{floats.data, ints.data});

    // Given back in reverse order of acquisition. Released here rather than left to the
    // destructors so that a missing suite is reported; the destructors then try once more.
    ints.release();
    floats.release();
    return PF_Err_NONE;
}

}  // namespace

template <class P>
PF_Err computeDistance(std::int32_t type, const PF_InData* in_data, const PF_EffectWorld* boundaryWorld,
                       PF_EffectWorld* distanceWorld, float maxDistance) {
    switch (type) {
        case DISTANCE_BOX: return computeBoxDistance<P>(in_data, boundaryWorld, distanceWorld, maxDistance);
        case DISTANCE_APPROXIMATE:
            return computeApproximateDistance<P>(in_data, boundaryWorld, distanceWorld, maxDistance);
        case DISTANCE_EUCLIDEAN:
            return computeEuclideanDistance<P>(in_data, boundaryWorld, distanceWorld, maxDistance);
        default: return PF_Err_NONE;
    }
}

template PF_Err computeDistance<Pixel8>(std::int32_t, const PF_InData*, const PF_EffectWorld*,
                                        PF_EffectWorld*, float);
template PF_Err computeDistance<Pixel16>(std::int32_t, const PF_InData*, const PF_EffectWorld*,
                                         PF_EffectWorld*, float);
template PF_Err computeDistance<PixelF>(std::int32_t, const PF_InData*, const PF_EffectWorld*,
                                        PF_EffectWorld*, float);

}  // namespace doz
