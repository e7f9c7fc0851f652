// The key pass on one 3840x2160 frame, single thread, at 8, 16 and float bits.
//
// Content: a green screen with uneven lighting and noise, a subject (skin,
// cloth, hair-dark tones) with a soft edge, and some spill. Buffers are filled
// before timing, so no first touch of fresh memory is timed.
//
// The module keys through the host's iterate suite, one callback per pixel
// (src/key/key_callbacks.cpp); here the same per-pixel kernels run in a plain
// loop, so the figures are the kernel cost without the host's iteration
// (bench_frame's BM_Stage_KeyPass measures the pass through the module).
//
// Per depth:
//   Copy           plain copy of the frame: the memory floor
//   Prepare/<case> prepareKeyPass alone: the per-render cost before the pixels
//   Pixel/<case>   the per-pixel kernel over every pixel, its preparation included
//   PixelGrid/<case>  the same with the decision grid, its building included (also for
//                  narrow YCrCb boxes, which the module keys without it: where it does not pay)
//   BuildGrid/<case>  building the decision grid alone
//   Reference/<case>  the per-pixel reference of tests/key, run on every 8th row and
//                  reported per frame (time x 8), so a frame costs seconds, not minutes
//   KeyVsCopy, ReferenceVsKey  the target ratios, both sides alternating in one
//                  benchmark (fastest run of each), robust on a shared machine
// Cases:
//   rgb1       RGB per colour, 1 key colour (the screen)
//   lab94x25   Lab94 per colour, 25 enabled key colours, none present in the frame
//   hsv25      HSV per component, 25 key colours (screen shades first, then others)
//   ycrcb5     YCrCb per colour, 5 key colours (screen shades)
//   lab94near25  as lab94x25, but every key colour's lightness lies within the screen's,
//              so no slot is ruled out by lightness: the true worst case
//   lab94screen3  Lab94 per colour, 3 screen greens (the settings of bench_frame)
//   yuvscreen3  YUV, 3 screen greens at threshold 0.2 (the keys of bench/clip_bench.sh)
// "kept" is the fraction of pixels a slot matched.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/pixel.h"
#include "key/key_grid.h"
#include "key/key_pass.h"
#include "support/random.h"
#include "support/reference_key_pass.h"

namespace doz {
namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kReferenceRowStep = 8;

struct Rgb {
    float r, g, b;
};

// The frame as floats, 0..1 (noise may push a little outside).
const std::vector<PixelF>& floatFrame() {
    static const std::vector<PixelF> frame = [] {
        std::vector<PixelF> f(static_cast<std::size_t>(kWidth) * kHeight);
        test::Random random(2024);
        const Rgb screen{0.16f, 0.62f, 0.22f};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
                // Uneven lighting of the screen: brighter in the middle.
                const float light =
                    0.85f + 0.25f * (1.0f - (u - 0.5f) * (u - 0.5f) * 2.0f - (v - 0.4f) * (v - 0.4f));
                Rgb c{screen.r * light, screen.g * light, screen.b * light};
                // Subject: an upright ellipse (body) and a circle (head) with a soft edge.
                const float bx = (u - 0.5f) / 0.17f, by = (v - 0.85f) / 0.5f;
                const float hx = (u - 0.5f) / 0.07f, hy = (v - 0.3f) / 0.125f;
                const float body = std::sqrt(bx * bx + by * by), head = std::sqrt(hx * hx + hy * hy);
                const float inside = std::fmin(body, head);
                const float cover = std::fmin(1.0f, std::fmax(0.0f, (1.0f - inside) * 25.0f));
                if (cover > 0.0f) {
                    Rgb s;
                    if (head < body) {  // skin with a darker hair cap
                        s = hy < -0.4f ? Rgb{0.12f, 0.08f, 0.06f} : Rgb{0.78f, 0.56f, 0.45f};
                    } else {  // cloth: blue shirt with stripes
                        const bool stripe = static_cast<int>(u * 200.0f) % 4 == 0;
                        s = stripe ? Rgb{0.85f, 0.85f, 0.8f} : Rgb{0.15f, 0.22f, 0.5f};
                    }
                    const float shade = 0.8f + 0.2f * u;
                    c = Rgb{c.r + (s.r * shade - c.r) * cover, c.g + (s.g * shade - c.g) * cover,
                            c.b + (s.b * shade - c.b) * cover};
                }
                PixelF& p = f[static_cast<std::size_t>(y) * kWidth + x];
                p = PixelF{1.0f, c.r + random.normal(0.0f, 0.012f), c.g + random.normal(0.0f, 0.012f),
                           c.b + random.normal(0.0f, 0.012f)};
            }
        }
        return f;
    }();
    return frame;
}

