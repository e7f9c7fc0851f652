// Scratch images and buffers borrowed from the simulated host, and pixel addressing of host images.
#include "host/scratch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "support/host_glue.h"

namespace {

using doz::FloatBuffer;
using doz::HostError;
using doz::IntBuffer;
using doz::Pixel16;
using doz::Pixel8;
using doz::PixelF;
using doz::PixelTraits;
using doz::ScratchWorld;
using doztest::HostGlueTest;
using doztest::Outcome;

// These strings are used both to arm faults with failCall and to count entries in the call log, so
// their spelling has to match what the simulated host records.
const std::string kAcquireWorldSuite = "AcquireSuite:PF World Suite";
const std::string kReleaseWorldSuite = "ReleaseSuite:PF World Suite";
const std::string kAcquireHandleSuite = "AcquireSuite:PF Handle Suite";

// constexpr, because formatOf branches on the result with if constexpr.
template <class P>
constexpr int depthOf() {
    return PixelTraits<P>::kDepth;
}

// The host function that makes a world of depth P.
template <class P>
std::string makerOf() {
    // Both integer depths come from new_world; only float goes through a suite function. The
    // result names the call to fail, so it has to follow create's own choice of function.
    return depthOf<P>() == 32 ? "PF_NewWorld" : "new_world";
}

// The format's number is bits per pixel, four channels together: 4 x 8 = 32, 4 x 16 = 64, 4 x 32 =
// 128. The last return is reached by the float type alone.
template <class P>
PF_PixelFormat formatOf() {
    if constexpr (depthOf<P>() == 8) return PF_PixelFormat_ARGB32;
    if constexpr (depthOf<P>() == 16) return PF_PixelFormat_ARGB64;
    return PF_PixelFormat_ARGB128;
}

// Compares channels rather than raw bytes, so row padding has no say. The negated form makes a NaN
// channel count as not zero, and a world without pixels counts as all zero.
template <class P>
bool allChannelsZero(const PF_EffectWorld& w) {
    for (A_long y = 0; y < w.height; ++y) {
        for (A_long x = 0; x < w.width; ++x) {
            const P* p = doztest::pixelAt<const P>(w, x, y);
            if (!(p->alpha == 0 && p->red == 0 && p->green == 0 && p->blue == 0)) return false;
        }
    }
    return true;
}

// The fixture is a template, so its base is a dependent name: the typed tests reach host and run
// through this->.
template <class P>
class ScratchWorldTest : public HostGlueTest {};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;
TYPED_TEST_SUITE(ScratchWorldTest, Depths);

// Flags 1 / 3 (clear, deep at 16 bits) and 0 / 2 without clear; float through the World Suite,
// given back at once; the depth shows in the pixel format and the deep flag of the record.
TYPED_TEST(ScratchWorldTest, CreateMakesTheDepthAskedAndClearsOnlyWhenAsked) {
    using P = TypeParam;
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clear" : "not clear");
        this->run([&](PF_InData& in) {
            ScratchWorld w(&in);
            // Cleared after construction, so that the exact comparison below sees create's calls
            // and nothing earlier.
            this->host->clearCallLog();
            EXPECT_EQ(w.create(7, 5, depthOf<P>(), clear), PF_Err_NONE);
            EXPECT_TRUE(w.owned);
            const std::vector<std::string> expected =
                depthOf<P>() == 32
                    ? std::vector<std::string>{kAcquireWorldSuite, "PF_NewWorld", kReleaseWorldSuite}
                    : std::vector<std::string>{"new_world"};
            EXPECT_EQ(this->host->callLog(), expected);
            // The world is still out here, but the suite that made it is not: a float world does
            // not hold its suite for its lifetime.
            EXPECT_EQ(this->host->outstanding().suites, 0);

            EXPECT_EQ(w.world.width, 7);
            EXPECT_EQ(w.world.height, 5);
            EXPECT_GT(w.world.rowbytes, A_long(7 * sizeof(P)));  // the host pads its rows
            // The deep flag marks 16 bits only. It is unset for 8 bits and for float alike, so the
            // pixel format below is what tells those two apart.
            EXPECT_EQ((w.world.world_flags & PF_WorldFlag_DEEP) != 0, depthOf<P>() == 16);
            // Checks both ways: without clear some channel has to be non-zero, which relies on the
            // simulated host not handing out zeroed memory. If it did, a create that ignored the
            // flag would go unnoticed.
            EXPECT_EQ(allChannelsZero<P>(w.world), clear);
            doz::HostSuites suites(&in);
            PF_PixelFormat format = 0;
            EXPECT_EQ(suites.get<PF_WorldSuite2>().PF_GetPixelFormat(&w.world, &format), PF_Err_NONE);
            EXPECT_EQ(format, formatOf<P>());

            // Drops the World Suite acquisition made for the format query, leaving dispose's own
            // calls in the log.
            this->host->clearCallLog();
            w.dispose();
            EXPECT_FALSE(w.owned);
            EXPECT_EQ(doztest::countOf(this->host->callLog(), "PF_DisposeWorld"), 1);
            return PF_Err_NONE;
        });
    }
}

