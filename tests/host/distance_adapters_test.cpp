// The distance methods as the render driver calls them: host worlds in, the preview resolution's
// denominators as pixel steps, the Euclidean scratch memory from host handles. The kernels
// themselves are tested in raster_distance_test.cpp and euclidean_distance_test.cpp; here the
// adapters must give exactly what the kernels give when called directly.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "distance/distance_reference.h"
#include "distance/euclidean_distance.h"
#include "distance/raster_distance.h"
#include "host/distance_adapters.h"
#include "host/scratch.h"
#include "support/host_glue.h"

namespace {

using doz::Pixel16;
using doz::Pixel8;
using doz::PixelF;
using doz::PixelTraits;
using doz::test::SeedPattern;
using doztest::Outcome;

// Pairs the name shown in failure traces with the type value handed to computeDistance, so one
// loop can run every method through the same call.
struct Method {
    const char* name;
    std::int32_t type;
};
constexpr Method kMethods[] = {{"box", doz::DISTANCE_BOX},
                               {"approximate", doz::DISTANCE_APPROXIMATE},
                               {"euclidean", doz::DISTANCE_EUCLIDEAN}};

// Seeds get alpha 0 (for float, alternately +0.0 and -0.0); other pixels the full value. The colour
// channels keep the host's garbage, which no method may read.
template <class P>
void writeSeeds(const PF_EffectWorld& world, const SeedPattern& seeds) {
    // The running number goes on across rows instead of restarting, so the sign of a seed's zero
    // depends on its place in the whole image. In a world 5 wide, pixel (0, 1) has n = 5 and gets
    // -0.0 if it is a seed, while (0, 0) gets +0.0.
    int n = 0;
    for (A_long y = 0; y < world.height; ++y) {
        for (A_long x = 0; x < world.width; ++x, ++n) {
            P* p = doztest::pixelAt<P>(world, x, y);
            using Channel = typename PixelTraits<P>::Channel;
            // Only a float channel keeps the sign; in the integer depths both zeros convert to the
            // same 0. Since -0.0 equals 0.0 in a comparison but not in its bits, a method that
            // tested the bits would miss the seeds at odd positions.
            p->alpha =
                seeds.at(x, y) ? static_cast<Channel>(n % 2 == 1 ? -0.0f : 0.0f) : PixelTraits<P>::kFull;
        }
    }
}

// The pixels of a float world, row by row without the row padding.
std::vector<PixelF> pixelsOf(const PF_EffectWorld& world) {
    // Returns a copy, so a test can hold the state from before a call and compare it after the
    // world has been written.
    std::vector<PixelF> out;
    for (A_long y = 0; y < world.height; ++y) {
        for (A_long x = 0; x < world.width; ++x) out.push_back(*doztest::pixelAt<const PixelF>(world, x, y));
    }
    return out;
}

// Compares bits, not values: garbage that happens to be NaN still equals itself, which the
// "nothing was written" checks need, and +0.0 differs from -0.0. The sizes are compared first, so
// memcmp cannot read past the shorter vector.
bool sameBits(const std::vector<PixelF>& a, const std::vector<PixelF>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelF)) == 0;
}

// The kernel of `type` called directly on the same boundary world, into heap memory.
template <class P>
std::vector<PixelF> kernelDistances(std::int32_t type, const PF_EffectWorld& boundaryWorld, float stepX,
                                    float stepY, float cap) {
    const doz::ImageView<const P> boundary = doz::viewOf<const P>(boundaryWorld);
    std::vector<PixelF> out(std::size_t(boundary.width) * std::size_t(boundary.height));
    // The rows are packed without padding and the stride is in bytes. Pixel (x, y) is therefore
    // out[y * width + x], the same order pixelsOf gives, and the two vectors can be compared
    // directly.
    const doz::ImageView<PixelF> distance{out.data(), boundary.width, boundary.height,
                                          std::ptrdiff_t(boundary.width) * std::ptrdiff_t(sizeof(PixelF))};
    // A type that matches none of the three branches leaves the zeroed pixels as they are. The cap
    // reaches only the box and approximate kernels; the Euclidean one takes no cap, so its callers
    // may pass any value here.
    if (type == doz::DISTANCE_BOX) doz::boxDistance<P>(boundary, distance, stepX, stepY, cap);
    if (type == doz::DISTANCE_APPROXIMATE) doz::approximateDistance<P>(boundary, distance, stepX, stepY, cap);
    if (type == doz::DISTANCE_EUCLIDEAN) {
        // The kernel allocates nothing for itself here: the size is asked for first, and the two
        // vectors own the floats and ints the scratch struct points to. They must stay alive until
        // the call returns.
        const doz::EuclideanScratchSize need = doz::euclideanScratchSize(boundary.width, boundary.height);
        std::vector<float> floats(std::size_t(need.floats));
        std::vector<std::int32_t> ints(std::size_t(need.ints));
        doz::euclideanDistance<P>(boundary, distance, stepX, stepY,
                                  doz::EuclideanScratch{floats.data(), ints.data()});
    }
    return out;
}

