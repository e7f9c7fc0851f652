#include "frame_memory.h"

#include <OpenImageIO/imageio.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dozkey {

std::uint64_t frameBytesInFlight(int width, int height, int depth, bool refined) {
    const std::uint64_t pixels = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    // A world's pixel: four channels of the render depth.
    const std::uint64_t world = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    // The frame read, source and output worlds and the output written (with
    // its conversions): five worlds' worth. Refined: the matte and boundary
    // at the render depth, the float distance world (16), the blur's
    // weights (4) and the Euclidean distance's scratch (under 1).
    const std::uint64_t perPixel = 5 * world + (refined ? 2 * world + 21 : 0);
    return pixels * perPixel;
}

std::uint64_t finishExtraBytes(int width, int height, int depth, const FinishMemory& finish) {
    if (!finish.any) return 0;
    const std::uint64_t pixels = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    const std::uint64_t world = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    return pixels *
           (world + 2 + 8 * std::uint64_t(std::clamp(finish.mattes, 0, 2)) + (finish.cleanPlate ? 24 : 0));
}

std::uint64_t clipFrameExtraBytes(int width, int height, int depth) {
    const std::uint64_t pixels = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    return pixels * 6 * (depth == 8 ? 4 : depth == 16 ? 8 : 16);
}

namespace {

// "MemAvailable:   123456 kB" of /proc/meminfo, in bytes.
std::optional<std::uint64_t> memAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kb * 1024;
    }
    return std::nullopt;
}

// One number in a file of its own; nothing for "max", missing or unreadable.
std::optional<std::uint64_t> numberIn(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text == "max") return std::nullopt;
    try {
        return std::stoull(text);
    } catch (...) {
        return std::nullopt;
    }
}

// The least room under the limit of the cgroup at `path` below `root` and
// of those above it up to `root`: `maxName` less `usedName`, a limit from
// 2^60 up read as none (version 1 writes "no limit" as the largest multiple
// of a page).
std::optional<std::uint64_t> roomUnder(const std::filesystem::path& root, const std::string& path,
                                       const char* maxName, const char* usedName) {
    std::optional<std::uint64_t> room;
    std::filesystem::path group = root;
    std::vector<std::filesystem::path> groups{group};
    for (const std::filesystem::path& part : std::filesystem::path(path).relative_path())
        if (!part.empty() && part != "." && part != "..") groups.push_back(group /= part);
    for (const std::filesystem::path& g : groups) {
        const std::optional<std::uint64_t> max = numberIn(g / maxName);
        if (!max || *max >= (std::uint64_t{1} << 60)) continue;
        const std::uint64_t used = numberIn(g / usedName).value_or(0);
        const std::uint64_t left = *max > used ? *max - used : 0;
        room = room ? std::min(*room, left) : left;
    }
    return room;
}

}  // namespace

std::optional<std::uint64_t> cgroupRoom(std::istream& cgroups, const std::filesystem::path& v2Root,
                                        const std::filesystem::path& v1Root) {
    std::string line;
    std::optional<std::uint64_t> room;
    const auto least = [&](std::optional<std::uint64_t> r) {
        if (r) room = room ? std::min(*room, *r) : *r;
    };
    while (std::getline(cgroups, line)) {
        if (line.rfind("0::", 0) == 0)
            least(roomUnder(v2Root, line.substr(3), "memory.max", "memory.current"));
        const std::size_t memory = line.find(":memory:");
        if (memory != std::string::npos)
            least(
                roomUnder(v1Root, line.substr(memory + 8), "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
    return room;
}

namespace {

// RLIMIT_AS less this process's address space (VmSize of /proc/self/status).
std::optional<std::uint64_t> addressSpaceRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::ifstream in("/proc/self/status");
    std::string line;
    std::uint64_t used = 0;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) {
            std::istringstream fields(line.substr(7));
            std::uint64_t kb = 0;
            if (fields >> kb) used = kb * 1024;
        }
    const std::uint64_t max = limit.rlim_cur;
    return max > used ? max - used : 0;
}

}  // namespace

MemoryRoom memoryRoom() {
    std::ifstream cgroups("/proc/self/cgroup");
    return MemoryRoom{memAvailable(), cgroupRoom(cgroups, "/sys/fs/cgroup", "/sys/fs/cgroup/memory"),
                      addressSpaceRoom()};
}

InFlight chooseInFlight(int threads, int frames, std::uint64_t frameBytes, const MemoryRoom& room,
                        int otherThreads) {
    threads = std::max(threads, 1);
    const int wanted = std::max(1, std::min(threads, frames));
    int fit = wanted;
    // Of 3/4 of `left`, `aside` set aside, the frames that fit in the rest.
    const auto bound = [&](std::optional<std::uint64_t> left, std::uint64_t aside) {
        if (!left) return;
        const std::uint64_t usable = *left / 4 * 3;
        const std::uint64_t n = usable > aside ? (usable - aside) / frameBytes : 0;
        fit = int(std::min<std::uint64_t>(std::uint64_t(fit), n));
    };
    if (frameBytes > 0) {
        bound(room.available, 0);
        bound(room.cgroup, 0);
        // Every thread of the run, whichever frame it splits the loops of,
        // has its stack and arena in the address space.
        bound(room.addressSpace, std::uint64_t(threads + std::max(otherThreads, 0)) * kThreadAddressSpace);
    }
    InFlight choice;
    choice.frames = std::max(fit, 1);
    choice.memoryBound = choice.frames < wanted;
    choice.iterateThreads = std::max(1, threads / choice.frames);
    return choice;
}

std::optional<FrameShape> frameShapeOf(const std::filesystem::path& path, int requestedDepth) {
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) {
        (void)OIIO::geterror();  // not left for the next reader's message
        return std::nullopt;
    }
    const OIIO::ImageSpec& spec = in->spec();
    FrameShape shape;
    shape.width = spec.width;
    shape.height = spec.height;
    const auto base = OIIO::TypeDesc::BASETYPE(spec.format.basetype);
    shape.depth = requestedDepth != 0              ? requestedDepth
                  : base == OIIO::TypeDesc::UINT8  ? 8
                  : base == OIIO::TypeDesc::UINT16 ? 16
                                                   : 32;
    in->close();
    return shape;
}

}  // namespace dozkey
