// dozkey end to end as a user runs it, beside the ffmpeg program doing the
// same work in the same run, the two in turn (dozkey, ffmpeg, dozkey, ...,
// kRounds each), both pinned by taskset to the same processors: the first N
// of those this benchmark may run on (run it as `taskset -c 2-9
// bench_sequence` to choose them). Pinning matters: ffmpeg's `-threads N`
// keeps more than N cores busy.
//
//   BM_Sequence/cores:N   100 frames of 1920x1080 8-bit RGB PNG made from the
//                         bundled sample, keyed with three colours in YUV and
//                         an edge blur of 5 into RGBA PNG; dozkey at
//                         --threads N, ffmpeg with three chained colorkey
//                         filters and -threads N (N = 1, 2, 4, 8).
//   BM_OneImage4K         one 3840x2160 PNG in, PNG out, one colour, no edge
//                         work, one processor: the whole process.
//   BM_StartUp            one 16x16 PNG in, PNG out, one processor: what a
//                         run costs before any work.
//
// Counters, each the median of the rounds (whole process, start-up
// included): dozkey_s and ffmpeg_s, the times; ratio, the median of the
// rounds' dozkey/ffmpeg time ratios; dozkey_min_s and ffmpeg_min_s; and
// dozkey_mb and ffmpeg_mb, each one's peak resident memory. BM_Sequence
// adds fps (dozkey's), and the shares of dozkey's frame time
// (`dozkey render --timings`): read_share, render_share (with the
// conversions to and from the host's pixels), write_share and host_share
// (the simulated host's own image work).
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
#include "text.h"

namespace {

namespace fs = std::filesystem;
using dozkey::cat;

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

constexpr int kRounds = 3;

// One picture of the sample at width x height, as 8-bit RGB PNG, made once.
std::string singlePicture(int width, int height) {
    const std::string path =
        (kDir / cat("single_", std::to_string(width), "x", std::to_string(height), ".png")).string();
    if (fs::exists(path)) return path;
    fs::create_directories(kDir);
    const std::vector<unsigned char> rgb = dozbench::scaledSample(width, height);
    auto out = OIIO::ImageOutput::create("png");
    const OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) ||
        !out->close())
        throw std::runtime_error("cannot write the picture");
    return path;
}

// dozkey with `dozkeyArgs` and ffmpeg with `ffmpegArgs`, in turn for
// kRounds rounds each, both pinned to the first `cores` processors; the
// counters above. Returns dozkey's last standard error, "" when either was
// skipped.
std::string race(benchmark::State& state, int cores, const std::vector<std::string>& dozkeyArgs,
                 const std::vector<std::string>& ffmpegArgs) {
    const std::string ffmpeg = dozbench::programPath("ffmpeg");
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not on the PATH");
        return "";
    }
    const std::string cpus = dozbench::firstCpus(cores);
    if (cpus.empty()) {
        state.SkipWithError("fewer processors than asked for");
        return "";
    }
    std::vector<double> dozkeyS, ffmpegS, ratios, dozkeyMb, ffmpegMb;
    std::string lastErr;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const dozbench::Measured d = dozbench::runPinned(DOZKEY_PATH, dozkeyArgs, cpus);
            if (d.exitCode != 0) {
                state.SkipWithError(cat("dozkey failed: ", d.err).c_str());
                return "";
            }
            const dozbench::Measured f = dozbench::runPinned(ffmpeg, ffmpegArgs, cpus);
            if (f.exitCode != 0) {
                state.SkipWithError(cat("ffmpeg failed: ", f.err).c_str());
                return "";
            }
            dozkeyS.push_back(d.seconds), ffmpegS.push_back(f.seconds),
                ratios.push_back(d.seconds / f.seconds);
            dozkeyMb.push_back(d.peakMb), ffmpegMb.push_back(f.peakMb);
            lastErr = d.err;
        }
        state.SetIterationTime(dozbench::median(dozkeyS));
    }
    state.counters["dozkey_s"] = dozbench::median(dozkeyS);
    state.counters["ffmpeg_s"] = dozbench::median(ffmpegS);
    state.counters["ratio"] = dozbench::median(ratios);
    state.counters["dozkey_min_s"] = *std::min_element(dozkeyS.begin(), dozkeyS.end());
    state.counters["ffmpeg_min_s"] = *std::min_element(ffmpegS.begin(), ffmpegS.end());
    state.counters["dozkey_mb"] = dozbench::median(dozkeyMb);
    state.counters["ffmpeg_mb"] = dozbench::median(ffmpegMb);
    state.SetLabel(cat("cpus ", cpus));
    return lastErr;
}

