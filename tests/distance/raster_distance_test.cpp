// Box and approximate distance fields: worked examples, the brute-force nearest seed for equal
// steps, and the passes as written (step by step on a plain plane) for unequal steps.
#include "distance/raster_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "distance_reference.h"
#include "support/seed_pattern.h"
#include "support/test_image.h"

namespace doz::test {
namespace {

enum class Method { Box, Approximate };

std::string methodName(Method m) {
    return m == Method::Box ? "box" : "approximate";
}

template <class P>
std::vector<float> runRaster(Method method, const SeedPattern& pattern, float sx, float sy, float cap,
                             std::int32_t pad = 3) {
    const TestImage<P> boundary = boundaryImage<P>(pattern, pad);
    TestImage<PixelF> distance = distanceImage(pattern.width, pattern.height, (pad + 1) % 3);
    if (method == Method::Box) {
        boxDistance<P>(boundary.cview(), distance.view(), sx, sy, cap);
    } else {
        approximateDistance<P>(boundary.cview(), distance.view(), sx, sy, cap);
    }
    return distancePlane(distance);
}

struct Worked {
    const char* what;
    Method method;
    std::int32_t width, height;
    std::vector<std::pair<std::int32_t, std::int32_t>> seeds;
    float sx, sy, cap;
    std::vector<float> expected;  // rows top to bottom
};

SeedPattern patternOf(const Worked& w) {
    SeedPattern p(w.width, w.height);
    for (auto [i, j] : w.seeds) p.set(i, j);
    return p;
}

const std::vector<Worked>& workedCases() {
    using M = Method;
    // clang-format off
    static const std::vector<Worked> cases = {
        {"centre seed", M::Box, 5, 3, {{2, 1}}, 1, 1, 4000,
         {2, 1, 1, 1, 2, /**/ 2, 1, 0, 1, 2, /**/ 2, 1, 1, 1, 2}},
        {"centre seed, wide steps", M::Box, 5, 3, {{2, 1}}, 2, 1, 4000,
         {2, 1, 1, 1, 3, /**/ 2, 1, 0, 2, 2, /**/ 3, 1, 1, 1, 3}},
        {"centre seed, tall steps", M::Box, 5, 3, {{2, 1}}, 1, 2, 4000,
         {3, 2, 2, 2, 3, /**/ 3, 2, 0, 1, 2, /**/ 3, 2, 2, 2, 3}},
        {"centre seed", M::Approximate, 5, 3, {{2, 1}}, 1, 1, 4000,
         {3, 2, 1, 2, 3, /**/ 2, 1, 0, 1, 2, /**/ 3, 2, 1, 2, 3}},
        {"centre seed, wide steps", M::Approximate, 5, 3, {{2, 1}}, 2, 1, 4000,
         {3, 2, 1, 3, 5, /**/ 2, 1, 0, 2, 4, /**/ 5, 3, 1, 3, 5}},
        {"centre seed, tall steps", M::Approximate, 5, 3, {{2, 1}}, 1, 2, 4000,
         {4, 3, 2, 3, 4, /**/ 3, 2, 0, 1, 2, /**/ 4, 3, 2, 3, 4}},
        {"no seed", M::Box, 3, 2, {}, 1, 1, 4000, {3999, 4000, 4000, /**/ 4000, 4000, 4000}},
        {"no seed", M::Approximate, 3, 2, {}, 1, 1, 4000, {3999, 4000, 4000, /**/ 4000, 4000, 4000}},
        {"single row, capped", M::Box, 7, 1, {{0, 0}}, 1, 1, 4, {0, 1, 2, 3, 4, 4, 4}},
        {"single row, capped", M::Approximate, 7, 1, {{0, 0}}, 1, 1, 4, {0, 1, 2, 3, 4, 4, 4}},
        {"corner seed, capped", M::Approximate, 7, 3, {{6, 2}}, 1, 1, 4,
         {3, 4, 4, 4, 4, 3, 2, /**/ 4, 4, 4, 4, 3, 2, 1, /**/ 4, 4, 4, 3, 2, 1, 0}},
        // One pixel wide: stepY per row, capped; the top pixel, out of reach, holds C - 1.
        {"single column", M::Box, 1, 6, {{0, 3}}, 5, 2, 5, {4, 4, 2, 0, 2, 4}},
        {"single column", M::Approximate, 1, 6, {{0, 3}}, 5, 2, 5, {4, 4, 2, 0, 2, 4}},
        {"all seeds", M::Box, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, 2, 3, 10,
         {0, 0, 0, /**/ 0, 0, 0}},
        {"all seeds", M::Approximate, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 2, 3, 10, {0, 0, 0, 0}},
        {"1x1 without seed", M::Box, 1, 1, {}, 1, 1, 4000, {3999}},
        {"1x1 seed", M::Approximate, 1, 1, {{0, 0}}, 1, 1, 4000, {0}},
    };
    // clang-format on
    return cases;
}

TEST(RasterDistance, WorkedExamplesAtEveryDepth) {
    for (const Worked& w : workedCases()) {
        forEachDepth([&](auto pixel) {
            using P = decltype(pixel);
            const auto got = runRaster<P>(w.method, patternOf(w), w.sx, w.sy, w.cap);
            EXPECT_TRUE(samePlanes(got, w.expected, w.width))
                << methodName(w.method) << " " << w.what << " at " << depthName<P>();
        });
    }
}

// The seed patterns of the randomized sweeps: odd sizes and strips, no seed, all seeds, random
// densities and the inner boundaries of random discs.
std::vector<SeedPattern> sweepPatterns() {
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {
        {1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {31, 17}, {17, 31}, {64, 3}, {3, 64}, {45, 45}};
    std::vector<SeedPattern> patterns;
    std::uint32_t rng = 1;
    for (auto [w, h] : sizes) {
        patterns.push_back(SeedPattern(w, h, false));
        patterns.push_back(SeedPattern(w, h, true));
        for (double density : {0.003, 0.05, 0.4}) patterns.push_back(randomSeeds(w, h, density, rng++));
        patterns.push_back(blobSeeds(w, h, 3, rng++));
    }
    return patterns;
}

// Equal steps: min(C, step * distance to the nearest seed) under the method's metric, with the
// (0, 0) rule. Every value is an integer multiple of the step or the cap, so float sums are exact.
TEST(RasterDistance, EqualStepsMatchBruteForceNearestSeed) {
    const auto patterns = sweepPatterns();
    for (std::size_t n = 0; n < patterns.size(); ++n) {
        const SeedPattern& p = patterns[n];
        const NearestSeed nearest = nearestSeedByMetric(p);
        for (Method method : {Method::Box, Method::Approximate}) {
            const auto& d = method == Method::Box ? nearest.chessboard : nearest.cityBlock;
            for (float step : {1.0f, 2.0f, 3.0f}) {
                for (float cap : {4000.0f, 7.0f, 2.5f}) {
                    const auto want = rasterOracle(p, d, step, cap);
                    forEachDepth([&](auto pixel) {
                        using P = decltype(pixel);
                        const auto got =
                            runRaster<P>(method, p, step, step, cap, static_cast<std::int32_t>(n % 3));
                        ASSERT_TRUE(samePlanes(got, want, p.width))
                            << methodName(method) << " pattern " << n << " " << p.name() << " step " << step
                            << " cap " << cap << " at " << depthName<P>();
                    });
                }
            }
        }
    }
}

// Unequal steps are no symmetric metric: the passes as written, step by step, are the reference.
TEST(RasterDistance, UnequalStepsMatchThePassesAsWritten) {
    const auto patterns = sweepPatterns();
    const std::vector<std::pair<float, float>> steps = {{2, 1}, {1, 3}, {3, 2}, {1, 4}};
    for (std::size_t n = 0; n < patterns.size(); ++n) {
        const SeedPattern& p = patterns[n];
        for (Method method : {Method::Box, Method::Approximate}) {
            for (auto [sx, sy] : steps) {
                for (float cap : {4000.0f, 5.0f}) {
                    const auto want = rasterAsWritten(p, method == Method::Box, sx, sy, cap);
                    forEachDepth([&](auto pixel) {
                        using P = decltype(pixel);
                        const auto got =
                            runRaster<P>(method, p, sx, sy, cap, static_cast<std::int32_t>(n % 3));
                        ASSERT_TRUE(samePlanes(got, want, p.width))
                            << methodName(method) << " pattern " << n << " " << p.name() << " steps " << sx
                            << "," << sy << " cap " << cap << " at " << depthName<P>();
                    });
                }
            }
        }
    }
}

// Rows longer than the kernel's backward block (and not a multiple of it), so that the carried
// candidate and the right neighbour cross block borders; checked against the passes as written.
TEST(RasterDistance, LongRowsAcrossBlocks) {
    std::uint32_t rng = 99;
    for (auto [w, h] : {std::pair{300, 4}, std::pair{257, 9}, std::pair{1000, 2}}) {
        for (const SeedPattern& p : {randomSeeds(w, h, 0.004, rng++), blobSeeds(w, h, 2, rng++)}) {
            for (Method method : {Method::Box, Method::Approximate}) {
                const auto want = rasterAsWritten(p, method == Method::Box, 2.0f, 1.0f, 4000.0f);
                EXPECT_TRUE(samePlanes(runRaster<Pixel8>(method, p, 2.0f, 1.0f, 4000.0f), want, w))
                    << methodName(method) << " " << p.name();
            }
        }
    }
}

// An image without pixels: nothing is written, not even padding.
TEST(RasterDistance, EmptyImageWritesNothing) {
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
        const TestImage<Pixel8> boundary = boundaryImage<Pixel8>(SeedPattern(w, h), 2);
        TestImage<PixelF> distance = distanceImage(w, h, 2);
        const TestImage<PixelF> before = distance;
        boxDistance<Pixel8>(boundary.cview(), distance.view(), 1, 1, 4000);
        approximateDistance<Pixel8>(boundary.cview(), distance.view(), 1, 1, 4000);
        EXPECT_TRUE(distance.identical(before)) << w << "x" << h;
    }
}

}  // namespace
}  // namespace doz::test
