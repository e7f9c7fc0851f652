// How many frames a render keeps in flight: as many as it has threads for,
// and no more than the memory left for them holds, so that a run never
// takes the machine into swap nor past its cgroup's or address space's
// limit. What one frame in flight takes is estimated from its size, the
// depth it renders at and whether the effect refines its matte; what is
// left is read from the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>

namespace dozkey {

// The bytes one frame in flight takes: the frame as read, its source and
// output worlds, the output as written, and with edge thin or edge blur on
// the matte, boundary and distance worlds, the blur's weights and the
// distance's scratch. Fitted to the peak resident memory of sequences at 1,
// 2 and 4 threads (1080p and 4K, 8 and 16 bits and float, with and without
// an edge blur), rounded up. `depth` is the render depth: 8, 16 or 32.
std::uint64_t frameBytesInFlight(int width, int height, int depth, bool refined);

// The finishing stages' part of a frame in flight (not measured; from what
// they hold): with any stage on, a copy of the output world and the edge
// band; a garbage or holdout matte its image and coverage in floats (8 bytes
// a pixel each); a clean plate its image and the screen colour per pixel in
// float RGB (24).
struct FinishMemory {
    bool any = false;
    int mattes = 0;  // garbage and holdout mattes, 0 to 2
    bool cleanPlate = false;
};
std::uint64_t finishExtraBytes(int width, int height, int depth, const FinishMemory& finish);

// What a clip's frame in flight takes beside frameBytesInFlight(): the
// frames decoded ahead and keyed behind it in the pool, its picture for the
// encoder and the encoder's own (fitted as above to clips at 1080p).
std::uint64_t clipFrameExtraBytes(int width, int height, int depth);

// What is left for a run, each part unknown (nothing) when the system does
// not say or sets no limit.
struct MemoryRoom {
    std::optional<std::uint64_t> available;     // MemAvailable (/proc/meminfo)
    std::optional<std::uint64_t> cgroup;        // the limit less the use, the tightest cgroup (v2 or v1)
    std::optional<std::uint64_t> addressSpace;  // RLIMIT_AS less the address space in use
};

// The room of this process now.
MemoryRoom memoryRoom();

// The least room under the memory limits of the cgroups that `cgroups` (as
// /proc/self/cgroup reads) names and those above them: version 2's
// memory.max less memory.current below `v2Root` ("0::/path"), version 1's
// memory.limit_in_bytes less memory.usage_in_bytes below `v1Root`
// ("N:memory:/path"); nothing when none sets a limit.
std::optional<std::uint64_t> cgroupRoom(std::istream& cgroups, const std::filesystem::path& v2Root,
                                        const std::filesystem::path& v1Root);

// The address space a thread of the run takes beside the frames' pixels:
// its stack (8 MB) and the allocator's arena for it (64 MB reserved).
inline constexpr std::uint64_t kThreadAddressSpace = std::uint64_t{72} << 20;

struct InFlight {
    int frames = 1;            // frames in flight, each on a host of its own
    int iterateThreads = 1;    // threads that split each frame's pixel loops
    bool memoryBound = false;  // fewer frames than threads and frames would give, for want of memory
};

// Of `threads` threads and `frames` frames to render, each taking
// `frameBytes` (0: not known, no bound): a frame per thread while there are
// frames enough, no more than fit in 3/4 of the room (of the address
// space, less kThreadAddressSpace for each of the threads), at least one;
// the threads left over split the pixel loops.
// `otherThreads`: the run's threads beside them (a clip's decoder and
// encoders), in the address space too.
InFlight chooseInFlight(int threads, int frames, std::uint64_t frameBytes, const MemoryRoom& room,
                        int otherThreads = 0);

// The size and render depth of the image at `path`, from its header; nothing
// when it cannot be read (the frame then fails as it is rendered).
struct FrameShape {
    int width = 0, height = 0;
    int depth = 8;
};
std::optional<FrameShape> frameShapeOf(const std::filesystem::path& path, int requestedDepth);

}  // namespace dozkey
