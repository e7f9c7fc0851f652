// A whole 3840x2160 frame through the module's entry point, as the host
// renders it: 8-bit, 16-bit and float, three key colours in Lab94, edge thin 2 and
// edge blur 10 around, both Euclidean. Beside it, in the same run, one plain
// copy of the frame and each stage alone (through the entry point where a
// stage can be isolated by its settings, else its kernel on the same images),
// so that the pipeline's own cost shows as frame / sum of stages.
//
// The frames run on a host set up as dozkey's (no garbage fill of new
// worlds, canaries checked after each command and at disposal), and, as
// BM_Frame_TestHost, on the tests' strictest host (canaries at every host
// call too, garbage in every new world). Each frame benchmark reports
// host_ms, the host's own image work per frame (Host::ownTime: making,
// filling, copying and checking worlds), and module_ms, the rest of the
// frame: the module's own time, which is what an A/B of the module compares.
//
// BM_Frame_OneColorRGB is the plainest frame: one colour in RGB, no edge
// work, at one thread, 8 and 16-bit; BM_FfmpegColorkey/depth:D does the
// same work with the ffmpeg program's colorkey, which keys RGB as it comes,
// and BM_FfmpegChromakey/depth:D keys with its chromakey, one colour and no
// blend, after the conversion to the YUV that filter works in; both at one
// thread, on the same picture at 8 bits (rgba) or 16 bits (rgba64le), so
// that a frame can be set against them in the same run. Their ms is the
// time per frame, from rawvideo in to nothing out (the conversion
// included); read_ms the reading alone (and chromakey's convert_ms the
// reading and its conversion). Skipped when ffmpeg is not on the PATH.
//
// Memory: peak_mb beside every time, for ffmpeg its own peak resident
// memory; for a frame this process's, which only means that frame's when
// the benchmark is run alone (--benchmark_filter).
//
// Run it pinned, `taskset -c 3 bench_frame`: the ffmpeg program it starts
// is then held to the same processor.
//
//   bench_frame [--benchmark_filter=...]
// The picture is the bundled lemur green-screen sample scaled up bilinearly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "bench_programs.h"
#include "common/pixel.h"
#include "distance/euclidean_distance.h"
#include "host/params.h"
#include "hostsim/host.h"
#include "matte/boundary.h"
#include "matte/edge_blur.h"
#include "matte/edge_thin.h"

namespace {

constexpr int kWidth = 3840, kHeight = 2160;

// The sample as floats A, R, G, B (0..1), scaled to 4K bilinearly.
std::vector<float> picture() {
    std::vector<float> out(std::size_t(4) * kWidth * kHeight);
    dozbench::upscaleBilinear(
        dozbench::readSample(), kWidth, kHeight, [](unsigned char v) { return float(v) / 255.0f; },
        [&](int x, int y, int c, float v) {
            float* o = &out[std::size_t(4) * (std::size_t(y) * kWidth + std::size_t(x))];
            o[0] = 1.0f;
            o[1 + c] = v;
        });
    return out;
}

// The host as dozkey renders with it, or as the strictest tests do.
enum class HostKind { Dozkey, Test };

hostsim::HostOptions hostOptions(HostKind kind) {
    hostsim::HostOptions options;
    options.fillGarbage = kind == HostKind::Test;
    options.checkWorldsAtEveryCall = kind == HostKind::Test;
    return options;
}

// One host with the module loaded and a source world per depth.
struct Rig {
    std::unique_ptr<hostsim::Host> host;
    hostsim::HostWorld source[33];  // by depth; declared after the host, so given back before it goes

    explicit Rig(HostKind kind) {
        host = std::make_unique<hostsim::Host>(DOZ_MODULE_PATH, hostOptions(kind));
        if (host->globalSetup() || host->paramsSetup()) throw std::runtime_error("module setup failed");
        const std::vector<float> pic = picture();
        for (int depth : {8, 16, 32}) {
            hostsim::HostWorld w = host->makeHostWorld(kWidth, kHeight, depth);
            for (int y = 0; y < kHeight; ++y) {
                auto* row = reinterpret_cast<unsigned char*>(w->data) + std::ptrdiff_t(y) * w->rowbytes;
                for (int x = 0; x < kWidth * 4; ++x) {
                    const float v = pic[std::size_t(y) * kWidth * 4 + x];
                    if (depth == 8) {
                        row[x] = static_cast<unsigned char>(std::lround(v * 255.0f));
                    } else if (depth == 16) {
                        const auto s = static_cast<std::uint16_t>(std::lround(v * 32768.0f));
                        std::memcpy(row + 2 * x, &s, 2);
                    } else {
                        std::memcpy(row + 4 * x, &v, 4);
                    }
                }
            }
            source[depth] = std::move(w);
        }
    }