TYPED_TEST(ScratchWorldTest, FailedCreateOwnsNothingAndLeavesNothingToDispose) {
    using P = TypeParam;
    // Armed before the run, so the first call of this depth's maker fails, which is the one create
    // makes.
    this->host->failCall(makerOf<P>(), 1, PF_Err_OUT_OF_MEMORY);
    this->run([&](PF_InData& in) {
        ScratchWorld w(&in);
        EXPECT_EQ(w.create(4, 4, depthOf<P>(), true), PF_Err_OUT_OF_MEMORY);
        EXPECT_FALSE(w.owned);
        // At 32 bits the World Suite went back although PF_NewWorld failed.
        const auto& log = this->host->callLog();
        // At 8 and 16 bits this compares 0 with 0; it has force at 32 bits, where the suite is
        // acquired before PF_NewWorld fails.
        EXPECT_EQ(doztest::countOf(log, kAcquireWorldSuite), doztest::countOf(log, kReleaseWorldSuite));
        if (depthOf<P>() == 32) {
            EXPECT_EQ(log.back(), kReleaseWorldSuite);
        }
        EXPECT_EQ(this->host->outstanding().total(), 0);

        // With nothing owned, dispose has to return before it even acquires the World Suite; a
        // lone acquire and release would fail this check too.
        this->host->clearCallLog();
        w.dispose();
        EXPECT_TRUE(this->host->callLog().empty());
        return PF_Err_NONE;
    });
    // The log was emptied inside the run, so an entry here could come only from the destructor or
    // a later call. The message is evaluated on failure alone, so front() is not called on an
    // empty log.
    EXPECT_TRUE(this->host->callLog().empty()) << "the destructor called " << this->host->callLog().front();
}

// viewOf addresses the world's own pixels, row by row at the host's stride; writing every pixel
// through it leaves the rows' padding as the host made it.
TYPED_TEST(ScratchWorldTest, ViewOfAddressesTheWorldsPixelsAndKeepsToTheRows) {
    using P = TypeParam;
    this->run([&](PF_InData& in) {
        ScratchWorld w(&in);
        EXPECT_EQ(w.create(5, 3, depthOf<P>(), true), PF_Err_NONE);
        const PF_EffectWorld& world = w.world;
        // Without padding, stride and pixel width would be equal, and the address check below
        // could not tell a view that uses the wrong one.
        EXPECT_GT(world.rowbytes, A_long(5 * sizeof(P)));
        const doz::ImageView<P> view = doz::viewOf<P>(world);
        EXPECT_EQ(view.width, 5);
        EXPECT_EQ(view.height, 3);
        EXPECT_EQ(view.rowBytes, world.rowbytes);
        const auto* base = reinterpret_cast<unsigned char*>(world.data);
        // The last pixel of the last row. For PixelF a row holds 5 x 16 = 80 bytes of pixels, so a
        // view stepping by width would land at 2 x 80 + 64 = 224, short of the host's longer
        // stride.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(view.row(2) + 4),
                  base + 2 * std::ptrdiff_t(world.rowbytes) + 4 * sizeof(P));
        for (A_long y = 0; y < 3; ++y) {
            for (A_long x = 0; x < 5; ++x) {
                P& p = view.row(y)[x];
                p.alpha = p.red = p.green = p.blue = PixelTraits<P>::kFull;
            }
        }
        // Has to run while the world is still alive; what it finds wrong is gathered in
        // violations() and not returned.
        this->host->checkWorld(&world);
        EXPECT_TRUE(this->host->violations().empty());
        // Only the copied record loses its pixel pointer. w keeps the real one, so its destructor
        // still gives the world back.
        PF_EffectWorld noPixels = w.world;
        noPixels.data = nullptr;
        EXPECT_EQ(doz::viewOf<P>(noPixels).data, nullptr);
        return PF_Err_NONE;
    });
}