template <class P>
typename PixelTraits<P>::Channel quantise(float v) {
    using T = PixelTraits<P>;
    if constexpr (std::is_floating_point_v<typename T::Channel>) {
        return v;
    } else {
        const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        return static_cast<typename T::Channel>(c * static_cast<float>(T::kFull) + 0.5f);
    }
}

template <class P>
struct Frames {
    std::vector<P> src, dst;
    Frames() {
        const std::vector<PixelF>& f = floatFrame();
        src.resize(f.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            src[i] = P{quantise<P>(f[i].alpha), quantise<P>(f[i].red), quantise<P>(f[i].green),
                       quantise<P>(f[i].blue)};
        }
        dst = src;  // touched before timing
    }
    static Frames& get() {
        static Frames frames;
        return frames;
    }
};

enum Case { RGB1, LAB94X25, HSV25, YCRCB5, LAB94NEAR25, LAB94SCREEN3, YUVSCREEN3 };

KeySettings settingsFor(Case c, int bitDepth) {
    KeySettings s{};
    s.bitDepth = bitDepth;
    s.precision = PRECISION_FULL;
    s.precisionTolerance = precisionToleranceFor(PRECISION_FULL, bitDepth);
    const auto slot = [&](int i, float r, float g, float b) {
        s.slotColor[i] = PixelF{1.0f, r, g, b};
        s.slotUseColor[i] = true;
    };
    switch (c) {
        case RGB1:
            s.colorSpace = COLOR_SPACE_RGB;
            s.threshold = 0.12f;
            s.numColors = 1;
            slot(0, 0.16f, 0.62f, 0.22f);
            break;
        case LAB94X25:
            // Saturated purples, magentas, oranges and yellows: nothing in the frame.
            s.colorSpace = COLOR_SPACE_LAB94;
            s.threshold = 0.01f;
            s.numColors = 25;
            for (int i = 0; i < 25; ++i) {
                const float t = static_cast<float>(i) / 24.0f;
                if (i % 2 == 0) {
                    slot(i, 0.55f + 0.4f * t, 0.05f, 0.6f + 0.3f * (1.0f - t));
                } else {
                    slot(i, 0.95f, 0.3f + 0.6f * t, 0.02f);
                }
            }
            break;
        case HSV25:
            s.colorSpace = COLOR_SPACE_HSV;
            s.perComponent = true;
            s.threshold1 = 0.02f;
            s.threshold2 = 0.04f;
            s.threshold3 = 0.04f;
            s.numColors = 25;
            for (int i = 0; i < 25; ++i) {
                const float k = 0.7f + 0.03f * static_cast<float>(i);
                if (i < 15) {
                    slot(i, 0.16f * k, 0.62f * k, 0.22f * k);  // screen shades
                } else {
                    slot(i, 0.9f, 0.2f + 0.05f * static_cast<float>(i - 15), 0.7f);  // elsewhere
                }
            }
            break;
        case LAB94NEAR25: {
            // Hues other than green, each scaled so that its lightness lies within the
            // screen's range: no slot is ruled out by lightness alone, none matches.
            s.colorSpace = COLOR_SPACE_LAB94;
            s.threshold = 0.01f;
            s.numColors = 25;
            const Rgb hues[5] = {{0.9f, 0.3f, 0.6f},
                                 {0.9f, 0.5f, 0.1f},
                                 {0.2f, 0.5f, 0.9f},
                                 {0.6f, 0.6f, 0.6f},
                                 {0.5f, 0.3f, 0.9f}};
            for (int i = 0; i < 25; ++i) {
                const Rgb h = hues[i % 5];
                const float y = 0.212671f * h.r + 0.71516f * h.g + 0.072169f * h.b;
                const float target = 0.40f + 0.14f * static_cast<float>(i / 5) / 4.0f;  // screen Y' range
                const float k = target / y;
                slot(i, h.r * k, h.g * k, h.b * k);
            }
            break;
        }
        case LAB94SCREEN3:
            s.colorSpace = COLOR_SPACE_LAB94;
            s.threshold = 0.05f;
            s.numColors = 3;
            slot(0, 0.0f, 177.0f / 255.0f, 64.0f / 255.0f);
            slot(1, 0.0f, 160.0f / 255.0f, 60.0f / 255.0f);
            slot(2, 20.0f / 255.0f, 190.0f / 255.0f, 80.0f / 255.0f);
            break;
        case YUVSCREEN3:
            // The clip benchmark's keys (bench/clip_bench.sh).
            s.colorSpace = COLOR_SPACE_YUV;
            s.threshold = 0.2f;
            s.numColors = 3;
            slot(0, 0.0f, 177.0f / 255.0f, 64.0f / 255.0f);
            slot(1, 16.0f / 255.0f, 160.0f / 255.0f, 80.0f / 255.0f);
            slot(2, 32.0f / 255.0f, 192.0f / 255.0f, 112.0f / 255.0f);
            break;
        case YCRCB5:
            s.colorSpace = COLOR_SPACE_YCRCB;
            s.threshold = 0.05f;
            s.numColors = 5;
            for (int i = 0; i < 5; ++i) {
                const float k = 0.85f + 0.08f * static_cast<float>(i);
                slot(i, 0.16f * k, 0.62f * k, 0.22f * k);
            }
            break;
    }
    return s;
}

