// A soak of dozkey: 2,000 frames of a small sequence (192x108 8-bit RGB PNG,
// 20 distinct pictures made from the bundled sample, each linked under 100
// frame numbers) keyed at 2 threads with an edge thin and a Euclidean edge
// blur into RGBA PNG, as a user runs it. Every 50 frames done (as dozkey's
// progress lines report them) the process's resident memory (VmRSS) and its
// open file descriptors (/proc/PID/fd) are sampled.
//
//   bench_soak [--benchmark_filter=...]
//
// Counters: rss_growth_pct, the growth of resident memory from frame 200
// (after warm-up: pools, the image library's plug-ins and caches) to frame
// 2,000, in percent (flat memory is under 5); rss_mb_200 and rss_mb_2000;
// fd_held_min and fd_held_max, the descriptors the process holds apart from
// frames in flight, over the samples from frame 50 on (constant: equal), and
// fd_frames_max, the most held for frames in flight at once (each frame holds
// its input and its output's temporary file while it reads or writes them). The samples are printed as a
// table on stderr.
//
// The frames are made once into /tmp/dozkey_bench_soak and reused.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 192, kHeight = 108, kFrames = 2000, kDistinct = 20, kEvery = 50, kWarm = 200;
const fs::path kDir = "/tmp/dozkey_bench_soak";

std::string framePath(const char* stem, int frame) {
    return dozbench::framePath(kDir, stem, frame);
}

// Picture k of kDistinct: the sample scaled to 192x108, moved k pixels
// right (wrapping); frame f links picture f % kDistinct.
void makeFrames() {
    if (fs::exists(framePath("plate", kFrames))) return;
    fs::create_directories(kDir);
    const std::vector<unsigned char> small = dozbench::scaledSample(kWidth, kHeight);
    for (int k = 0; k < kDistinct; ++k) {
        const std::vector<unsigned char> frame = dozbench::shiftedRight(small, kWidth, kHeight, k);
        auto out = OIIO::ImageOutput::create("png");
        const OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
        const std::string path = (kDir / ("picture" + std::to_string(k) + ".png")).string();
        if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::UINT8, frame.data()) ||
            !out->close())
            throw std::runtime_error("cannot write the pictures");
    }
    for (int f = kFrames; f >= 1; --f) {
        fs::remove(framePath("plate", f));
        fs::create_hard_link(kDir / ("picture" + std::to_string(f % kDistinct) + ".png"),
                             framePath("plate", f));
    }
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct Descriptors {
    int held = 0;    // open apart from frames in flight
    int frames = 0;  // a frame's input or its output's temporary file
};

// The process's open descriptors, those of frames in flight told apart by
// naming a file of the sequence's folder. While the image library's messages
// are captured, standard error names an unlinked temporary file and its own
// pipe is held under another number; a sample is taken outside those
// windows (tried again for up to a second), so that the count held apart
// from frames is comparable from sample to sample.
Descriptors openDescriptors(pid_t pid) {
    const std::string dir = kDir.string() + "/";
    Descriptors d;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        d = {};
        bool capturing = false;
        std::error_code ec;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(it->path(), linkError).string();
            if (linkError) continue;  // closed while listed
            capturing = capturing || target.ends_with(" (deleted)");
            ++(target.rfind(dir, 0) == 0 ? d.frames : d.held);
        }
        if (!capturing) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return d;
}

struct Sample {
    int frames;
    long rssKb;
    Descriptors fds;
};

// Runs dozkey over the sequence, its progress lines read from a pipe as they
// come; a sample is taken as each 50th frame is reported done. Returns the
// exit status.
int runSampled(std::vector<Sample>& samples) {
    std::vector<std::string> args = {DOZKEY_PATH,
                                     "render",
                                     (kDir / "plate.####.png").string(),
                                     "-o",
                                     (kDir / "keyed.####.png").string(),
                                     "--frames",
                                     "1-" + std::to_string(kFrames),
                                     "--threads",
                                     "2",
                                     "--param",
                                     "Color 1=0,177,64",
                                     "--param",
                                     "Color Space=YUV",
                                     "--param",
                                     "Threshold=0.2",
                                     "--param",
                                     "Edge Thin/Amount=-1",
                                     "--param",
                                     "Edge Blur/Amount=3",
                                     "--param",
                                     "Edge Blur/Distance Type=Euclidean"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, DOZKEY_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start dozkey");
    }
    // "dozkey: frame F done, N of M, ..." per frame, the count N in order.
    const std::regex done(R"(^dozkey: frame \d+ done, (\d+) of)");
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::smatch m;
            const std::string line = pending.substr(0, end);
            if (std::regex_search(line, m, done) && std::stoi(m[1]) % kEvery == 0)
                samples.push_back({std::stoi(m[1]), residentKb(pid), openDescriptors(pid)});
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BM_Soak(benchmark::State& state) {
    makeFrames();
    for (auto _ : state) {
        std::vector<Sample> samples;
        const auto start = std::chrono::steady_clock::now();
        const int code = runSampled(samples);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (code != 0) {
            state.SkipWithError(("dozkey exited with " + std::to_string(code)).c_str());
            return;
        }
        const auto at = [&](int frames) {
            const auto it = std::find_if(samples.begin(), samples.end(),
                                         [&](const Sample& s) { return s.frames == frames; });
            return it == samples.end() ? -1L : it->rssKb;
        };
        if (at(kWarm) <= 0 || at(kFrames) <= 0) {
            state.SkipWithError("dozkey's progress gave no samples at frames 200 and 2000");
            return;
        }
        std::fprintf(stderr, "frames  rss_kb  fds_held  fds_frames\n");
        int fdMin = 1 << 30, fdMax = 0, fdFrames = 0;
        for (const Sample& s : samples) {
            std::fprintf(stderr, "%6d %7ld %9d %11d\n", s.frames, s.rssKb, s.fds.held, s.fds.frames);
            fdMin = std::min(fdMin, s.fds.held);
            fdMax = std::max(fdMax, s.fds.held);
            fdFrames = std::max(fdFrames, s.fds.frames);
        }
        state.counters["rss_mb_200"] = double(at(kWarm)) / 1024.0;
        state.counters["rss_mb_2000"] = double(at(kFrames)) / 1024.0;
        state.counters["rss_growth_pct"] = 100.0 * double(at(kFrames) - at(kWarm)) / double(at(kWarm));
        state.counters["fd_held_min"] = fdMin;
        state.counters["fd_held_max"] = fdMax;
        state.counters["fd_frames_max"] = fdFrames;
        state.counters["fps"] =
            kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