    // The benchmark's settings; `thin`, `blur` and `keep` isolate stages.
    // Colour spaces by their popup number: 1 RGB, 4 Lab94.
    void configure(int thin, double blur, bool keep, int colors, int colorSpace = 4) {
        using namespace doz;
        host->setParamValue(PARAM_COLOR_SPACE, colorSpace);
        host->setParamValue(PARAM_THRESHOLD, 0.05);
        host->setParamValue(PARAM_NUM_COLORS, colors);
        const PF_Pixel keys[3] = {{255, 0, 177, 64}, {255, 0, 160, 60}, {255, 20, 190, 80}};
        for (int i = 0; i < 3; ++i) host->setColorValue(slotParam(i, PARAM_SLOT_COLOR), keys[i]);
        host->setParamValue(PARAM_EDGE_THIN_AMOUNT, thin);
        host->setParamValue(PARAM_EDGE_THIN_DISTANCE, 3);
        host->setParamValue(PARAM_EDGE_BLUR_AMOUNT, blur);
        host->setParamValue(PARAM_EDGE_BLUR_DISTANCE, 3);
        host->setParamValue(PARAM_EDGE_BLUR_DIRECTION, 2);
        host->setParamValue(PARAM_COLOR_KEEP, keep ? 1 : 0);
    }

