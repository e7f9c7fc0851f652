// dozkey end to end on a sequence, as a user runs it: 100 frames of
// 1920x1080 8-bit RGB PNG made from the bundled sample, keyed with three
// colours and an edge blur into RGBA PNG, at 1 and 2 threads. Beside it, in
// the same run, ffmpeg keying the same frames with three chained colorkey
// filters into RGBA PNG at the same thread count (skipped when ffmpeg is not
// on the PATH).
//
//   bench_sequence [--benchmark_filter=...]
//
// Counters: fps, frames per second of the whole command (start-up included);
// for dozkey also read_share, render_share and write_share, the parts of the
// frames' time spent reading, rendering (with the conversions to and from
// the host's pixels) and writing, from `dozkey render --timings`, and
// host_share, the part spent on the simulated host's own image work.
//
// PNG compression, the same for both: zlib level 1 with the "up" row filter
// on every row (dozkey's default, --png-level 1; ffmpeg's PNG encoder with
// -compression_level 1 -pred up). Both write 8-bit RGBA.
//
// The frames are made once into /tmp/dozkey_bench_sequence and reused.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_programs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100;
const fs::path kDir = "/tmp/dozkey_bench_sequence";

// The sample's green and two of its darker and lighter neighbours.
const std::vector<std::string> kDozkeyKey = {
    "--param", "Number of Colors=3", "--param", "Color 1=0,177,64",
    "--param", "Color 2=0,150,55",   "--param", "Color 3=30,200,90",
    "--param", "Color Space=YUV",    "--param", "Threshold=0.2",
    "--param", "Edge Blur/Amount=5", "--param", "Edge Blur/Distance Type=Euclidean",
};
const char* kFfmpegKey =
    "format=rgba,colorkey=0x00B140:0.2:0.1,colorkey=0x009637:0.2:0.1,colorkey=0x1EC85A:0.2:0.1";

std::string framePath(const char* stem, int frame) {
    return dozbench::framePath(kDir, stem, frame);
}

// Frame f: the sample scaled bilinearly to 1920x1080, moved f pixels right
// (wrapping), so that no two frames are the same.
void makeFrames() {
    if (fs::exists(framePath("plate", kFrames))) return;
    fs::create_directories(kDir);
    const std::vector<unsigned char> big = dozbench::scaledSample(kWidth, kHeight);
    for (int f = 1; f <= kFrames; ++f) {
        const std::vector<unsigned char> frame = dozbench::shiftedRight(big, kWidth, kHeight, f);
        auto out = OIIO::ImageOutput::create("png");
        const OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
        if (!out || !out->open(framePath("plate", f), spec) ||
            !out->write_image(OIIO::TypeDesc::UINT8, frame.data()) || !out->close())
            throw std::runtime_error("cannot write the frames");
    }
}

double share(const std::string& text, const char* stage) {
    const std::regex re(std::string(stage) + " [0-9.]+ ms \\(([0-9.]+)%\\)");
    std::smatch m;
    return std::regex_search(text, m, re) ? std::stod(m[1]) / 100.0 : -1.0;
}

void BM_Dozkey(benchmark::State& state) {
    makeFrames();
    const std::string threads = std::to_string(state.range(0));
    std::vector<std::string> args = {"render",    (kDir / "plate.####.png").string(),
                                     "-o",        (kDir / "dozkey.####.png").string(),
                                     "--frames",  "1-100",
                                     "--threads", threads,
                                     "--quiet",   "--timings"};
    args.insert(args.end(), kDozkeyKey.begin(), kDozkeyKey.end());
    for (auto _ : state) {
        doztest::ToolResult r;
        const double seconds = dozbench::runSeconds(DOZKEY_PATH, args, r);
        if (r.exitCode != 0) {
            state.SkipWithError(("dozkey failed: " + r.err).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["fps"] = kFrames / seconds;
        state.counters["read_share"] = share(r.err, "reading");
        state.counters["render_share"] = share(r.err, "rendering");
        state.counters["write_share"] = share(r.err, "writing");
        state.counters["host_share"] = share(r.err, "the simulated host's own work");
    }
}
BENCHMARK(BM_Dozkey)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Ffmpeg(benchmark::State& state) {
    const std::string ffmpeg = dozbench::programPath("ffmpeg");
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not on the PATH");
        return;
    }
    makeFrames();
    const std::string threads = std::to_string(state.range(0));
    // One option and its value per line, as the command would be written.
    // clang-format off
    const std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "error", "-y",
        "-threads", threads,
        "-start_number", "1",
        "-i", (kDir / "plate.%04d.png").string(),
        "-filter_threads", threads,
        "-vf", kFfmpegKey,
        "-threads", threads,
        "-c:v", "png",
        "-compression_level", "6",
        "-pred", "mixed",
        "-start_number", "1",
        (kDir / "ffmpeg.%04d.png").string()};
    // clang-format on
    for (auto _ : state) {
        doztest::ToolResult r;
        const double seconds = dozbench::runSeconds(ffmpeg, args, r);
        if (r.exitCode != 0) {
            state.SkipWithError(("ffmpeg failed: " + r.err).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["fps"] = kFrames / seconds;
    }
}
BENCHMARK(BM_Ffmpeg)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
