// The frames a render keeps in flight: the choice from the threads, the
// frames, what one frame takes and the room the system leaves; and the
// estimate of what one frame takes as it grows with the frame.
#include "frame_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using dozkey::chooseInFlight;
using dozkey::frameBytesInFlight;
using dozkey::InFlight;
using dozkey::MemoryRoom;

// The unit is widened to 64 bits before the shift, so products such as `16 * kGB` are computed
// without overflowing an int.
constexpr std::uint64_t kMB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGB = kMB << 10;
// Default construction leaves it empty. An empty bound is skipped, unlike a bound of 0, which
// leaves room for no frame.
const std::optional<std::uint64_t> kUnknown;

// One call of `chooseInFlight` and the choice expected from it. The frames times the threads each
// one gets never exceed the threads given, counting at least one.
struct Case {
    const char* name;
    int threads, frames;
    std::uint64_t frameBytes;
    // In order: the machine's memory, the cgroup's room and the address space. The tightest known
    // one decides.
    MemoryRoom room;
    int inFlight, iterateThreads;
    // True only where the room lowers the choice below what threads and frames already allow. One
    // thread with no room still gets its one frame, so that row expects false.
    bool memoryBound;
    // Last and defaulted, so rows without a decoder or encoder can leave it out.
    int otherThreads = 0;
};

// Three quarters of the room is shared out in whole frames, then the threads are divided by the
// frames, both rounding down. With 2 GB and 400 MB frames, 1536 / 400 gives 3 frames, and 15 / 3
// gives 5 threads each. With 700 MB and 100 MB frames, 525 / 100 gives 5, and 16 / 5 gives 3, so
// 15 of the 16 threads work.
const Case kCases[] = {
    {"plenty of memory: a frame per thread", 15, 100, 93 * kMB, {16 * kGB, kUnknown, kUnknown}, 15, 1, false},
    {"fewer frames than threads: the rest split the loops",
     15,
     4,
     93 * kMB,
     {16 * kGB, kUnknown, kUnknown},
     4,
     3,
     false},
    {"4K frames in 2 GB: 3 of them, 5 threads each",
     15,
     100,
     400 * kMB,
     {2 * kGB, kUnknown, kUnknown},
     3,
     5,
     true},
    {"3/4 of the room holds 3 frames exactly",
     8,
     100,
     100 * kMB,
     {400 * kMB, kUnknown, kUnknown},
     3,
     2,
     true},
    {"a byte short of 3 frames: 2", 8, 100, 100 * kMB, {400 * kMB - 2, kUnknown, kUnknown}, 2, 4, true},
    {"room for none: still one, on every thread",
     15,
     100,
     93 * kMB,
     {100 * kMB, kUnknown, kUnknown},
     1,
     15,
     true},
    {"no room at all: one", 4, 10, 93 * kMB, {0, kUnknown, kUnknown}, 1, 4, true},
    {"the cgroup tighter than the machine", 15, 100, 93 * kMB, {16 * kGB, 1 * kGB, kUnknown}, 8, 1, true},
    {"the machine tighter than the cgroup", 15, 100, 93 * kMB, {1 * kGB, 16 * kGB, kUnknown}, 8, 1, true},
    {"the address space less the threads' stacks and arenas",
     15,
     100,
     93 * kMB,
     {16 * kGB, kUnknown, 2 * kGB},
     4,
     3,
     true},
    {"a clip's decoder and encoder threads in the address space too",
     8,
     100,
     93 * kMB,
     {16 * kGB, kUnknown, 2 * kGB},
     1,
     8,
     true,
     16},
    {"the decoder's threads count in the address space only",
     8,
     100,
     93 * kMB,
     {1 * kGB, kUnknown, kUnknown},
     8,
     1,
     false,
     16},
    {"an address space the threads alone fill: one",
     15,
     100,
     93 * kMB,
     {16 * kGB, kUnknown, 1 * kGB},
     1,
     15,
     true},
    {"the frame's size unknown: no bound", 15, 100, 0, {100 * kMB, 100 * kMB, 100 * kMB}, 15, 1, false},
    {"the room unknown: no bound", 15, 100, 93 * kMB, {kUnknown, kUnknown, kUnknown}, 15, 1, false},
    {"one thread", 1, 100, 93 * kMB, {16 * kGB, kUnknown, kUnknown}, 1, 1, false},
    {"one thread, no room: one, not bound", 1, 100, 93 * kMB, {0, kUnknown, kUnknown}, 1, 1, false},
    {"threads not given a count: one", 0, 100, 93 * kMB, {16 * kGB, kUnknown, kUnknown}, 1, 1, false},
    {"16 threads, 5 frames fit: the leftover thread unused",
     16,
     100,
     100 * kMB,
     {700 * kMB, kUnknown, kUnknown},
     5,
     3,
     true},
};

TEST(FramesInFlight, ChosenFromThreadsFramesAndRoom) {
    for (const Case& c : kCases) {
        // Names the row in a failure, since all rows share the same three checks.
        SCOPED_TRACE(c.name);
        const InFlight choice = chooseInFlight(c.threads, c.frames, c.frameBytes, c.room, c.otherThreads);
        EXPECT_EQ(choice.frames, c.inFlight);
        EXPECT_EQ(choice.iterateThreads, c.iterateThreads);
        EXPECT_EQ(choice.memoryBound, c.memoryBound);
    }
}

