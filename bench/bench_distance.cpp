// Distance fields at 3840x2160 and 1920x1080, single thread: our three methods (boundary at
// 8 bits, four-float distance image) and, when OpenCV is available, cv::distanceTransform on the
// same seeds (DIST_C and DIST_L1 with the 3x3 mask, DIST_L2 with DIST_MASK_PRECISE, one float
// per pixel). Inputs: the lemur matte from examples/ scaled up nearest-neighbour, its boundary
// being the opaque pixels with a transparent 8-neighbour (random blobs stand in when the picture
// cannot be read), and a boundary of random blobs. Every output and scratch buffer is allocated
// and written before timing. After the runs a table gives our time over OpenCV's per case.
//
//   bench_distance [--benchmark_min_time=0.2] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/pixel.h"
#include "distance/euclidean_distance.h"
#include "distance/raster_distance.h"
#include "support/random.h"

#if defined(DOZ_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if defined(DOZ_BENCH_OIIO)
#include <OpenImageIO/imageio.h>
#endif

namespace {

// Opaque (1) / transparent (0) coverage of an image.
struct Coverage {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> opaque;
};

// The matte's alpha (or its only channel) as coverage: alpha > 0 is opaque.
bool loadMatte(const std::string& path, Coverage& out) {
#if defined(DOZ_BENCH_OIIO)
    auto in = OIIO::ImageInput::open(path);
    if (!in) return false;
    const OIIO::ImageSpec spec = in->spec();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
    const bool ok = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, pixels.data());
    in->close();
    if (!ok) return false;
    const int channel = spec.alpha_channel >= 0 ? spec.alpha_channel : 0;
    out.width = spec.width;
    out.height = spec.height;
    out.opaque.resize(static_cast<std::size_t>(spec.width) * spec.height);
    for (std::size_t n = 0; n < out.opaque.size(); ++n)
        out.opaque[n] = pixels[n * spec.nchannels + channel] > 0;
    return true;
#else
    (void)path;
    (void)out;
    return false;
#endif
}

Coverage scaleNearest(const Coverage& c, std::int32_t w, std::int32_t h) {
    Coverage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    for (std::int32_t y = 0; y < h; ++y) {
        const std::int64_t sy = static_cast<std::int64_t>(y) * c.height / h;
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int64_t sx = static_cast<std::int64_t>(x) * c.width / w;
            out.opaque[static_cast<std::size_t>(y) * w + x] =
                c.opaque[static_cast<std::size_t>(sy * c.width + sx)];
        }
    }
    return out;
}

// A union of random discs covering a fair part of the frame.
Coverage randomBlobs(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    Coverage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    doz::test::Random rnd(seed);
    for (int d = 0; d < 60; ++d) {
        const double cx = rnd.real(0, w), cy = rnd.real(0, h), r = rnd.real(0.01 * h, 0.12 * h);
        const auto y0 = static_cast<std::int32_t>(std::max(0.0, cy - r));
        const auto y1 = static_cast<std::int32_t>(std::min<double>(h - 1, cy + r));
        for (std::int32_t y = y0; y <= y1; ++y) {
            const auto x0 = static_cast<std::int32_t>(std::max(0.0, cx - r));
            const auto x1 = static_cast<std::int32_t>(std::min<double>(w - 1, cx + r));
            for (std::int32_t x = x0; x <= x1; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    out.opaque[static_cast<std::size_t>(y) * w + x] = 1;
            }
        }
    }
    return out;
}

// Seeds: opaque pixels with a transparent pixel among their eight neighbours inside the image.
std::vector<std::uint8_t> boundaryOf(const Coverage& c) {
    std::vector<std::uint8_t> seed(c.opaque.size(), 0);
    auto at = [&](std::int32_t x, std::int32_t y) {
        return c.opaque[static_cast<std::size_t>(y) * c.width + x];
    };
    for (std::int32_t y = 0; y < c.height; ++y)
        for (std::int32_t x = 0; x < c.width; ++x) {
            if (!at(x, y)) continue;
            bool edge = false;
            for (std::int32_t dy = -1; dy <= 1 && !edge; ++dy)
                for (std::int32_t dx = -1; dx <= 1 && !edge; ++dx) {
                    const std::int32_t nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < c.width && ny < c.height && !at(nx, ny)) edge = true;
                }
            seed[static_cast<std::size_t>(y) * c.width + x] = edge;
        }
    return seed;
}

// One benchmark input: the 8-bit boundary image (alpha 0 at seeds, 255 elsewhere, as the render
// driver marks it) and, for OpenCV, one byte per pixel (0 at seeds).
struct Input {
    std::string name;
    std::int32_t width = 0, height = 0;
    std::vector<doz::Pixel8> boundary;
    std::vector<std::uint8_t> mask;
    std::size_t seeds = 0;
};

Input makeInput(const std::string& name, const Coverage& c) {
    Input in{name, c.width, c.height, {}, {}, 0};
    const auto seed = boundaryOf(c);
    in.boundary.resize(seed.size());
    in.mask.resize(seed.size());
    for (std::size_t n = 0; n < seed.size(); ++n) {
        in.boundary[n] = seed[n] ? doz::Pixel8{0, 255, 255, 255} : doz::Pixel8{255, 0, 0, 0};
        in.mask[n] = seed[n] ? 0 : 255;
        in.seeds += seed[n];
    }
    return in;
}