// Run once for each boundary depth in Depths. The base class depends on P, so the tests have to
// reach its members through this->.
template <class P>
class DistanceAdapterTest : public doztest::HostGlueTest {
protected:
    // A boundary world of depth P and a float distance world, both host-owned and full of garbage.
    void makeWorlds(const SeedPattern& seeds) {
        // Only the boundary follows the depth under test; the distance world is 32-bit float in
        // every instantiation. A second call replaces both worlds, so anything read from the
        // earlier ones must have been copied out before.
        boundary = host->makeHostWorld(seeds.width, seeds.height, PixelTraits<P>::kDepth);
        distance = host->makeHostWorld(seeds.width, seeds.height, 32);
        // For an image without pixels the boundary world is not even dereferenced.
        if (seeds.width > 0 && seeds.height > 0) writeSeeds<P>(*boundary, seeds);
    }

    hostsim::HostWorld boundary;
    hostsim::HostWorld distance;
};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;
TYPED_TEST_SUITE(DistanceAdapterTest, Depths);

// The preview resolution reaches the kernels as the denominators; numerators are not read (the
// odd ones below would change every distance if they were).
TYPED_TEST(DistanceAdapterTest, EachMethodGivesTheKernelsDistancesAtEveryResolution) {
    using P = TypeParam;
    const SeedPattern seeds = doz::test::blobSeeds(37, 23, 3, 11u);
    this->makeWorlds(seeds);
    // Each entry is x, then y. The steps are the denominators, giving (1,1), (2,2), (2,3), (4,1)
    // and (1,3); in the last entry the numerators 7 and 5 must have no effect. Neighbouring
    // entries differ in their steps, so distances left over from the run before do not pass for
    // new ones.
    const PF_RationalScale resolutions[][2] = {
        {{1, 1}, {1, 1}}, {{1, 2}, {1, 2}}, {{1, 2}, {1, 3}}, {{1, 4}, {1, 1}}, {{7, 1}, {5, 3}}};
    for (const Method& m : kMethods) {
        for (const auto& r : resolutions) {
            SCOPED_TRACE(std::string(m.name) + " at x " + std::to_string(r[0].num) + "/" +
                         std::to_string(r[0].den) + ", y " + std::to_string(r[1].num) + "/" +
                         std::to_string(r[1].den));
            const std::vector<PixelF> expected =
                kernelDistances<P>(m.type, *this->boundary, float(r[0].den), float(r[1].den), 40.0f);
            // The scales are set inside the callback because the PF_InData exists only as its
            // argument, and they must be in place before computeDistance reads them.
            const Outcome o = this->run([&](PF_InData& in) {
                in.downsample_x = r[0];
                in.downsample_y = r[1];
                return doz::computeDistance<P>(m.type, &in, this->boundary.get(), this->distance.get(),
                                               40.0f);
            });
            EXPECT_FALSE(o.threw);
            EXPECT_EQ(o.returned, PF_Err_NONE);
            EXPECT_TRUE(sameBits(pixelsOf(*this->distance), expected));
            this->host->checkWorld(this->distance.get());
        }
    }
}