// ffmpeg's PNG output at dozkey's default settings, into `output`.
std::vector<std::string> ffmpegPngOut(const std::string& threads, const std::string& output) {
    // clang-format off
    return {"-threads", threads,
            "-c:v", "png",
            "-compression_level", "1",
            "-pred", "up",
            "-start_number", "1",
            output};
    // clang-format on
}

void BM_Sequence(benchmark::State& state) {
    makeFrames();
    const int cores = int(state.range(0));
    const std::string threads = std::to_string(cores);
    std::vector<std::string> dozkey = {"render",    (kDir / "plate.####.png").string(),
                                       "-o",        (kDir / "dozkey.####.png").string(),
                                       "--frames",  "1-100",
                                       "--threads", threads,
                                       "--quiet",   "--timings"};
    dozkey.insert(dozkey.end(), kDozkeyKey.begin(), kDozkeyKey.end());
    // One option and its value per line, as the command would be written.
    // clang-format off
    std::vector<std::string> ffmpeg = {
        "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-threads", threads,
        "-start_number", "1",
        "-i", (kDir / "plate.%04d.png").string(),
        "-filter_threads", threads,
        "-vf", kFfmpegKey};
    // clang-format on
    const std::vector<std::string> out = ffmpegPngOut(threads, (kDir / "ffmpeg.%04d.png").string());
    ffmpeg.insert(ffmpeg.end(), out.begin(), out.end());
    const std::string err = race(state, cores, dozkey, ffmpeg);
    if (err.empty()) return;
    state.counters["fps"] = kFrames / state.counters["dozkey_s"].value;
    state.counters["read_share"] = share(err, "reading");
    state.counters["render_share"] = share(err, "rendering");
    state.counters["write_share"] = share(err, "writing");
    state.counters["host_share"] = share(err, "the simulated host's own work");
}
BENCHMARK(BM_Sequence)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One picture through both tools at one processor: one colour in RGB, no
// edge work (ffmpeg: one colorkey).
void onePicture(benchmark::State& state, int width, int height) {
    const std::string in = singlePicture(width, height);
    const std::string dozkeyOut = (kDir / cat("single_dozkey_", std::to_string(width), ".png")).string();
    const std::string ffmpegOut = (kDir / cat("single_ffmpeg_", std::to_string(width), ".png")).string();
    // clang-format off
    const std::vector<std::string> dozkey = {
        "render", in, "-o", dozkeyOut, "--quiet",
        "--param", "Number of Colors=1",
        "--param", "Color 1=0,177,64",
        "--param", "Color Space=RGB",
        "--param", "Threshold=0.2",
        "--threads", "1"};
    // clang-format on
    // clang-format off
    std::vector<std::string> ffmpeg = {
        "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-threads", "1",
        "-i", in,
        "-filter_threads", "1",
        "-vf", "format=rgba,colorkey=0x00B140:0.2:0.1",
        "-frames:v", "1", "-update", "1"};
    // clang-format on
    const std::vector<std::string> out = ffmpegPngOut("1", ffmpegOut);
    ffmpeg.insert(ffmpeg.end(), out.begin(), out.end());
    race(state, 1, dozkey, ffmpeg);
}
void BM_OneImage4K(benchmark::State& state) {
    onePicture(state, 3840, 2160);
}
void BM_StartUp(benchmark::State& state) {
    onePicture(state, 16, 16);
}
BENCHMARK(BM_OneImage4K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
