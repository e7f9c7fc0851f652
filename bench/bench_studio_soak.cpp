// A soak of dozkey studio's rendering: 1,000 rapid parameter changes, each
// the render request the page sends when a control moves, on a 640x360
// 8-bit RGB picture (the bundled sample scaled) keyed with an edge thin and a
// Euclidean edge blur. Two threads send the changes in turn without pause,
// as a user dragging a slider does, so each render asks the one under way to
// abort: most are abandoned, some finish. Every 50 changes the process's
// resident memory (VmRSS) is sampled. The session is driven in-process, as
// its server drives it.
//
//   bench_studio_soak [--benchmark_filter=...]
//
// Counters: rss_growth_pct, the growth of resident memory from change 200
// (after warm-up: the host's pool, the image cache) to change 1,000, in
// percent (flat memory is under 5); rss_mb_200 and rss_mb_1000; finished and
// abandoned renders; host_reports, the session's reports of host resources
// left outstanding or rules breached over the soak (0 expected), and
// outstanding_after, those of one more render after it (0 expected). The
// samples are printed as a table on stderr.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "studio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640, kHeight = 360, kChanges = 1000, kEvery = 50, kWarm = 200;
const fs::path kDir = "/tmp/dozkey_bench_studio_soak";

fs::path makePicture() {
    const fs::path path = kDir / "plate.png";
    if (fs::exists(path)) return path;
    fs::create_directories(kDir);
    const std::vector<unsigned char> rgb = dozbench::scaledSample(kWidth, kHeight);
    auto out = OIIO::ImageOutput::create("png");
    const OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
    if (!out || !out->open(path.string(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) ||
        !out->close())
        throw std::runtime_error("cannot write the picture");
    return path;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Change i: a threshold and an edge blur dragged, the preview resolution
// and a region changed now and then.
dozkey::StudioView viewFor(int i) {
    dozkey::StudioView view;
    view.settings = {"Color 1=0,177,64",
                     "Color Space=YUV",
                     "Threshold=" + std::to_string(0.1 + 0.005 * (i % 40)),
                     "Edge Thin/Amount=-1",
                     "Edge Blur/Amount=" + std::to_string(1 + i % 4),
                     "Edge Blur/Distance Type=Euclidean"};
    view.downsample = 1 + (i / 100) % 2;
    if (i % 7 == 3) view.region = {64, 32, 320, 180};
    return view;
}

// The lines of `warnings` that report the host's resources outstanding or
// its rules breached.
int hostReports(const std::string& warnings) {
    int n = 0;
    std::istringstream lines(warnings);
    for (std::string line; std::getline(lines, line);)
        if (line.find("outstanding") != std::string::npos || line.find("breach") != std::string::npos) ++n;
    return n;
}

struct Sample {
    int changes;
    long rssKb;
};

void BM_StudioSoak(benchmark::State& state) {
    dozkey::StudioOptions options;
    options.modulePath = DOZ_MODULE_PATH;
    options.input = makePicture().string();
    for (auto _ : state) {
        dozkey::StudioSession session(options);
        std::atomic<int> next{0}, finished{0}, abandoned{0}, reports{0};
        std::mutex mutex;
        std::vector<Sample> samples;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const auto send = [&] {
            for (int i; (i = next++) < kChanges;) {
                std::ostringstream warnings;
                try {
                    (session.render(viewFor(i), warnings) ? finished : abandoned)++;
                } catch (const std::exception& e) {
                    const std::lock_guard lock(mutex);
                    error = e.what();
                }
                reports += hostReports(warnings.str());
                if ((i + 1) % kEvery == 0) {
                    const std::lock_guard lock(mutex);
                    samples.push_back({i + 1, residentKb()});
                }
            }
        };
        std::thread other(send);
        send();
        other.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::ostringstream last;
        if (error.empty() && !session.render(viewFor(0), last)) error = "the last render was abandoned";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.changes < b.changes; });
        const auto at = [&](int changes) {
            const auto it = std::find_if(samples.begin(), samples.end(),
                                         [&](const Sample& s) { return s.changes == changes; });
            return it == samples.end() ? -1L : it->rssKb;
        };
        std::fprintf(stderr, "changes  rss_kb\n");
        for (const Sample& s : samples) std::fprintf(stderr, "%7d %7ld\n", s.changes, s.rssKb);
        state.counters["rss_mb_200"] = double(at(kWarm)) / 1024.0;
        state.counters["rss_mb_1000"] = double(at(kChanges)) / 1024.0;
        state.counters["rss_growth_pct"] = 100.0 * double(at(kChanges) - at(kWarm)) / double(at(kWarm));
        state.counters["finished"] = finished.load();
        state.counters["abandoned"] = abandoned.load();
        state.counters["host_reports"] = reports.load();
        state.counters["outstanding_after"] = hostReports(last.str());
    }
}
BENCHMARK(BM_StudioSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