enum class Method { Box, Approximate, Euclidean };
const char* methodName(Method m) {
    return m == Method::Box ? "box" : m == Method::Approximate ? "approximate" : "euclidean";
}

void runOurs(benchmark::State& state, const Input* in, Method method) {
    const std::int32_t w = in->width, h = in->height;
    const doz::ImageView<const doz::Pixel8> boundary{in->boundary.data(), w, h,
                                                     static_cast<std::ptrdiff_t>(w) * 4};
    std::vector<doz::PixelF> distance(static_cast<std::size_t>(w) * h, doz::PixelF{1, 1, 1, 1});
    const doz::ImageView<doz::PixelF> out{distance.data(), w, h, static_cast<std::ptrdiff_t>(w) * 16};
    const doz::EuclideanScratchSize need = doz::euclideanScratchSize(w, h);
    std::vector<float> floats(static_cast<std::size_t>(need.floats), 0.0f);
    std::vector<std::int32_t> ints(static_cast<std::size_t>(need.ints), 0);
    const doz::EuclideanScratch scratch{floats.data(), ints.data()};
    for (auto _ : state) {
        switch (method) {
            case Method::Box: doz::boxDistance<doz::Pixel8>(boundary, out, 1.0f, 1.0f, 4000.0f); break;
            case Method::Approximate:
                doz::approximateDistance<doz::Pixel8>(boundary, out, 1.0f, 1.0f, 4000.0f);
                break;
            case Method::Euclidean:
                doz::euclideanDistance<doz::Pixel8>(boundary, out, 1.0f, 1.0f, scratch);
                break;
        }
        benchmark::DoNotOptimize(distance.data());
        benchmark::ClobberMemory();
    }
    const double scratchBytes =
        method == Method::Euclidean ? static_cast<double>(need.floats * 4 + need.ints * 4) : 0.0;
    state.counters["scratch_KiB"] = scratchBytes / 1024.0;
    state.counters["seeds"] = static_cast<double>(in->seeds);
}

#if defined(DOZ_BENCH_OPENCV)
void runOpenCV(benchmark::State& state, const Input* in, Method method) {
    const cv::Mat src(in->height, in->width, CV_8UC1, const_cast<std::uint8_t*>(in->mask.data()));
    cv::Mat dst(in->height, in->width, CV_32FC1, cv::Scalar(1.0));
    const int type = method == Method::Box           ? cv::DIST_C
                     : method == Method::Approximate ? cv::DIST_L1
                                                     : cv::DIST_L2;
    const int mask = method == Method::Euclidean ? cv::DIST_MASK_PRECISE : cv::DIST_MASK_3;
    for (auto _ : state) {
        cv::distanceTransform(src, dst, type, mask, CV_32F);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}
#endif

// Keeps the console output and remembers each case's time for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> millis;  // CPU time: the machine may be shared
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) millis[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
#if defined(DOZ_BENCH_OPENCV)
    cv::setNumThreads(1);
#endif
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{3840, 2160}, {1920, 1080}};
    Coverage matte;
    const bool haveMatte = loadMatte(DOZ_EXAMPLES_DIR "/lemur_alpha_estimate.png", matte);
    if (!haveMatte) std::fprintf(stderr, "lemur matte not readable: random blobs stand in for it\n");

    std::vector<Input> inputs;  // filled completely before any pointer into it is taken
    for (auto [w, h] : sizes) {
        inputs.push_back(makeInput("lemur", haveMatte ? scaleNearest(matte, w, h) : randomBlobs(w, h, 1)));
        inputs.push_back(makeInput("blobs", randomBlobs(w, h, 2)));
    }
    std::vector<std::string> order;
    for (const Input& in : inputs) {
        for (Method m : {Method::Box, Method::Approximate, Method::Euclidean}) {
            const std::string base = std::string(methodName(m)) + "/" + in.name + "/" +
                                     std::to_string(in.width) + "x" + std::to_string(in.height);
            order.push_back(base);
            benchmark::RegisterBenchmark((base + "/doz").c_str(), runOurs, &in, m)
                ->Unit(benchmark::kMillisecond);
#if defined(DOZ_BENCH_OPENCV)
            benchmark::RegisterBenchmark((base + "/opencv").c_str(), runOpenCV, &in, m)
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCPU time per run\n%-32s %10s %10s %8s\n", "case", "doz ms", "opencv ms", "ratio");
    for (const std::string& base : order) {
        const auto ours = reporter.millis.find(base + "/doz");
        const auto theirs = reporter.millis.find(base + "/opencv");
        if (ours == reporter.millis.end()) continue;
        if (theirs == reporter.millis.end()) {
            std::printf("%-32s %10.2f %10s %8s\n", base.c_str(), ours->second, "-", "-");
        } else {
            std::printf("%-32s %10.2f %10.2f %8.2f\n", base.c_str(), ours->second, theirs->second,
                        ours->second / theirs->second);
        }
    }
    const doz::EuclideanScratchSize need = doz::euclideanScratchSize(3840, 2160);
    std::printf(
        "\npeak scratch at 3840x2160: box 0 B, approximate 0 B, euclidean %lld B (%lld floats, %lld ints)\n",
        static_cast<long long>(need.floats * 4 + need.ints * 4), static_cast<long long>(need.floats),
        static_cast<long long>(need.ints));
    return 0;
}