template <class P>
void Copy(benchmark::State& state) {
    Frames<P>& f = Frames<P>::get();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const std::size_t o = static_cast<std::size_t>(y) * kWidth;
            std::memcpy(f.dst.data() + o, f.src.data() + o, kWidth * sizeof(P));
        }
        benchmark::ClobberMemory();
    }
}

// Preparing the pass alone (the settings are the depth's).
template <class P>
void Prepare(benchmark::State& state) {
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), PixelTraits<P>::kDepth);
    for (auto _ : state) {
        KeyPass pass = prepareKeyPass(s);
        benchmark::DoNotOptimize(pass);
    }
}

template <class P>
void Pixel(benchmark::State& state) {
    Frames<P>& f = Frames<P>::get();
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), PixelTraits<P>::kDepth);
    for (auto _ : state) {
        const KeyPass pass = prepareKeyPass(s);
        const KeyPixelFn<P> fn = selectKeyPixel<P>(pass);
        const std::size_t n = f.src.size();
        for (std::size_t i = 0; i < n; ++i) fn(pass, f.src[i], f.dst[i]);
        benchmark::ClobberMemory();
    }
    std::size_t kept = 0;
    for (const P& p : f.dst) kept += PixelTraits<P>::isZero(p.alpha) ? 0 : 1;
    state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(f.dst.size());
}

