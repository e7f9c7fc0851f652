// Euclidean distance field: worked examples, the one-dimensional transform against brute force
// and against its steps as written, the whole method against the brute-force nearest seed, and
// against the method as written on both sides of the column-scan condition.
//
// Where float rounding could in principle make the transform differ from the true nearest seed:
// the crossing x of two parabolas is a rounded quotient, so a pop decision or a sample's
// parabola can flip when two crossings (or a crossing and a sample) are closer than the rounding
// error, and q^2 * s * s and the sums with f round once they pass 2^24. The flipped parabola then
// differs from the right one by less than one unit at that sample; with every term an exact
// integer (squared distances below 2^24) both values are the same integer. The sweeps below show
// exact agreement with brute force for the sizes they cover; beyond 2^24 the reference is the
// method as written.
#include "distance/euclidean_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "distance_reference.h"
#include "support/random.h"
#include "support/seed_pattern.h"
#include "support/test_image.h"

namespace doz::test {
namespace {

// Scratch as the host adapter provides it: uninitialised host memory, here filled with NaN and
// garbage so that a kernel reading before writing shows.
struct Scratch {
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
    explicit Scratch(std::int32_t w, std::int32_t h) {
        const EuclideanScratchSize size = euclideanScratchSize(w, h);
        floats.assign(static_cast<std::size_t>(size.floats), std::numeric_limits<float>::quiet_NaN());
        ints.assign(static_cast<std::size_t>(size.ints), -7777777);
    }
    EuclideanScratch get() { return {floats.data(), ints.data()}; }
};

template <class P>
std::vector<float> runEuclidean(const SeedPattern& pattern, float sx, float sy, std::int32_t pad = 3) {
    const TestImage<P> boundary = boundaryImage<P>(pattern, pad);
    TestImage<PixelF> distance = distanceImage(pattern.width, pattern.height, (pad + 1) % 3);
    Scratch scratch(pattern.width, pattern.height);
    euclideanDistance<P>(boundary.cview(), distance.view(), sx, sy, scratch.get());
    return distancePlane(distance);
}

TEST(EuclideanDistance, WorkedExamplesAtEveryDepth) {
    const float r2 = std::sqrt(2.0f), r5 = std::sqrt(5.0f), r17 = std::sqrt(17.0f);
    struct Case {
        std::int32_t width, height;
        std::vector<std::pair<std::int32_t, std::int32_t>> seeds;
        float sx, sy;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {5, 3, {{2, 1}}, 1, 1, {r5, r2, 1, r2, r5, /**/ 2, 1, 0, 1, 2, /**/ r5, r2, 1, r2, r5}},
        {5, 3, {{2, 1}}, 2, 1, {r17, r5, 1, r5, r17, /**/ 4, 2, 0, 2, 4, /**/ r17, r5, 1, r5, r17}},
        {3, 5, {{1, 2}}, 1, 2, {r17, 4, r17, /**/ r5, 2, r5, /**/ 1, 0, 1, /**/ r5, 2, r5, /**/ r17, 4, r17}},
        {4, 3, {}, 1, 1, std::vector<float>(12, 1e10f)},  // no seed: sqrtf(FAR_VALUE), whatever the cap
        {3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, 3, 2, std::vector<float>(6, 0.0f)},
        {1, 1, {}, 1, 1, {1e10f}},
        {1, 1, {{0, 0}}, 1, 1, {0}},
        {1, 5, {{0, 1}}, 7, 3, {3, 0, 3, 6, 9}},
        {6, 1, {{4, 0}}, 2, 9, {8, 6, 4, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SeedPattern p(c.width, c.height);
        for (auto [i, j] : c.seeds) p.set(i, j);
        forEachDepth([&](auto pixel) {
            using P = decltype(pixel);
            EXPECT_TRUE(samePlanes(runEuclidean<P>(p, c.sx, c.sy), c.expected, c.width))
                << p.name() << " steps " << c.sx << "," << c.sy << " at " << depthName<P>();
        });
    }
}

// Nothing is capped: far from the only seed the distance passes 4000 (4198 at the far end).
TEST(EuclideanDistance, FarValuesAreNotCapped) {
    SeedPattern p(2100, 1);
    p.set(0, 0);
    const auto got = runEuclidean<Pixel8>(p, 2.0f, 1.0f);
    for (std::int32_t i = 0; i < p.width; ++i) ASSERT_EQ(got[i], static_cast<float>(2 * i)) << i;
}

// distanceTransform1D: a few lines by hand, including the tie rules.
TEST(DistanceTransform1D, LinesByHand) {
    const float F = FAR_VALUE;
    struct Case {
        std::vector<float> f;
        float s;
        std::vector<float> d;
        std::vector<std::int32_t> sites;  // the lower envelope left in envelopeSites
    };
    const std::vector<Case> cases = {
        {{5.5f}, 3, {5.5f}, {0}},                     // one sample: d = f
        {{F, F, F, F}, 1, {F, F, F, F}, {0, 3}},      // no seed: far parabolas collapse
        {{F, 0, F, F}, 2, {4, 0, 4, 16}, {0, 1, 3}},  // far parabolas beyond reach stay, harmlessly
        // Parabolas at 0 and 2 cross the one at 1 exactly at its bound 1.0: the older one (1) is
        // removed; sample 1 lies exactly on the bound and takes the left parabola (value 1 either way).
        {{0, 1, 0}, 1, {0, 1, 0}, {0, 2}},
        {{3, 0, 10, 1}, 1, {1, 0, 1, 1}, {0, 1, 3}},  // parabola 0 stays, left of every sample
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int32_t>(c.f.size());
        std::vector<float> d(c.f.size(), -1.0f), z(c.f.size() + 1, -1.0f);
        std::vector<std::int32_t> v(c.f.size(), -1);
        distanceTransform1D(d.data(), c.f.data(), v.data(), z.data(), n, c.s);
        EXPECT_TRUE(samePlanes(d, c.d, n)) << "case with " << n << " samples";
        v.resize(c.sites.size());
        EXPECT_EQ(v, c.sites);
    }
}

// distanceTransform1D against (a) the brute-force minimum over p of ((q - p) * s)^2 + f[p] on
// integer samples (all terms exact), and (b) the steps as written on arbitrary float samples,
// far values included, bit for bit.
TEST(DistanceTransform1D, MatchesBruteForceAndTheStepsAsWritten) {
    Random rnd(7);
    for (std::int32_t n : {1, 2, 3, 5, 17, 64, 257, 1000}) {
        for (float s : {1.0f, 2.0f, 3.0f, 1.5f, 7.0f}) {
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<float> exact(static_cast<std::size_t>(n)), arbitrary(exact.size());
                const int small = trial == 0 ? 3 : 400;
                const double far = trial == 3 ? 0.9 : 0.2;
                for (std::size_t q = 0; q < exact.size(); ++q) {
                    exact[q] = rnd.chance(far) ? FAR_VALUE : static_cast<float>(rnd.between(0, small));
                    arbitrary[q] = rnd.chance(far) ? FAR_VALUE : rnd.uniform(0.0f, 1.0e6f);
                }
                std::vector<float> d(exact.size()), z(exact.size() + 1), want(exact.size());
                std::vector<std::int32_t> v(exact.size());

                // Brute force where every term is an exact integer (or FAR_VALUE).
                const double largest = static_cast<double>(n - 1) * (n - 1) * s * s + 400.0;
                if (largest < 16777216.0) {
                    distanceTransform1D(d.data(), exact.data(), v.data(), z.data(), n, s);
                    for (std::int32_t q = 0; q < n; ++q) {
                        float best = std::numeric_limits<float>::infinity();
                        for (std::int32_t p = 0; p < n; ++p) {
                            const float dq = static_cast<float>(q - p);
                            best = std::min(best, dq * dq * s * s + exact[p]);
                        }
                        want[q] = best;
                    }
                    ASSERT_TRUE(samePlanes(d, want, n))
                        << "brute force, n " << n << " s " << s << " trial " << trial;
                }

                distanceTransform1D(d.data(), arbitrary.data(), v.data(), z.data(), n, s);
                transform1DAsWritten(arbitrary.data(), want.data(), n, s);
                ASSERT_TRUE(samePlanes(d, want, n))
                    << "as written, n " << n << " s " << s << " trial " << trial;
            }
        }
    }
}

// The whole method against the brute-force nearest seed, any whole steps, every depth, padded
// rows: exact for all of these sizes (all squared distances far below 2^24).
TEST(EuclideanDistance, MatchesBruteForceNearestSeed) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {
        {1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {31, 17}, {17, 31}, {64, 3}, {3, 64}, {45, 45}};
    const std::vector<std::pair<std::int32_t, std::int32_t>> steps = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {2, 2}};
    std::uint32_t rng = 11;
    std::int32_t pad = 0;
    for (auto [w, h] : sizes) {
        std::vector<SeedPattern> patterns = {SeedPattern(w, h, false), SeedPattern(w, h, true),
                                             blobSeeds(w, h, 3, rng++)};
        for (double density : {0.003, 0.05, 0.4}) patterns.push_back(randomSeeds(w, h, density, rng++));
        for (const SeedPattern& p : patterns) {
            pad = (pad + 1) % 3;
            for (auto [sx, sy] : steps) {
                const auto want = euclideanOracle(p, sx, sy);
                forEachDepth([&](auto pixel) {
                    using P = decltype(pixel);
                    const auto got = runEuclidean<P>(p, static_cast<float>(sx), static_cast<float>(sy), pad);
                    ASSERT_TRUE(samePlanes(got, want, w))
                        << p.name() << " steps " << sx << "," << sy << " at " << depthName<P>();
                });
            }
        }
    }
}

// Larger images, sparse seeds, still against brute force (one depth: the depths agree above).
TEST(EuclideanDistance, MatchesBruteForceOnLargerImages) {
    std::uint32_t rng = 5;
    for (auto [w, h] : {std::pair{300, 200}, std::pair{700, 40}}) {
        for (const SeedPattern& p : {randomSeeds(w, h, 0.0015, rng++), blobSeeds(w, h, 4, rng++)}) {
            for (auto [sx, sy] : {std::pair{1, 1}, std::pair{2, 3}}) {
                EXPECT_TRUE(
                    samePlanes(runEuclidean<Pixel16>(p, static_cast<float>(sx), static_cast<float>(sy)),
                               euclideanOracle(p, sx, sy), w))
                    << p.name() << " steps " << sx << "," << sy;
            }
        }
    }
}

// The column pass runs as two scans when stepY is whole and (height - 1) * stepY <= 4096, and as
// blocks of transformed columns otherwise. Both must give the method as written, bit for bit,
// on either side of that condition, and beyond 2^24 where the transform itself rounds.
TEST(EuclideanDistance, BothColumnPassesMatchTheMethodAsWritten) {
    struct Case {
        std::int32_t width, height;
        float sx, sy;
    };
    const std::vector<Case> cases = {
        {3, 4097, 1, 1},     // scans: 4096 * 1
        {3, 4098, 1, 1},     // transform: 4097 * 1
        {3, 4099, 1, 1},     // transform, and the first height where scans would differ (seeds at 4097, 4098)
        {19, 1366, 2, 3},    // scans: 4095
        {19, 1367, 2, 3},    // transform: 4098
        {17, 300, 1, 1.5f},  // transform: not a whole step
        {33, 5, 3, 1025},    // transform: 4 * 1025
        {2, 7000, 1, 1},     // transform, with squares past 2^24
    };
    std::uint32_t rng = 21;
    for (const Case& c : cases) {
        SeedPattern sparse = randomSeeds(c.width, c.height, 0.002, rng++);
        // Neighbouring seed rows far down a column: where squares round past 2^24 the crossing of
        // the two parabolas moves by whole samples.
        SeedPattern adjacent(c.width, c.height);
        for (std::int32_t i = 0; i < c.width; i += 2) {
            const std::int32_t back = i % std::min(5, c.height - 1);
            adjacent.set(i, c.height - 2 - back);
            adjacent.set(i, c.height - 1 - back);
        }
        for (const SeedPattern& p : {sparse, adjacent, blobSeeds(c.width, c.height, 3, rng++)}) {
            EXPECT_TRUE(
                samePlanes(runEuclidean<PixelF>(p, c.sx, c.sy), euclideanAsWritten(p, c.sx, c.sy), c.width))
                << p.name() << " steps " << c.sx << "," << c.sy;
        }
    }
}

// The row pass builds its envelope over the columns that hold a seed only, the column scans work
// from seed bits, and the output is written interval by interval four pixels at a time. Against
// the method as written (every column and row transformed in full on a plain plane), bit for bit:
// columns without any seed at the left, right and middle of a row (one or many, so leading,
// trailing and inner runs of FAR_VALUE samples), rows without any seed, seeds on the borders,
// seed rows on both sides of 32-row word boundaries, fractional steps, steps on either side of
// the limits of the shortcut (stepX 4096 / 4097, (width - 1) * stepX 16384 / 16385, stepX < 1),
// and column values beyond 2^30 (stepY 5000), where the row pass runs the full transform.
TEST(EuclideanDistance, RowShortcutsMatchTheMethodAsWritten) {
    std::uint32_t rng = 31;
    auto columnsOnly = [](std::int32_t w, std::int32_t h, std::vector<std::int32_t> columns,
                          std::int32_t rowStep) {
        SeedPattern p(w, h);
        for (std::int32_t i : columns)
            for (std::int32_t j = static_cast<std::int32_t>(i % 3); j < h; j += rowStep) p.set(i, j);
        return p;
    };
    auto border = [](std::int32_t w, std::int32_t h) {
        SeedPattern p(w, h);
        p.set(0, 0);
        p.set(w - 1, h - 1);
        if (w > 2) p.set(w / 2, 0);
        if (h > 2) p.set(0, h - 1 - h / 3);
        return p;
    };
    auto wordEdges = [](std::int32_t w, std::int32_t h) {  // seed rows 31, 32, 63, 64 in turn
        SeedPattern p(w, h);
        const std::int32_t rows[] = {31, 32, 63, 64, 0};
        for (std::int32_t i = 1; i < w; i += 3) p.set(i, std::min(h - 1, rows[(i / 3) % 5]));
        return p;
    };
    struct Case {
        std::int32_t width, height;
        float sx, sy;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, 1},     {1, 40, 2, 1},     {40, 1, 1, 2},     {37, 70, 1, 1},       {70, 37, 1, 1},
        {33, 65, 2, 3},   {65, 33, 1.5f, 1}, {29, 31, 3, 1.5f}, {45, 20, 2.5f, 0.5f}, {5, 9, 4096, 1},
        {5, 9, 4097, 1},  {16385, 1, 1, 1},  {16386, 1, 1, 1},  {8193, 2, 2, 1},      {40, 12, 0.5f, 1},
        {40, 5, 1, 5000}, {40, 7, 1, 1025},
    };
    for (const Case& c : cases) {
        const std::int32_t w = c.width, h = c.height;
        std::vector<SeedPattern> patterns = {
            SeedPattern(w, h),
            columnsOnly(w, h, {w / 2}, 7),
            columnsOnly(w, h, {0, w - 1}, 5),
            columnsOnly(w, h, {w / 3, w / 3 + 1, (2 * w) / 3}, 11),
            border(w, h),
            wordEdges(w, h),
            randomSeeds(w, h, 0.01, rng++),
            randomSeeds(w, h, 0.3, rng++),
        };
        if (static_cast<std::int64_t>(w) * h <= 4096) patterns.push_back(blobSeeds(w, h, 2, rng++));
        for (const SeedPattern& p : patterns) {
            const auto want = euclideanAsWritten(p, c.sx, c.sy);
            forEachDepth([&](auto pixel) {
                using P = decltype(pixel);
                ASSERT_TRUE(
                    samePlanes(runEuclidean<P>(p, c.sx, c.sy, static_cast<std::int32_t>(rng++ % 3)), want, w))
                    << p.name() << " steps " << c.sx << "," << c.sy << " at " << depthName<P>();
            });
        }
    }
}

// One scratch serves calls of different sizes and patterns in a row, as the host's buffers do
// when a frame runs the method twice: nothing a call leaves behind (seed bits, column slots,
// envelope stacks) may leak into the next.
TEST(EuclideanDistance, ScratchLeftoversDoNotLeak) {
    Scratch scratch(64, 64);
    std::uint32_t rng = 77;
    for (auto [w, h] : {std::pair{64, 64}, std::pair{40, 64}, std::pair{64, 9}, std::pair{64, 64}}) {
        for (double density : {0.2, 0.002, 0.0}) {
            const SeedPattern p = randomSeeds(w, h, density, rng++);
            const TestImage<Pixel8> boundary = boundaryImage<Pixel8>(p, 1);
            TestImage<PixelF> distance = distanceImage(w, h, 2);
            euclideanDistance<Pixel8>(boundary.cview(), distance.view(), 1, 1, scratch.get());
            ASSERT_TRUE(samePlanes(distancePlane(distance), euclideanOracle(p, 1, 1), w))
                << p.name() << " " << density;
        }
    }
}

TEST(EuclideanDistance, EmptyImageWritesNothingAndNeedsNoScratch) {
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
        const EuclideanScratchSize size = euclideanScratchSize(w, h);
        EXPECT_EQ(size.floats, 0);
        EXPECT_EQ(size.ints, 0);
        const TestImage<PixelF> boundary = boundaryImage<PixelF>(SeedPattern(w, h), 1);
        TestImage<PixelF> distance = distanceImage(w, h, 2);
        const TestImage<PixelF> before = distance;
        euclideanDistance<PixelF>(boundary.cview(), distance.view(), 1, 1, EuclideanScratch{});
        EXPECT_TRUE(distance.identical(before));
    }
}

}  // namespace
}  // namespace doz::test