// The estimate grows with the pixels, the depth, the matte's refinement and
// the finishing stages.
TEST(FramesInFlight, FrameBytesGrowWithSizeDepthRefinementAndFinishing) {
    for (const int depth : {8, 16, 32})
        for (const bool refined : {false, true}) {
            SCOPED_TRACE(testing::Message() << depth << (refined ? " refined" : ""));
            const std::uint64_t hd = frameBytesInFlight(1920, 1080, depth, refined);
            // Twice the width and height is four times the pixels. Exact equality means the
            // estimate has no fixed part that ignores the frame's size.
            EXPECT_EQ(frameBytesInFlight(3840, 2160, depth, refined), 4 * hd);
            EXPECT_GT(frameBytesInFlight(1920, 1080, depth, true),
                      frameBytesInFlight(1920, 1080, depth, false));
            // Compares 8 with 16 and 16 with 32; doubling 32 would ask for a depth outside those
            // tried here.
            if (depth != 32) {
                EXPECT_LT(hd, frameBytesInFlight(1920, 1080, depth * 2, refined));
            }
        }
    using dozkey::finishExtraBytes;
    using dozkey::FinishMemory;
    // With the first field false the other two must add nothing, though both are set here.
    EXPECT_EQ(finishExtraBytes(1920, 1080, 16, FinishMemory{false, 2, true}), 0u) << "no stage, no memory";
    // The baseline for the checks below, which raise the second and third fields separately.
    const std::uint64_t stage = finishExtraBytes(1920, 1080, 16, FinishMemory{true, 0, false});
    EXPECT_GT(stage, 0u);
    EXPECT_GT(finishExtraBytes(1920, 1080, 16, FinishMemory{true, 1, false}), stage);
    EXPECT_GT(finishExtraBytes(1920, 1080, 16, FinishMemory{true, 2, false}),
              finishExtraBytes(1920, 1080, 16, FinishMemory{true, 1, false}));
    EXPECT_GT(finishExtraBytes(1920, 1080, 16, FinishMemory{true, 0, true}), stage);
    EXPECT_EQ(finishExtraBytes(3840, 2160, 16, FinishMemory{true, 2, true}),
              4 * finishExtraBytes(1920, 1080, 16, FinishMemory{true, 2, true}));
    // A size of 0 is what `chooseInFlight` takes as unknown, so an empty frame sets no bound.
    EXPECT_EQ(frameBytesInFlight(0, 1080, 8, true), 0u);
    // A negative width must not reach the unsigned arithmetic, where it would become an enormous
    // size.
    EXPECT_EQ(frameBytesInFlight(-5, 1080, 8, true), 0u);
}

// The cgroups' room read from trees laid out as the kernel's (version 2 and
// version 1), in a folder of the test's own.
class CgroupRoom : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir_ = std::filesystem::temp_directory_path() / ("dozkey_cgroup_" + std::to_string(getpid()));
        // Clears what an interrupted run with the same id may have left; a missing folder is no
        // error.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Writing a file again replaces its text, which lets a test change one limit between readings.
    // The temporary stream closes at the end of its statement, so the text is on file before
    // `room` reads it.
    void put(const std::string& file, const std::string& text) {
        const std::filesystem::path p = dir_ / file;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }
    // Takes the text of a process's cgroup list, one `id:controllers:path` line per hierarchy;
    // version 2 has id 0 and no controllers.
    std::optional<std::uint64_t> room(const std::string& cgroups) {
        std::istringstream in(cgroups);
        return dozkey::cgroupRoom(in, dir_ / "v2", dir_ / "v1");
    }
    std::filesystem::path dir_;
};

TEST_F(CgroupRoom, TheTightestLimitOfTheGroupAndThoseAbove) {
    put("v2/memory.max", "max");  // the root: no limit
    put("v2/a/memory.max", "1000");
    put("v2/a/memory.current", "400");
    put("v2/a/b/memory.max", "max");
    put("v2/a/b/memory.current", "300");
    // 1000 - 400 leaves 600 in the parent, while the group's own "max" sets no bound.
    EXPECT_EQ(room("0::/a/b\n"), 600u) << "the parent's limit binds";
    put("v2/a/b/memory.max", "500");
    // 500 - 300 leaves 200, less than the parent's 600.
    EXPECT_EQ(room("0::/a/b\n"), 200u) << "the group's own binds";
    put("v2/a/b/memory.current", "900");
    // 500 - 900 would wrap round to a huge unsigned number, so the room has to stop at 0.
    EXPECT_EQ(room("0::/a/b\n"), 0u) << "over its limit: no room";
    EXPECT_EQ(room("0::/\n"), std::nullopt) << "the root sets none";
    EXPECT_EQ(room("0::/elsewhere\n"), std::nullopt) << "a group not there";
    EXPECT_EQ(room(""), std::nullopt);

    // Version 1: "no limit" is the largest multiple of a page.
    put("v1/memory.limit_in_bytes", "9223372036854771712");
    // This is 2^63 - 4096. Taken as a real limit it would give a vast room instead of none known.
    put("v1/p/memory.limit_in_bytes", "9223372036854771712");
    put("v1/p/memory.usage_in_bytes", "123");
    EXPECT_EQ(room("4:memory:/p\n3:cpuset:/\n"), std::nullopt);
    put("v1/p/memory.limit_in_bytes", "5000");
    // 5000 - 123 = 4877; the cpuset line adds no limit.
    EXPECT_EQ(room("4:memory:/p\n3:cpuset:/\n"), 4877u);
    // Both: the least.
    EXPECT_EQ(room("4:memory:/p\n0::/a/b\n"), 0u);
    put("v2/a/b/memory.current", "0");
    // The group's own 500 is now the least, against 600 in its parent and 4877 in version 1.
    EXPECT_EQ(room("4:memory:/p\n0::/a/b\n"), 500u);
}

}  // namespace