// The per-pixel function with the decision grid, built once per frame as
// the render driver builds it (its cost included); "settled" is the fraction
// of pixels the grid decided.
template <class P>
void PixelGrid(benchmark::State& state) {
    Frames<P>& f = Frames<P>::get();
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), PixelTraits<P>::kDepth);
    std::vector<std::uint8_t> cells(kKeyGridCells);
    for (auto _ : state) {
        KeyPass pass = prepareKeyPass(s);
        buildKeyGrid(pass, cells.data());
        pass.grid = cells.data();
        const KeyPixelFn<P> fn = selectKeyPixel<P>(pass);
        const std::size_t n = f.src.size();
        for (std::size_t i = 0; i < n; ++i) fn(pass, f.src[i], f.dst[i]);
        benchmark::ClobberMemory();
    }
    std::size_t settled = 0;
    for (const P& p : f.src) {
        using T = PixelTraits<P>;
        settled += keyGridLookup(cells.data(), T::toFloat(p.red), T::toFloat(p.green), T::toFloat(p.blue)) !=
                   kKeyGridUnsettled;
    }
    state.counters["settled"] = static_cast<double>(settled) / static_cast<double>(f.src.size());
}

// Building the grid alone.
void BuildGrid(benchmark::State& state) {
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), 16);
    const KeyPass pass = prepareKeyPass(s);
    std::vector<std::uint8_t> cells(kKeyGridCells);
    for (auto _ : state) {
        buildKeyGrid(pass, cells.data());
        benchmark::ClobberMemory();
    }
}

template <class P>
void Reference(benchmark::State& state) {
    Frames<P>& f = Frames<P>::get();
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), PixelTraits<P>::kDepth);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int y = 0; y < kHeight; y += kReferenceRowStep) {
            const std::size_t o = static_cast<std::size_t>(y) * kWidth;
            reference::keyRow(s, f.src.data() + o, f.dst.data() + o, kWidth);
        }
        benchmark::ClobberMemory();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() * kReferenceRowStep);
    }
}

// Ratios measured side by side: the two sides alternate within one benchmark
// and the fastest run of each counts, so a load that comes and goes on a
// shared machine disturbs the ratio far less than separate benchmarks would.
// The *_ms counters are milliseconds of processor time per frame.
// Each side is timed by the thread's processor time, so the time the thread
// waits for a core while others run is not counted.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    }
};
double millisecondsSince(double start) {
    return Clock::now() - start;
}

// The per-pixel kernel over the whole frame (preparation included) against a
// copy of the frame and a copy of the 8-bit frame.
template <class P>
void KeyVsCopy(benchmark::State& state) {
    Frames<P>& f = Frames<P>::get();
    Frames<Pixel8>& f8 = Frames<Pixel8>::get();
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), PixelTraits<P>::kDepth);
    double copy = 1e30, copy8 = 1e30, key = 1e30;
    const auto frame = [&] {
        const double t = Clock::now();
        const KeyPass pass = prepareKeyPass(s);
        const KeyPixelFn<P> fn = selectKeyPixel<P>(pass);
        const std::size_t n = f.src.size();
        for (std::size_t i = 0; i < n; ++i) fn(pass, f.src[i], f.dst[i]);
        benchmark::ClobberMemory();
        return millisecondsSince(t);
    };
    for (auto _ : state) {
        double t = Clock::now();
        std::memcpy(f8.dst.data(), f8.src.data(), f8.src.size() * sizeof(Pixel8));
        benchmark::ClobberMemory();
        copy8 = std::min(copy8, millisecondsSince(t));
        t = Clock::now();
        std::memcpy(f.dst.data(), f.src.data(), f.src.size() * sizeof(P));
        benchmark::ClobberMemory();
        copy = std::min(copy, millisecondsSince(t));
        key = std::min(key, frame());
    }
    state.counters["copy8_ms"] = copy8;
    state.counters["copy_ms"] = copy;
    state.counters["key_ms"] = key;
    state.counters["key_per_copy8"] = key / copy8;
    state.counters["key_per_copy"] = key / copy;
}