// An oracle that owes nothing to the kernels: brute-force nearest seeds with the steps 2 and 3.
TYPED_TEST(DistanceAdapterTest, EuclideanDistancesAreInFullResolutionPixels) {
    using P = TypeParam;
    const SeedPattern seeds = doz::test::randomSeeds(19, 13, 0.04, 5u);
    this->makeWorlds(seeds);
    this->run([&](PF_InData& in) {
        // Steps of 2 and 3: a nearest seed 3 columns and 2 rows away lies 6 and 6 full-resolution
        // pixels off, so the distance is sqrt(72), about 8.49.
        in.downsample_x = PF_RationalScale{1, 2};
        in.downsample_y = PF_RationalScale{1, 3};
        return doz::computeDistance<P>(doz::DISTANCE_EUCLIDEAN, &in, this->boundary.get(),
                                       this->distance.get(), 4000.0f);
    });
    const std::vector<float> oracle = doz::test::euclideanOracle(seeds, 2, 3);
    const std::vector<PixelF> got = pixelsOf(*this->distance);
    int wrong = 0;
    for (std::size_t n = 0; n < got.size(); ++n) {
        const PixelF& p = got[n];
        // The distance must stand in all four channels, and exactly, without a tolerance.
        // Mismatches are counted so that a broken kernel gives one failure instead of one per
        // pixel.
        wrong += (p.alpha == oracle[n] && p.red == oracle[n] && p.green == oracle[n] && p.blue == oracle[n])
                     ? 0
                     : 1;
    }
    EXPECT_EQ(wrong, 0);
}

TYPED_TEST(DistanceAdapterTest, BoxAndApproximateMakeNoHostCallAndEuclideanGivesItsMemoryBack) {
    using P = TypeParam;
    this->makeWorlds(doz::test::randomSeeds(16, 9, 0.1, 3u));
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        // The log accumulates over calls, so it is emptied for each method; otherwise the counts
        // below would include the calls of the methods before.
        this->host->clearCallLog();
        this->run([&](PF_InData& in) {
            const PF_Err err =
                doz::computeDistance<P>(m.type, &in, this->boundary.get(), this->distance.get(), 4000.0f);
            // Checked inside the callback, straight after the method returns, so that the method
            // itself must have given its memory back, not something that runs later.
            EXPECT_EQ(this->host->outstanding().total(), 0) << this->host->outstanding().describe();
            return err;
        });
        const auto& log = this->host->callLog();
        if (m.type == doz::DISTANCE_EUCLIDEAN) {
            // One handle for the float scratch and one for the integer scratch, each disposed of
            // once.
            EXPECT_EQ(doztest::countOf(log, "host_new_handle"), 2);
            EXPECT_EQ(doztest::countOf(log, "host_dispose_handle"), 2);
        } else {
            // The streamed message is evaluated only when the expectation fails, that is when the
            // log has an entry, so front() is valid there.
            EXPECT_TRUE(log.empty()) << log.front();
        }
    }
}

TYPED_TEST(DistanceAdapterTest, OtherTypeValuesCallNoMethodAndWriteNothing) {
    using P = TypeParam;
    this->makeWorlds(doz::test::randomSeeds(8, 5, 0.2, 1u));
    const std::vector<PixelF> before = pixelsOf(*this->distance);
    // None of these may equal a DISTANCE_ value in kMethods; a new method that took one of them
    // would have to be removed from this list. An unknown type is not an error: the call returns
    // PF_Err_NONE.
    for (const std::int32_t type : {0, 4, -1, 1000}) {
        this->run([&](PF_InData& in) {
            EXPECT_EQ(doz::computeDistance<P>(type, &in, this->boundary.get(), this->distance.get(), 4000.0f),
                      PF_Err_NONE);
            return PF_Err_NONE;
        });
    }
    EXPECT_TRUE(sameBits(pixelsOf(*this->distance), before));
    // The log was not cleared in this test, so making the worlds and entering the callback must
    // leave no entries either.
    EXPECT_TRUE(this->host->callLog().empty());
}