    void frame(benchmark::State& state, int depth) {
        hostsim::RenderOptions options;
        options.depth = depth;
        host->setIterateThreads(static_cast<int>(state.range(1)));
        // One frame before timing, so that the host's memory pool holds every
        // image and buffer the frame needs: a real host's memory manager keeps
        // them across frames, and the first write into fresh pages is no part
        // of rendering.
        host->render(*source[depth], options);
        using Clock = std::chrono::steady_clock;
        Clock::duration frames{};
        const std::chrono::nanoseconds hostBefore = host->ownTime();
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            {
                // The output goes back within the frame's time, as a host's would.
                const hostsim::RenderedFrame f = host->render(*source[depth], options);
                if (f.err != PF_Err_NONE) state.SkipWithError("the frame failed");
                benchmark::DoNotOptimize(f.output.get());
            }
            frames += Clock::now() - start;
        }
        const double hostMs = std::chrono::duration<double, std::milli>(host->ownTime() - hostBefore).count();
        const double frameMs = std::chrono::duration<double, std::milli>(frames).count();
        state.counters["ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["host_ms"] = benchmark::Counter(hostMs, benchmark::Counter::kAvgIterations);
        state.counters["module_ms"] =
            benchmark::Counter(frameMs - hostMs, benchmark::Counter::kAvgIterations);
        state.counters["peak_mb"] = dozbench::ownPeakMb();
    }
};

Rig& rig(HostKind kind = HostKind::Dozkey) {
    static Rig dozkey(HostKind::Dozkey);
    if (kind == HostKind::Dozkey) return dozkey;
    static Rig test(HostKind::Test);
    return test;
}

int depthOf(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

// The whole frame.
void BM_Frame(benchmark::State& state) {
    rig().configure(2, 10, false, 3);
    rig().frame(state, depthOf(state));
}
// The whole frame on the tests' strictest host: the difference from BM_Frame
// is what the tests' checks cost, which dozkey does not pay.
void BM_Frame_TestHost(benchmark::State& state) {
    rig(HostKind::Test).configure(2, 10, false, 3);
    rig(HostKind::Test).frame(state, depthOf(state));
}
// Stages through the entry point: the key pass alone (kept, no refinement),
// and the final pass (no colours, so the key pass costs next to nothing).
void BM_Stage_KeyPass(benchmark::State& state) {
    rig().configure(0, 0, true, 3);
    rig().frame(state, depthOf(state));
}
void BM_Stage_FinalPass(benchmark::State& state) {
    rig().configure(0, 0, false, 0);
    rig().frame(state, depthOf(state));
}
// One colour in RGB, the green of the sample as BM_FfmpegColorkey keys it,
// no edge work.
void BM_Frame_OneColorRGB(benchmark::State& state) {
    rig().configure(0, 0, false, 1, 1);
    rig().frame(state, depthOf(state));
}

// The picture as 8-bit RGBA or 16-bit RGBA, the way ffmpeg reads rawvideo
// rgba or rgba64le, in a file made once per depth.
std::string rawPicture(int depth) {
    const std::size_t bytes = depth == 8 ? 1 : 2;
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       (depth == 8 ? "dozkey_bench_frame.rgba" : "dozkey_bench_frame.rgba64");
    if (std::filesystem::exists(path) &&
        std::filesystem::file_size(path) == std::uintmax_t(4 * bytes) * kWidth * kHeight)
        return path.string();
    const std::vector<float> pic = picture();
    std::vector<unsigned char> rgba(std::size_t(4) * kWidth * kHeight * bytes);
    const float full = depth == 8 ? 255.0f : 65535.0f;
    for (std::size_t i = 0; i < std::size_t(4) * kWidth * kHeight; i += 4) {
        for (int c = 0; c < 4; ++c) {
            const auto v = std::uint16_t(c == 3 ? std::lround(full) : std::lround(pic[i + 1 + c] * full));
            if (depth == 8)
                rgba[i + std::size_t(c)] = static_cast<unsigned char>(v);
            else
                std::memcpy(&rgba[(i + std::size_t(c)) * 2], &v, 2);
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    return path.string();
}

// ffmpeg reading `frames` copies of the picture at `depth` through `filter`,
// at one thread, into nothing.
dozbench::Measured ffmpegRun(const std::string& ffmpeg, int depth, const std::string& filter, int frames) {
    // clang-format off
    const std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "error", "-nostdin",
        "-threads", "1",
        "-f", "rawvideo", "-pix_fmt", depth == 8 ? "rgba" : "rgba64le", "-video_size", "3840x2160",
        "-stream_loop", std::to_string(frames - 1),
        "-i", rawPicture(depth),
        "-filter_threads", "1",
        "-vf", filter,
        "-f", "null", "-"};
    // clang-format on
    return dozbench::runPinned(ffmpeg, args, "");
}

// Per frame: the time of 6 frames less that of 1, over 5, so that start-up
// and the first read do not count; `key` the keying filter chain, `convert`
// what comes before the key in it (or "null"), whose time is also given.
void ffmpegKey(benchmark::State& state, const std::string& convert, const std::string& key,
               const char* convertCounter) {
    const std::string ffmpeg = dozbench::programPath("ffmpeg");
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not on the PATH");
        return;
    }
    const int depth = depthOf(state);
    double keyMs = 0, convertMs = 0, peakMb = 0;
    for (auto _ : state) {
        const dozbench::Measured k1 = ffmpegRun(ffmpeg, depth, key, 1), k6 = ffmpegRun(ffmpeg, depth, key, 6);
        const dozbench::Measured c1 = ffmpegRun(ffmpeg, depth, convert, 1),
                                 c6 = ffmpegRun(ffmpeg, depth, convert, 6);
        if (k1.exitCode != 0 || k6.exitCode != 0 || c1.exitCode != 0 || c6.exitCode != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double ms = (k6.seconds - k1.seconds) / 5 * 1e3;
        state.SetIterationTime(ms * 1e-3);
        keyMs += ms;
        convertMs += (c6.seconds - c1.seconds) / 5 * 1e3;
        peakMb = std::max(peakMb, k6.peakMb);
    }
    state.counters["ms"] = benchmark::Counter(keyMs, benchmark::Counter::kAvgIterations);
    state.counters[convertCounter] = benchmark::Counter(convertMs, benchmark::Counter::kAvgIterations);
    state.counters["peak_mb"] = peakMb;
}

void BM_FfmpegChromakey(benchmark::State& state) {
    const std::string convert = depthOf(state) == 8 ? "format=yuva444p" : "format=yuva444p16le";
    ffmpegKey(state, convert, convert + ",chromakey=color=0x00B140:similarity=0.1:blend=0", "convert_ms");
}
// colorkey keys the packed RGBA it is given: no conversion before it.
void BM_FfmpegColorkey(benchmark::State& state) {
    ffmpegKey(state, "null", "colorkey=color=0x00B140:similarity=0.1:blend=0", "read_ms");
}

// Kernel stages on the images the frame works on: the keyed matte of the
// sample (the green field opaque), its boundary, its distance field.
template <class P>
struct Planes {
    std::vector<P> source, matte, boundary, output;
    std::vector<doz::PixelF> distance;
    std::vector<float> floats, weights;
    std::vector<std::int32_t> ints;

    Planes() {
        const std::size_t n = std::size_t(kWidth) * kHeight;
        const std::vector<float> pic = picture();
        source.resize(n);
        matte.resize(n);
        boundary.resize(n);
        output.resize(n);
        distance.resize(n);
        weights.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float* p = &pic[4 * i];
            const bool green = p[2] > 0.55f && p[1] < 0.25f && p[3] < 0.4f;
            const auto full = doz::PixelTraits<P>::kFull;
            source[i] = P{full, full, full, full};
            matte[i] = P{green ? full : decltype(full)(0), 0, 0, 0};
        }
        const auto size = doz::euclideanScratchSize(kWidth, kHeight);
        floats.resize(std::size_t(size.floats));
        ints.resize(std::size_t(size.ints));
        doz::extractBoundary<P>(cview(matte), view(boundary));
        doz::euclideanDistance<P>(cview(boundary), view(distance), 1, 1, {floats.data(), ints.data()});
    }
    template <class T>
    doz::ImageView<T> view(std::vector<T>& v) {
        return {v.data(), kWidth, kHeight, std::ptrdiff_t(kWidth * sizeof(T))};
    }
    template <class T>
    doz::ImageView<const T> cview(std::vector<T>& v) {
        return {v.data(), kWidth, kHeight, std::ptrdiff_t(kWidth * sizeof(T))};
    }
};

template <class P>
Planes<P>& planes() {
    static Planes<P> p;
    return p;
}

template <class P>
void BM_Stage_Boundary(benchmark::State& state) {
    auto& p = planes<P>();
    for (auto _ : state) doz::extractBoundary<P>(p.cview(p.matte), p.view(p.boundary));
}
template <class P>
void BM_Stage_Euclidean(benchmark::State& state) {
    auto& p = planes<P>();
    for (auto _ : state)
        doz::euclideanDistance<P>(p.cview(p.boundary), p.view(p.distance), 1, 1,
                                  {p.floats.data(), p.ints.data()});
}
template <class P>
void BM_Stage_Thin(benchmark::State& state) {
    auto& p = planes<P>();
    for (auto _ : state) doz::growMatte<P>(p.cview(p.source), p.view(p.output), p.cview(p.distance), 2.0f);
}
template <class P>
void BM_Stage_Blur(benchmark::State& state) {
    auto& p = planes<P>();
    for (auto _ : state)
        doz::blurEdge<P>(10.0f, doz::BLUR_AROUND, p.cview(p.source), p.cview(p.matte), p.cview(p.distance),
                         p.view(p.output), p.weights.data());
}
template <class P>
void BM_Copy(benchmark::State& state) {
    auto& p = planes<P>();
    for (auto _ : state) {
        std::memcpy(p.output.data(), p.source.data(), p.source.size() * sizeof(P));
        benchmark::ClobberMemory();
    }
}
// Clearing the three scratch images the host makes for a refined frame
// (matte and boundary at the render depth, the float distance image).
template <class P>
void BM_Stage_ScratchClear(benchmark::State& state) {
    auto& p = planes<P>();
    for (auto _ : state) {
        std::memset(p.output.data(), 0, p.output.size() * sizeof(P));
        std::memset(p.boundary.data(), 0, p.boundary.size() * sizeof(P));
        std::memset(p.distance.data(), 0, p.distance.size() * sizeof(doz::PixelF));
        benchmark::ClobberMemory();
    }
    doz::extractBoundary<P>(p.cview(p.matte), p.view(p.boundary));
}

void frameArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"depth", "threads"});
    for (int depth : {8, 16, 32})
        for (int threads : {1, 2}) b->Args({depth, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}
// The one-colour frame and ffmpeg's keyers: 8 and 16-bit, one thread.
void plainArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"depth", "threads"})->Args({8, 1})->Args({16, 1});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}
void ffmpegArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("depth")->Arg(8)->Arg(16)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Frame)->Apply(frameArgs);
BENCHMARK(BM_Frame_TestHost)->Apply(frameArgs);
BENCHMARK(BM_Stage_KeyPass)->Apply(frameArgs);
BENCHMARK(BM_Frame_OneColorRGB)->Apply(plainArgs);
BENCHMARK(BM_FfmpegColorkey)->Apply(ffmpegArgs);
BENCHMARK(BM_FfmpegChromakey)->Apply(ffmpegArgs);
BENCHMARK(BM_Stage_FinalPass)->Apply(frameArgs);
BENCHMARK(BM_Copy<doz::Pixel16>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Copy<doz::PixelF>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_ScratchClear<doz::Pixel16>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_ScratchClear<doz::PixelF>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Boundary<doz::Pixel16>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Boundary<doz::PixelF>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Euclidean<doz::Pixel16>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Euclidean<doz::PixelF>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Thin<doz::Pixel16>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Thin<doz::PixelF>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Blur<doz::Pixel16>)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stage_Blur<doz::PixelF>)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
