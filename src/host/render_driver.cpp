// One pipeline for three depths: key pass through the host's iterate suite,
// then, when refinement is asked for, boundary, distance field and edge thin
// on a private matte, copy to the output, boundary and distance again and
// edge blur, then the final pass.
#include "host/render_driver.h"

#include <cstdint>

#include "host/distance_adapters.h"
#include "host/host_suites.h"
#include "host/key_callbacks.h"
#include "host/scratch.h"
#include "key/key_grid.h"
#include "key/key_pass.h"
#include "matte/boundary.h"
#include "matte/edge_blur.h"
#include "matte/edge_thin.h"
#include "matte/final_pass.h"

namespace doz {
namespace {

// The host-facing items that differ between depths.
template <class P>
struct DepthGlue;

template <>
struct DepthGlue<Pixel8> {
    using HostPixel = PF_Pixel;
    using IterateSuite = PF_Iterate8Suite1;
    static constexpr PF_IteratePixel8Func key = keyPixel8;
};
template <>
struct DepthGlue<Pixel16> {
    using HostPixel = PF_Pixel16;
    using IterateSuite = PF_Iterate16Suite1;
    static constexpr PF_IteratePixel16Func key = keyPixel16;
};
template <>
struct DepthGlue<PixelF> {
    using HostPixel = PF_PixelFloat;
    using IterateSuite = PF_IterateFloatSuite1;
    static constexpr PF_IteratePixelFloatFunc key = keyPixelFloat;
};

// The final pass as the host calls it: out.alpha <- in.alpha - out.alpha.
template <class P>
PF_Err finalCallback(void*, A_long, A_long, typename DepthGlue<P>::HostPixel* in,
                     typename DepthGlue<P>::HostPixel* out) {
    finalPixel<P>(*reinterpret_cast<const P*>(in), *reinterpret_cast<P*>(out));
    return PF_Err_NONE;
}

// Distances are capped at the largest edge amount the controls allow.
constexpr float kMaxDistance = 4000.0f;

// Marks the matte's boundary and computes the distance field of `type`.
template <class P>
PF_Err distanceToEdge(PF_InData* in_data, std::int32_t type, ScratchWorld& matte, ScratchWorld& boundary,
                      ScratchWorld& distance) {
    extractBoundary<P>(viewOf<const P>(matte.world), viewOf<P>(boundary.world));
    return computeDistance<P>(type, in_data, &boundary.world, &distance.world, kMaxDistance);
}

// Edge blur with its weights in a host handle; no memory, no blur.
template <class P>
PF_Err blurStage(PF_InData* in_data, const KeySettings& s, PF_EffectWorld* source, ScratchWorld& matte,
                 ScratchWorld& distance, PF_EffectWorld* output) {
    const std::int64_t count = std::int64_t{matte.world.width} * matte.world.height;
    if (count > INT32_MAX) return PF_Err_OUT_OF_MEMORY;  // more weights than one handle can count
    FloatBuffer weights(in_data);
    if (PF_Err err = weights.allocate(static_cast<std::int32_t>(count))) return err;
    blurEdge<P>(s.edgeBlurAmount, static_cast<BlurDirection>(s.edgeBlurDirection), viewOf<const P>(*source),
                viewOf<const P>(matte.world), viewOf<const PixelF>(distance.world), viewOf<P>(*output),
                weights.data);
    // Given back here, not by the destructor, so that a failure to reach the
    // host on the way is reported rather than swallowed.
    weights.release();
    return PF_Err_NONE;
}

// The key pass by the host's iterate into `destination`, with the decision
// grid in a host handle when the pass has a use for one and the host has the
// memory.
template <class P>
PF_Err keyStage(PF_InData* in_data, KeyPass& pass, const auto& run, PF_EffectWorld* destination) {
    IntBuffer grid(in_data);
    if (keyGridUseful(pass)) {
        static_assert(kKeyGridCells % 4 == 0, "the grid fills whole 4-byte elements");
        // The grid only speeds up the exact test: without memory for it (no
        // handle, or no handle suite) the pass runs the exact test alone.
        if (grid.tryAllocate(kKeyGridCells / 4) == PF_Err_NONE) {
            auto* cells = reinterpret_cast<std::uint8_t*>(grid.data);
            buildKeyGrid(pass, cells);
            pass.grid = cells;
        }
    }
    const PF_Err err = run(DepthGlue<P>::key, destination);
    pass.grid = nullptr;
    // Given back here, not by the destructor, so that a failure to reach the
    // host on the way is reported rather than swallowed.
    grid.release();
    return err;
}

template <class P>
PF_Err renderAt(PF_InData* in_data, PF_EffectWorld* source, PF_EffectWorld* output, KeySettings& s) {
    using Glue = DepthGlue<P>;
    KeyPass pass = prepareKeyPass(s);
    void* refcon = &pass;

    HostSuites suites(in_data);
    const auto& iterate = suites.get<typename Glue::IterateSuite>();
    const PF_Rect area = output->extent_hint;
    const A_long rows = area.bottom - area.top;
    auto runOver = [&](const PF_Rect& over, auto callback, PF_EffectWorld* destination) {
        return iterate.iterate(in_data, 0, rows, source, &over, refcon, callback, destination);
    };
    auto run = [&](auto callback, PF_EffectWorld* destination) {
        return runOver(area, callback, destination);
    };
    // Refinement reads the matte around the area to render: the whole input
    // (which pre-render widened by the reach of the refinement) is keyed.
    const PF_Rect wholeSource{0, 0, source->width, source->height};
    auto runWhole = [&](auto callback, PF_EffectWorld* destination) {
        return runOver(wholeSource, callback, destination);
    };

    PF_Err err = PF_Err_NONE;
    if (s.edgeThinAmount == 0 && s.edgeBlurAmount == 0.0f) {
        err = keyStage<P>(in_data, pass, run, output);
    } else {
        // Not cleared: the key pass writes every matte pixel, and the boundary
        // and distance passes every value they read back (a 1080p float
        // distance world alone is 33 MB to clear a frame).
        ScratchWorld matte(in_data), distance(in_data), boundary(in_data);
        constexpr int depth = PixelTraits<P>::kDepth;
        if (PF_Err e = matte.create(source->width, source->height, depth, false)) return e;
        if (PF_Err e = distance.create(source->width, source->height, 32, false)) return e;
        if (PF_Err e = boundary.create(source->width, source->height, depth, false)) return e;

        err = keyStage<P>(in_data, pass, runWhole, &matte.world);

        if (s.edgeThinAmount != 0 && err == PF_Err_NONE) {
            err = distanceToEdge<P>(in_data, s.edgeThinDistanceType, matte, boundary, distance);
            if (err == PF_Err_NONE) {
                const float amount = static_cast<float>(s.edgeThinAmount);
                if (amount > 0.0f)
                    growMatte<P>(viewOf<const P>(*source), viewOf<P>(matte.world),
                                 viewOf<const PixelF>(distance.world), amount);
                else
                    shrinkMatte<P>(viewOf<P>(matte.world), viewOf<const PixelF>(distance.world), -amount);
            }
        }

        // The matte reaches the output whatever happened; a failed copy is the
        // render's error unless an earlier one stands, and stops the blur.
        const PF_Err copyErr =
            in_data->utils->copy(in_data->effect_ref, &matte.world, output, nullptr, nullptr);
        if (err == PF_Err_NONE) err = copyErr;

        if (s.edgeBlurAmount != 0.0f && err == PF_Err_NONE) {
            err = distanceToEdge<P>(in_data, s.edgeBlurDistanceType, matte, boundary, distance);
            if (err == PF_Err_NONE) err = blurStage<P>(in_data, s, source, matte, distance, output);
        }
        distance.dispose();
        boundary.dispose();
        matte.dispose();
    }

    if (!s.colorKeep) {
        const PF_Err finalErr = run(finalCallback<P>, output);
        if (err == PF_Err_NONE) err = finalErr;
    }
    return err;
}

}  // namespace

PF_Err renderDriver(int depth, PF_InData* in_data, PF_EffectWorld* source, PF_EffectWorld* output,
                    KeySettings& settings) {
    switch (depth) {
        case 8: return renderAt<Pixel8>(in_data, source, output, settings);
        case 16: return renderAt<Pixel16>(in_data, source, output, settings);
        default: return renderAt<PixelF>(in_data, source, output, settings);
    }
}

PF_Err renderPlaced(int depth, PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output,
                    const PF_Rect& area, KeySettings& settings) {
    ScratchWorld stage(in_data);
    if (PF_Err err = stage.create(input->width, input->height, depth, true)) return err;
    stage.world.extent_hint = area;
    PF_Err err = renderDriver(depth, in_data, input, &stage.world, settings);
    if (err == PF_Err_NONE && area.left < area.right && area.top < area.bottom) {
        PF_Rect from = area;
        PF_Rect to = output->extent_hint;
        err = in_data->utils->copy(in_data->effect_ref, &stage.world, output, &from, &to);
    }
    stage.dispose();
    return err;
}

}  // namespace doz