// The reference against the per-pixel kernel on the same rows (every 8th).
template <class P>
void ReferenceVsKey(benchmark::State& state) {
    Frames<P>& f = Frames<P>::get();
    const KeySettings s = settingsFor(static_cast<Case>(state.range(0)), PixelTraits<P>::kDepth);
    double reference = 1e30, key = 1e30;
    const auto rows = [&](auto&& keyOneRow) {
        const Clock::time_point t = Clock::now();
        for (int y = 0; y < kHeight; y += kReferenceRowStep) {
            const std::size_t o = static_cast<std::size_t>(y) * kWidth;
            keyOneRow(f.src.data() + o, f.dst.data() + o);
        }
        benchmark::ClobberMemory();
        return millisecondsSince(t) * kReferenceRowStep;
    };
    for (auto _ : state) {
        reference =
            std::min(reference, rows([&](const P* in, P* out) { reference::keyRow(s, in, out, kWidth); }));
        const KeyPass pass = prepareKeyPass(s);
        const KeyPixelFn<P> fn = selectKeyPixel<P>(pass);
        key = std::min(key, rows([&](const P* in, P* out) {
                           for (int x = 0; x < kWidth; ++x) fn(pass, in[x], out[x]);
                       }));
    }
    state.counters["reference_ms"] = reference;
    state.counters["key_ms"] = key;
    state.counters["reference_per_key"] = reference / key;
}

// Other processes share the machine: with --benchmark_repetitions the fastest
// repetition ("_min") is the figure least disturbed by them.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgName("case")
        ->Arg(RGB1)
        ->Arg(LAB94X25)
        ->Arg(HSV25)
        ->Arg(YCRCB5)
        ->Arg(LAB94NEAR25)
        ->Arg(LAB94SCREEN3)
        ->Arg(YUVSCREEN3);
    b->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("min", fastest);
}
void gridCases(benchmark::internal::Benchmark* b) {
    b->ArgName("case")->Arg(LAB94X25)->Arg(YCRCB5)->Arg(LAB94NEAR25)->Arg(LAB94SCREEN3)->Arg(YUVSCREEN3);
    b->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("min", fastest);
}

BENCHMARK(Copy<Pixel8>)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(Prepare<Pixel8>)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pixel<Pixel8>)->Apply(cases);
BENCHMARK(PixelGrid<Pixel8>)->Apply(gridCases);
BENCHMARK(Reference<Pixel8>)->Apply(cases)->UseManualTime()->Iterations(1);
BENCHMARK(Copy<Pixel16>)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(Prepare<Pixel16>)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pixel<Pixel16>)->Apply(cases);
BENCHMARK(PixelGrid<Pixel16>)->Apply(gridCases);
BENCHMARK(Reference<Pixel16>)->Apply(cases)->UseManualTime()->Iterations(1);
BENCHMARK(Copy<PixelF>)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(Prepare<PixelF>)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pixel<PixelF>)->Apply(cases);
BENCHMARK(PixelGrid<PixelF>)->Apply(gridCases);
BENCHMARK(Reference<PixelF>)->Apply(cases)->UseManualTime()->Iterations(1);
BENCHMARK(BuildGrid)->Apply(gridCases)->Unit(benchmark::kMicrosecond);

// The target figures: plain RGB against the copy, Lab94 against the reference.
BENCHMARK(KeyVsCopy<Pixel8>)->Arg(RGB1)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyVsCopy<Pixel16>)->Arg(RGB1)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyVsCopy<PixelF>)->Arg(RGB1)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceVsKey<Pixel8>)
    ->Arg(LAB94X25)
    ->Arg(LAB94NEAR25)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceVsKey<Pixel16>)
    ->Arg(LAB94X25)
    ->Arg(LAB94NEAR25)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceVsKey<PixelF>)
    ->Arg(LAB94X25)
    ->Arg(LAB94NEAR25)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace doz

BENCHMARK_MAIN();