TYPED_TEST(DistanceAdapterTest, ImagesWithoutPixelsReturnAtOnce) {
    using P = TypeParam;
    // No columns, no rows, and neither: each has to be caught, since a check of one dimension
    // alone would let another case through.
    for (const auto& size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        this->makeWorlds(SeedPattern(size.first, size.second));
        for (const Method& m : kMethods) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(size.first) + "x" +
                         std::to_string(size.second));
            this->run([&](PF_InData& in) {
                EXPECT_EQ(
                    doz::computeDistance<P>(m.type, &in, this->boundary.get(), this->distance.get(), 4000.0f),
                    PF_Err_NONE);
                return PF_Err_NONE;
            });
        }
    }
    EXPECT_TRUE(this->host->callLog().empty());
}

// Arguments no host passes are refused before anything is written or borrowed.
TYPED_TEST(DistanceAdapterTest, ArgumentsOutOfContractAreRefusedAndWriteNothing) {
    using P = TypeParam;
    this->makeWorlds(doz::test::randomSeeds(8, 5, 0.2, 2u));
    // One column short of the 8x5 boundary and equal in height, so only the comparison of widths
    // can refuse it.
    const hostsim::HostWorld narrower = this->host->makeHostWorld(7, 5, 32);
    const std::vector<PixelF> before = pixelsOf(*this->distance);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        this->run([&](PF_InData& in) {
            const auto call = [&](const PF_InData* context, const PF_EffectWorld* b, PF_EffectWorld* d) {
                return doz::computeDistance<P>(m.type, context, b, d, 4000.0f);
            };
            EXPECT_EQ(call(&in, this->boundary.get(), narrower.get()), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(call(nullptr, this->boundary.get(), this->distance.get()), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(call(&in, nullptr, this->distance.get()), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(call(&in, this->boundary.get(), nullptr), PF_Err_BAD_CALLBACK_PARAM);
            // Must come last: the zero denominator stays in the context for the rest of the
            // callback and would make the earlier calls fail for the wrong reason.
            in.downsample_y.den = 0;
            EXPECT_EQ(call(&in, this->boundary.get(), this->distance.get()), PF_Err_BAD_CALLBACK_PARAM);
            return PF_Err_NONE;
        });
    }
    EXPECT_TRUE(sameBits(pixelsOf(*this->distance), before));
    EXPECT_TRUE(this->host->callLog().empty());
}

// A buffer the host cannot supply ends the method with PF_Err_OUT_OF_MEMORY; what was obtained goes
// back and the distance world keeps what it held.
TYPED_TEST(DistanceAdapterTest, EuclideanWithoutScratchMemoryReturnsOutOfMemoryAndWritesNothing) {
    using P = TypeParam;
    this->makeWorlds(doz::test::randomSeeds(12, 7, 0.1, 4u));
    const std::vector<PixelF> before = pixelsOf(*this->distance);
    // Function and which of its calls fails. Failing the second call is the harder case, because
    // the first buffer is already held and has to go back.
    const std::pair<const char*, int> failures[] = {
        {"host_new_handle", 1}, {"host_new_handle", 2}, {"host_lock_handle", 1}, {"host_lock_handle", 2}};
    for (const auto& [function, nth] : failures) {
        SCOPED_TRACE(std::string(function) + " #" + std::to_string(nth));
        this->host->failCall(function, nth, PF_Err_OUT_OF_MEMORY);
        const Outcome o = this->run([&](PF_InData& in) {
            return doz::computeDistance<P>(doz::DISTANCE_EUCLIDEAN, &in, this->boundary.get(),
                                           this->distance.get(), 4000.0f);
        });
        // Disarms the fault before the next entry arms its own.
        this->host->clearFaults();
        EXPECT_FALSE(o.threw);
        EXPECT_EQ(o.returned, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(this->host->outstanding().total(), 0) << this->host->outstanding().describe();
        EXPECT_TRUE(sameBits(pixelsOf(*this->distance), before));
    }
}

TYPED_TEST(DistanceAdapterTest, EuclideanWithoutTheHandleSuiteRaisesAndLeavesNothingOut) {
    using P = TypeParam;
    this->makeWorlds(doz::test::randomSeeds(12, 7, 0.1, 6u));
    const std::vector<PixelF> before = pixelsOf(*this->distance);
    // A missing suite is reported differently from a missing buffer: the method throws
    // PF_Err_BAD_CALLBACK_PARAM instead of returning PF_Err_OUT_OF_MEMORY.
    this->host->setSuiteMissing("PF Handle Suite");
    const Outcome o = this->run([&](PF_InData& in) {
        return doz::computeDistance<P>(doz::DISTANCE_EUCLIDEAN, &in, this->boundary.get(),
                                       this->distance.get(), 4000.0f);
    });
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.thrown, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(sameBits(pixelsOf(*this->distance), before));
}

// Record the host calls of a successful Euclidean run, then make each of them fail in turn.
TYPED_TEST(DistanceAdapterTest, EuclideanSurvivesEveryFailingHostCall) {
    using P = TypeParam;
    const SeedPattern seeds = doz::test::blobSeeds(21, 14, 2, 9u);
    this->makeWorlds(seeds);
    const auto euclidean = [&](PF_InData& in) {
        // Only x is changed. The expected distances below use the steps 2 and 1, so this relies on
        // the context arriving with a y denominator of 1.
        in.downsample_x = PF_RationalScale{1, 2};
        return doz::computeDistance<P>(doz::DISTANCE_EUCLIDEAN, &in, this->boundary.get(),
                                       this->distance.get(), 4000.0f);
    };
    this->host->clearCallLog();
    ASSERT_EQ(this->run(euclidean).returned, PF_Err_NONE);
    // A copy, so the list of calls to fail stays fixed whatever the host logs later.
    const std::vector<std::string> log = this->host->callLog();
    const std::vector<PixelF> expected =
        kernelDistances<P>(doz::DISTANCE_EUCLIDEAN, *this->boundary, 2.0f, 1.0f, 0.0f);
    ASSERT_TRUE(sameBits(pixelsOf(*this->distance), expected));
    // A lower bound, so that a log with few or no calls cannot make the loop below pass without
    // testing anything.
    ASSERT_GE(log.size(),
              12u);  // two buffers: acquire, new, lock, release; acquire, unlock, dispose, release

    for (const doztest::NumberedCall& call : doztest::numberCalls(log)) {
        SCOPED_TRACE(call.name + " #" + std::to_string(call.nth));
        // A new host for each failing call keeps faults and leftovers of one round out of the
        // next. It is declared before its worlds and so destroyed after them.
        auto fresh = doztest::makeHost();
        const hostsim::HostWorld b = fresh->makeHostWorld(seeds.width, seeds.height, PixelTraits<P>::kDepth);
        const hostsim::HostWorld d = fresh->makeHostWorld(seeds.width, seeds.height, 32);
        writeSeeds<P>(*b, seeds);
        const std::vector<PixelF> before = pixelsOf(*d);
        // Armed only once the worlds exist and the snapshot is taken, so the fault is meant for
        // the run and not for the setup.
        fresh->failCall(call.name, call.nth, PF_Err_OUT_OF_MEMORY);
        const Outcome o = doztest::runAsRender(*fresh, [&](PF_InData& in) {
            in.downsample_x = PF_RationalScale{1, 2};
            return doz::computeDistance<P>(doz::DISTANCE_EUCLIDEAN, &in, b.get(), d.get(), 4000.0f);
        });
        doztest::expectClean(*fresh);
        // The exception carries PF_Err_BAD_CALLBACK_PARAM, not the injected error. The pixels are
        // not compared here: the suite is acquired both to obtain a buffer and to give it back, so
        // the failure can come before or after the distances are written.
        if (call.name == "AcquireSuite:PF Handle Suite") {
            EXPECT_TRUE(o.threw);
            EXPECT_EQ(o.thrown, PF_Err_BAD_CALLBACK_PARAM);
        } else if (call.name == "host_new_handle" || call.name == "host_lock_handle") {
            EXPECT_FALSE(o.threw);
            EXPECT_EQ(o.returned, PF_Err_OUT_OF_MEMORY);
            EXPECT_TRUE(sameBits(pixelsOf(*d), before));
        } else {
            // Releases and disposals report nothing: the distances stand.
            EXPECT_FALSE(o.threw);
            EXPECT_EQ(o.returned, PF_Err_NONE);
            EXPECT_TRUE(sameBits(pixelsOf(*d), expected));
        }
    }
}

}  // namespace
