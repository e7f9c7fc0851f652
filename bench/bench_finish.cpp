// The finishing stages beside the frame render they follow, on a 1920x1080
// frame of the bundled sample scaled up, at one thread, 8 and 16 bits.
//
// BM_Render is the frame as dozkey renders it without a stage: the source
// world filled from the file's pixels and the effect's render on the
// simulated host (the README's key: the screen's colour picked at 10,10,
// YUV, threshold 0.25, edge blur 5, Euclidean), one iterate thread. BM_Stages is each set of stages over that
// frame's output: what a render with those options adds to it. The share a
// set adds is BM_Stages / BM_Render, in the same run; the stages are held to
// a quarter of the render.
//
//   bench_finish [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "bench_images.h"
#include "effect.h"
#include "finish.h"
#include "frame.h"
#include "image_io.h"
#include "settings.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

const std::vector<std::string> kKey = {"Color Space=YUV", "Threshold=0.25", "Edge Blur/Amount=5",
                                       "Edge Blur/Distance Type=Euclidean"};

// The frame as dozkey reads it: the sample scaled to 1080p, written once as a PNG and read back.
const dozkey::FileImage& frame() {
    static const dozkey::FileImage image = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / "dozkey_bench_finish_1080p.png";
        const std::vector<unsigned char> big = dozbench::scaledSample(kWidth, kHeight);
        auto out = OIIO::ImageOutput::create("png");
        const OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
        if (!out || !out->open(path.string(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, big.data()) ||
            !out->close())
            throw std::runtime_error("cannot write the bench frame");
        dozkey::FileImage read = dozkey::readImage(path);
        std::filesystem::remove(path);
        return read;
    }();
    return image;
}

// A host with the module and the key, at one iterate thread.
dozkey::Worker worker() {
    dozkey::Worker w;
    w.host = dozkey::openEffect(DOZ_MODULE_PATH, dozkey::renderHostOptions());
    w.host->setIterateThreads(1);
    dozkey::applySettings(*w.host, kKey);
    // The key colour as the README picks it, from the frame's own screen at 10,10.
    const unsigned char* screen = &frame().pixels[(std::size_t(10) * kWidth + 10) * 3];
    dozkey::applySettings(*w.host, {"Color 1=" + std::to_string(screen[0]) + "," + std::to_string(screen[1]) +
                                    "," + std::to_string(screen[2])});
    return w;
}

void BM_Render(benchmark::State& state) {
    const int depth = int(state.range(0));
    dozkey::Worker w = worker();
    const dozkey::FileImage& image = frame();
    dozkey::FrameRenderOptions options;
    options.depth = depth;
    std::ostringstream warnings;
    for (auto _ : state) {
        const hostsim::HostWorld source = dozkey::sourceWorld(*w.host, image, depth, image.color);
        std::string note;
        const auto rendered = dozkey::renderEffect(w, *source, image.spec, options, warnings, note);
        benchmark::DoNotOptimize(rendered->pixels.data);
    }
}
BENCHMARK(BM_Render)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The sets of stages: 0 --unmix, 1 --spill max, 2 --refine-edges --unmix,
// 3 all of them with a garbage and a holdout polygon.
const char* const kSets[] = {"unmix", "spill", "refine+unmix", "all"};

void BM_Stages(benchmark::State& state) {
    const int depth = int(state.range(0));
    const int set = int(state.range(1));
    state.SetLabel(kSets[set]);
    dozkey::Worker w = worker();
    const dozkey::FileImage& image = frame();
    dozkey::FrameRenderOptions options;
    options.depth = depth;
    std::ostringstream warnings;
    std::string note;
    const hostsim::HostWorld source = dozkey::sourceWorld(*w.host, image, depth, image.color);
    const auto rendered = dozkey::renderEffect(w, *source, image.spec, options, warnings, note);
    const dozkey::HostImage& result = rendered->pixels;
    // A copy of the effect's output, put back before each pass: every
    // pass finishes the same pixels.
    const std::size_t rowBytes = std::size_t(result.width) * std::size_t(depth == 8 ? 4 : 8);
    std::vector<unsigned char> keyed(rowBytes * std::size_t(result.height));
    for (int y = 0; y < result.height; ++y)
        std::memcpy(keyed.data() + std::size_t(y) * rowBytes,
                    static_cast<const unsigned char*>(result.data) + std::ptrdiff_t(y) * result.rowBytes,
                    rowBytes);
    std::vector<std::string> settings;
    if (set == 0 || set >= 2) settings.push_back("Finish/Unmix=on");
    if (set == 1 || set == 3) settings.push_back("Finish/Spill=max");
    if (set >= 2) settings.push_back("Finish/Refine Edges=on");
    if (set == 3) {
        settings.push_back("Finish/Garbage Matte=@100,50 @1800,60 @1850,1000 @80,1040");
        settings.push_back("Finish/Holdout Matte=@900,400 @1000,400 @1000,500 @900,500");
    }
    const dozkey::FinishPlan plan = dozkey::finishPlanOf(*w.host, settings);
    dozkey::CachedMatte cache[3];
    for (auto _ : state) {
        state.PauseTiming();
        for (int y = 0; y < result.height; ++y)
            std::memcpy(static_cast<unsigned char*>(result.data) + std::ptrdiff_t(y) * result.rowBytes,
                        keyed.data() + std::size_t(y) * rowBytes, rowBytes);
        state.ResumeTiming();
        dozkey::finishResult(plan, result, rendered->part, image.spec, 1, 0, cache);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Stages)->ArgsProduct({{8, 16}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