// Offsets are formed in 64 bits: a row far beyond 2 GiB into an image is addressed exactly. The
// record is made up; no pixel is touched.
TEST(ViewOf, OffsetsBeyondThirtyTwoBitsDoNotWrap) {
    alignas(16) static unsigned char anchor[16];
    PF_EffectWorld world{};
    world.data = reinterpret_cast<PF_PixelPtr>(anchor);
    world.width = 60000;
    world.height = 60000;
    // 960064 bytes a row, which fits a 32-bit field on its own. The product with the row number
    // does not: 59999 x 960064 is about 57.6 billion, past the 4.29 billion of 32 bits.
    world.rowbytes = 60000 * 16 + 64;
    const auto at = reinterpret_cast<std::uintptr_t>(doz::viewOf<PixelF>(world).row(59999) + 59999);
    // The ull factors make the expected value 64-bit from the first multiplication; int factors
    // could wrap in the same way as the code under test.
    const std::uint64_t expected = 59999ull * std::uint64_t(world.rowbytes) + 59999ull * 16;
    EXPECT_EQ(at - reinterpret_cast<std::uintptr_t>(anchor), expected);
}

TEST_F(HostGlueTest, DisposeWithoutCreateMakesNoHostCallAndDisposeGivesBackOnce) {
    run([&](PF_InData& in) {
        {
            // The inner scope ends before the log is read, so the check covers the destructor as
            // well as the explicit dispose.
            ScratchWorld never(&in);
            never.dispose();
        }
        EXPECT_TRUE(host->callLog().empty());

        ScratchWorld w(&in);
        EXPECT_EQ(w.create(3, 3, 8, true), PF_Err_NONE);
        w.dispose();
        w.dispose();
        EXPECT_EQ(doztest::countOf(host->callLog(), "PF_DisposeWorld"), 1);
        return PF_Err_NONE;
    });
    EXPECT_EQ(doztest::countOf(host->callLog(), "PF_DisposeWorld"), 1);  // not again in the destructor
}

// The float world's suite is acquired directly: its failure is create's error code, not an exception.
TEST_F(HostGlueTest, FloatCreateReturnsTheWorldSuiteAcquisitionError) {
    // Fails one acquisition only. The second create below meets a suite that is missing for good,
    // and there any error code will do.
    host->failCall(kAcquireWorldSuite, 1, PF_Err_OUT_OF_MEMORY);
    const Outcome o = run([&](PF_InData& in) {
        ScratchWorld w(&in);
        EXPECT_EQ(w.create(3, 3, 32, true), PF_Err_OUT_OF_MEMORY);
        EXPECT_FALSE(w.owned);
        host->setSuiteMissing("PF World Suite");
        EXPECT_NE(w.create(3, 3, 32, true), PF_Err_NONE);
        EXPECT_FALSE(w.owned);
        return PF_Err_NONE;
    });
    EXPECT_FALSE(o.threw);
    EXPECT_EQ(doztest::countOf(host->callLog(), "PF_NewWorld"), 0);
    // An acquisition that failed must not be paired with a release.
    EXPECT_EQ(doztest::countOf(host->callLog(), kReleaseWorldSuite), 0);
}

TEST_F(HostGlueTest, CreateRejectsAnUnknownDepthAndASecondCreate) {
    run([&](PF_InData& in) {
        ScratchWorld w(&in);
        // The depth is judged before the host is asked for anything, as the empty log on the next
        // line shows. 24 and 64 are rejected too: only bits per channel count, not bits per pixel.
        for (int depth : {0, 1, 24, 64}) EXPECT_EQ(w.create(3, 3, depth, true), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_TRUE(host->callLog().empty());
        EXPECT_EQ(w.create(3, 3, 16, true), PF_Err_NONE);
        const PF_PixelPtr first = w.world.data;
        EXPECT_EQ(w.create(3, 3, 16, true), PF_Err_BAD_CALLBACK_PARAM);  // would lose the first image
        // The refused call must leave the record alone. Overwriting it would lose the only pointer
        // to the first image, and it could then never be given back.
        EXPECT_EQ(w.world.data, first);
        return PF_Err_NONE;
    });
}

TEST_F(HostGlueTest, EverythingIsGivenBackWhileAnExceptionUnwinds) {
    const Outcome o = run([&](PF_InData& in) -> PF_Err {
        // Images of both creation paths and both buffer types are alive at the throw, so each
        // destructor has to acquire its suite while an exception is in flight.
        ScratchWorld mask(&in), distance(&in), boundary(&in);
        FloatBuffer floats(&in);
        IntBuffer ints(&in);
        EXPECT_EQ(mask.create(8, 8, 16, true), PF_Err_NONE);
        EXPECT_EQ(distance.create(8, 8, 32, true), PF_Err_NONE);
        EXPECT_EQ(boundary.create(8, 8, 16, true), PF_Err_NONE);
        EXPECT_EQ(floats.allocate(64), PF_Err_NONE);
        EXPECT_EQ(ints.allocate(8), PF_Err_NONE);
        // Shows that everything really was out before the throw; otherwise the counts after it
        // would prove little.
        EXPECT_EQ(host->outstanding().worlds, 3);
        EXPECT_EQ(host->outstanding().handles, 2);
        throw HostError(PF_Err_BAD_CALLBACK_PARAM);
    });
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(doztest::countOf(host->callLog(), "PF_DisposeWorld"), 3);
    EXPECT_EQ(doztest::countOf(host->callLog(), "host_dispose_handle"), 2);
}

// dispose raises the missing-suite failure and keeps the image; the destructor tries again.
TEST_F(HostGlueTest, DisposeWithoutTheWorldSuiteThrowsAndTheDestructorRetries) {
    run([&](PF_InData& in) {
        ScratchWorld w(&in);
        EXPECT_EQ(w.create(3, 3, 8, true), PF_Err_NONE);
        // An 8-bit create does not touch the World Suite, so the first acquisition is dispose's.
        // The fault is spent on it, which lets the destructor's attempt succeed.
        host->failCall(kAcquireWorldSuite, 1, PF_Err_OUT_OF_MEMORY);
        try {
            w.dispose();
            ADD_FAILURE() << "dispose without the World Suite did not throw";
        } catch (const HostError& e) {
            // The host's own code, out of memory, does not come through: the raised error carries
            // the missing-suite code instead.
            EXPECT_EQ(e.code(), PF_Err_BAD_CALLBACK_PARAM);
        }
        // Ownership has to survive the throw, since it is what makes the destructor try again.
        EXPECT_TRUE(w.owned);
        return PF_Err_NONE;
    });
    EXPECT_EQ(doztest::countOf(host->callLog(), "PF_DisposeWorld"), 1);
}

// With the suite gone for good the destructor cannot give the image back; it must not throw.
TEST(ScratchWorldDestructor, SwallowsAMissingWorldSuite) {
    auto host = doztest::makeHost();
    doztest::runAsRender(*host, [&](PF_InData& in) {
        // Held by pointer so that the destructor runs at a chosen statement, inside
        // EXPECT_NO_THROW.
        auto w = std::make_unique<ScratchWorld>(&in);
        EXPECT_EQ(w->create(3, 3, 16, true), PF_Err_NONE);
        host->setSuiteMissing("PF World Suite");
        EXPECT_NO_THROW(w.reset());
        return PF_Err_NONE;
    });
    // The image stays out, the accepted price of a destructor that does not throw.
    EXPECT_EQ(host->outstanding().worlds, 1);
    EXPECT_EQ(host->outstanding().suites, 0);
}

// ---- buffers

template <class Buffer>
class HostBufferTest : public HostGlueTest {};
using Buffers = ::testing::Types<FloatBuffer, IntBuffer>;
TYPED_TEST_SUITE(HostBufferTest, Buffers);

// Asks through the utils callbacks, not the Handle Suite. The exact log comparison after its use
// relies on this query leaving no entry.
A_u_longlong handleBytes(const PF_InData& in, PF_Handle h) {
    return in.utils->host_get_handle_size(h);
}

TYPED_TEST(HostBufferTest, AllocateAsksExactlyFourBytesPerElement) {
    // Zero is a valid count: the buffer still gets a handle of 0 bytes and a non-null pointer.
    // 4097 elements ask for 16388 bytes.
    for (const std::int32_t n : {0, 1, 3, 1000, 4097}) {
        SCOPED_TRACE(n);
        this->run([&](PF_InData& in) {
            TypeParam buffer(&in);
            this->host->clearCallLog();
            EXPECT_EQ(buffer.allocate(n), PF_Err_NONE);
            // A plain return rather than an ASSERT macro, which returns void and cannot be used in
            // a function that yields a PF_Err.
            if (buffer.data == nullptr || buffer.handle == nullptr) {
                ADD_FAILURE() << "no storage";
                return PF_Err_NONE;
            }
            EXPECT_EQ(handleBytes(in, buffer.handle), A_u_longlong(n) * 4);
            EXPECT_EQ(this->host->callLog(),
                      (std::vector<std::string>{kAcquireHandleSuite, "host_new_handle", "host_lock_handle",
                                                "ReleaseSuite:PF Handle Suite"}));
            // The handle stays locked while the buffer holds it, since data points into its
            // memory; release unlocks it.
            EXPECT_EQ(this->host->outstanding().locks, 1);
            using Element = std::remove_pointer_t<decltype(buffer.data)>;
            for (std::int32_t i = 0; i < n; ++i) buffer.data[i] = static_cast<Element>(i);
            int wrong = 0;
            // Mismatches are counted, so a broken buffer gives one failure instead of thousands.
            for (std::int32_t i = 0; i < n; ++i) wrong += buffer.data[i] != static_cast<Element>(i) ? 1 : 0;
            EXPECT_EQ(wrong, 0);
            buffer.release();
            EXPECT_EQ(buffer.data, nullptr);
            buffer.release();
            EXPECT_EQ(doztest::countOf(this->host->callLog(), "host_dispose_handle"), 1);
            EXPECT_EQ(doztest::countOf(this->host->callLog(), "host_unlock_handle"), 1);
            return PF_Err_NONE;
        });
        // Counted again once the buffer is destroyed: its destructor must not dispose of the
        // handle a second time.
        EXPECT_EQ(doztest::countOf(this->host->callLog(), "host_dispose_handle"), 1);
    }
}

// A handle the host cannot supply, or one that will not lock, leaves the buffer without storage and
// the call with PF_Err_OUT_OF_MEMORY; releasing it then asks the host for nothing.
TYPED_TEST(HostBufferTest, AFailedAllocationLeavesNoStorage) {
    // The second case is the harder one: the handle already exists when the lock fails, so
    // allocate has to dispose of it itself for the outstanding total to be 0.
    for (const char* failing : {"host_new_handle", "host_lock_handle"}) {
        SCOPED_TRACE(failing);
        this->host->failCall(failing, 1, PF_Err_OUT_OF_MEMORY);
        this->run([&](PF_InData& in) {
            TypeParam buffer(&in);
            EXPECT_EQ(buffer.allocate(16), PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(buffer.data, nullptr);
            EXPECT_EQ(buffer.handle, nullptr);
            EXPECT_EQ(this->host->outstanding().total(), 0) << this->host->outstanding().describe();
            this->host->clearCallLog();
            buffer.release();
            EXPECT_TRUE(this->host->callLog().empty()) << this->host->callLog().front();
            return PF_Err_NONE;
        });
        this->host->clearFaults();
    }
}

TYPED_TEST(HostBufferTest, AMissingHandleSuiteRaisesAndLeavesNothingOut) {
    this->host->setSuiteMissing("PF Handle Suite");
    const Outcome o = this->run([&](PF_InData& in) {
        TypeParam buffer(&in);
        (void)buffer.allocate(16);
        // Reached only if allocate returns, so it marks the absence of the exception as a failure.
        ADD_FAILURE() << "allocate without the Handle Suite did not throw";
        return PF_Err_NONE;
    });
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.thrown, PF_Err_BAD_CALLBACK_PARAM);
}

// release raises the missing-suite failure and keeps the handle; the destructor tries again.
TYPED_TEST(HostBufferTest, ReleaseWithoutTheSuiteThrowsAndTheDestructorRetries) {
    const Outcome o = this->run([&](PF_InData& in) {
        TypeParam buffer(&in);
        EXPECT_EQ(buffer.allocate(16), PF_Err_NONE);
        // Armed after allocate, which has already taken the suite once; the 1 therefore means the
        // next acquisition, the one in release.
        this->host->failCall(kAcquireHandleSuite, 1, PF_Err_OUT_OF_MEMORY);
        buffer.release();
        return PF_Err_NONE;
    });
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(doztest::countOf(this->host->callLog(), "host_dispose_handle"), 1);
}

// Unchecked, a negative count would turn into a wrong size: in 32 bits, -1 x 4 reads as 4294967292
// bytes, and the minimum x 4 wraps to 0. It has to be refused before the host is called.
TYPED_TEST(HostBufferTest, NegativeCountsAskTheHostForNothing) {
    this->run([&](PF_InData& in) {
        TypeParam buffer(&in);
        EXPECT_EQ(buffer.allocate(-1), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(buffer.allocate(std::numeric_limits<std::int32_t>::min()), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_TRUE(this->host->callLog().empty());
        return PF_Err_NONE;
    });
}

// ---- every host call failing in turn

// Scratch images of the three depths and two buffers, used the way a render stage uses them:
// the first error ends the stage.
PF_Err scratchStage(PF_InData& in) {
    ScratchWorld w8(&in), w16(&in), w32(&in);
    FloatBuffer floats(&in);
    IntBuffer ints(&in);
    if (PF_Err err = w8.create(9, 4, 8, true)) return err;
    if (PF_Err err = w16.create(9, 4, 16, true)) return err;
    if (PF_Err err = w32.create(9, 4, 32, true)) return err;
    if (PF_Err err = floats.allocate(72)) return err;
    if (PF_Err err = ints.allocate(9)) return err;
    for (int i = 0; i < 72; ++i) floats.data[i] = float(i);
    for (int i = 0; i < 9; ++i) ints.data[i] = i;
    // The last pixel of the 9 x 4 image takes the last of the 72 floats, so the far ends of both
    // are touched.
    doz::viewOf<PixelF>(w32.world).row(3)[8].alpha = floats.data[71];
    // Given back by explicit calls, so that a missing suite raises out of the stage; in a
    // destructor it would be swallowed. Whatever is still held at that point is returned by the
    // destructors.
    ints.release();
    floats.release();
    w32.dispose();
    w16.dispose();
    w8.dispose();
    return PF_Err_NONE;
}

TEST(ScratchFaultSweep, EveryFailingHostCallEndsCleanly) {
    // A run without faults records the calls in order. Each later run repeats them up to the one
    // made to fail, so a name and its occurrence number pick out one place in the stage.
    std::vector<std::string> log;
    {
        auto host = doztest::makeHost();
        const Outcome o = doztest::runAsRender(*host, scratchStage);
        ASSERT_FALSE(o.threw);
        ASSERT_EQ(o.returned, PF_Err_NONE);
        doztest::expectClean(*host);
        log = host->callLog();
    }
    // Keeps the sweep from passing on a log that is nearly empty.
    ASSERT_GT(log.size(), 20u);
    for (const doztest::NumberedCall& call : doztest::numberCalls(log)) {
        SCOPED_TRACE(call.name + " #" + std::to_string(call.nth));
        // A new host for each call, so that occurrence counts and outstanding items start from
        // nothing.
        auto host = doztest::makeHost();
        host->failCall(call.name, call.nth, PF_Err_OUT_OF_MEMORY);
        const Outcome o = doztest::runAsRender(*host, scratchStage);
        // The World Suite is acquired both to create a float world and to dispose of any world,
        // with different outcomes. The call that followed in the faultless log tells the two
        // apart; it is empty for the last entry.
        const std::string next = call.position + 1 < log.size() ? log[call.position + 1] : "";
        if (call.name == "PF_DisposeWorld") {
            // The host refused to take the image back. It is not offered again: disposal happens
            // exactly once, and its result is not reported.
            EXPECT_EQ(host->outstanding().worlds, 1);
            // Only the world is out: the suite taken for the disposal went back although the
            // disposal failed.
            EXPECT_EQ(host->outstanding().total(), 1) << host->outstanding().describe();
            EXPECT_FALSE(o.threw);
            EXPECT_EQ(o.returned, PF_Err_NONE);
            continue;
        }
        // Holds for raised errors too: the fault hits a single call, so when an explicit release
        // or dispose throws, the destructor's second attempt gets its suite.
        doztest::expectClean(*host);
        if (call.name == "new_world" || call.name == "PF_NewWorld" || call.name == "host_new_handle" ||
            call.name == "host_lock_handle" || (call.name == kAcquireWorldSuite && next == "PF_NewWorld")) {
            // Creation and allocation report the failure as their result.
            EXPECT_FALSE(o.threw);
            EXPECT_EQ(o.returned, PF_Err_OUT_OF_MEMORY);
        } else if (call.name.rfind("AcquireSuite:", 0) == 0) {
            // Disposal and the buffer operations raise the missing-suite failure.
            EXPECT_TRUE(o.threw);
            // Differs from the injected out-of-memory code, so it shows the error was raised by
            // the missing-suite path and not passed on from the host.
            EXPECT_EQ(o.thrown, PF_Err_BAD_CALLBACK_PARAM);
        } else {
            // Suite release, unlock, handle and world disposal report nothing.
            EXPECT_FALSE(o.threw);
            EXPECT_EQ(o.returned, PF_Err_NONE);
        }
    }
}

}  // namespace
