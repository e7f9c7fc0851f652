// Proves the error bounds of the effect's own maths functions (common/maths.h)
// and checks their special values against the C library. Built by the Linux
// and the Windows build; the same source and flags make the same bits, and
// this program shows the bounds hold in each.
//
//   powf(x, 0.33333f)  every float x above 0.008856 (the one exponent the
//                      effect passes, over every base it can reach), against
//                      double pow
//   sinf(x)            every float x with |x| <= 1.5709 (the edge blur's
//                      around ramp reaches pi/2 plus a few units): the
//                      positive half against double sin, the negative half
//                      must mirror it bit for bit
//   atan2f(y, x)       random pairs over the whole float range and hard pairs
//                      (ratios at the table's breakpoints and cut points, near
//                      the axes and the diagonals, subnormal quotients), against
//                      long double atan2
//   sin(x)             random doubles within pi/2 and out to 2^20 pi/2, the
//                      edge blur's own arguments, and hard ones near multiples
//                      of pi/2, against quadruple-precision sin
//
// Errors are in units in the last place of the correctly rounded result; the
// reference functions are far more precise than those units (double pow and
// sin for a float result, long double atan2 and quadruple-precision sin for
// the others), and a margin covers what they may lack. Exit 1 when a bound or a special value fails.
//
//   maths_proof [--quick]   --quick: every 64th float instead of all
#include <quadmath.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/maths.h"
#include "support/random.h"

namespace {

namespace dm = doz::math;

// What a reference may be off by, in units of the tested result's last place.
constexpr double kReferenceMargin = 1e-6;

float floatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The last place of a float result near `ref`, and of a double result.
double floatUlp(double ref) {
    const double a = std::fabs(ref);
    if (a < 0x1p-126) return 0x1p-149;
    return std::ldexp(1.0, std::ilogb(a) - 23);
}
long double doubleUlp(long double ref) {
    const long double a = std::fabs(ref);
    if (a < 0x1p-1022L) return 0x1p-1074L;
    return std::ldexp(1.0L, std::ilogb(a) - 52);
}

struct Worst {
    double error = 0.0;
    std::string where;
    long count = 0;
    void take(double e, const std::string& w) {
        ++count;
        if (e > error) {
            error = e;
            where = w;
        }
    }
};

std::string hex(float f) {
    char s[64];
    std::snprintf(s, sizeof s, "%a (0x%08x)", double(f), unsigned(bitsOf(f)));
    return s;
}
std::string hex(double d) {
    char s[64];
    std::snprintf(s, sizeof s, "%a", d);
    return s;
}

// A digest of every result computed, the same whatever order threads
// finish in: two builds that print the same digest gave the same bits.
std::atomic<std::uint64_t> digest{0};
std::uint64_t mix(std::uint64_t v) {
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}
void addToDigest(std::uint64_t argument, std::uint64_t result) {
    digest += mix(argument * 0x100000001B3ull ^ result);
}

int failures = 0;
void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
}

void report(const char* name, const Worst& w, double bound, double seconds) {
    std::printf("%-28s %12ld arguments  max error %.9f ulp (bound %.3f)  at %s  [%.1f s]\n", name, w.count,
                w.error, bound, w.where.c_str(), seconds);
    if (!(w.error + kReferenceMargin <= bound)) fail(std::string(name) + " exceeds its bound");
}

// Runs body(first, last) over [begin, end) split into chunks on every processor.
void parallel(std::uint64_t begin, std::uint64_t end,
              const std::function<void(std::uint64_t, std::uint64_t)>& body) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    constexpr std::uint64_t kChunk = 1u << 20;
    std::atomic<std::uint64_t> next{begin};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (;;) {
                const std::uint64_t from = next.fetch_add(kChunk);
                if (from >= end) return;
                body(from, std::min(end, from + kChunk));
            }
        });
    }
    for (std::thread& t : pool) t.join();
}

// Worst cases of several threads, merged under a lock.
struct SharedWorst {
    std::mutex m;
    Worst w;
    void merge(const Worst& local) {
        std::lock_guard<std::mutex> lock(m);
        w.count += local.count;
        if (local.error > w.error) {
            w.error = local.error;
            w.where = local.where;
        }
    }
};

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void provePowf(std::uint32_t stride) {
    const auto t0 = std::chrono::steady_clock::now();
    constexpr float kExponent = 0.33333f;
    const std::uint32_t first = bitsOf(0.008856f) + 1, last = bitsOf(std::numeric_limits<float>::max());
    SharedWorst shared;
    parallel(first, std::uint64_t(last) + 1, [&](std::uint64_t from, std::uint64_t to) {
        Worst local;
        std::uint64_t sum = 0;
        for (std::uint64_t b = from; b < to; b += stride) {
            const float x = floatOf(std::uint32_t(b));
            const float ours = dm::powf(x, kExponent);
            sum += mix(b * 0x100000001B3ull ^ bitsOf(ours));
            const double ref = std::pow(double(x), double(kExponent));
            const double e = std::fabs(double(ours) - ref) / floatUlp(ref);
            if (e > local.error || local.count == 0)
                local.take(e, "x = " + hex(x));
            else
                ++local.count;
        }
        digest += sum;
        shared.merge(local);
    });
    report("powf(x, 0.33333f)", shared.w, dm::kPowfMaxUlp, since(t0));
}

void proveSinf(std::uint32_t stride) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint32_t last = bitsOf(1.5709f);
    SharedWorst shared;
    std::atomic<long> asymmetric{0};
    parallel(0, std::uint64_t(last) + 1, [&](std::uint64_t from, std::uint64_t to) {
        Worst local;
        long odd = 0;
        std::uint64_t sum = 0;
        for (std::uint64_t b = from; b < to; b += stride) {
            const float x = floatOf(std::uint32_t(b));
            const float ours = dm::sinf(x);
            sum += mix(b * 0x100000001B3ull ^ bitsOf(ours));
            if (bitsOf(dm::sinf(-x)) != (bitsOf(ours) ^ 0x80000000u)) ++odd;
            const double ref = std::sin(double(x));
            const double e = std::fabs(double(ours) - ref) / floatUlp(ref);
            if (e > local.error || local.count == 0)
                local.take(e, "x = " + hex(x));
            else
                ++local.count;
        }
        asymmetric += odd;
        digest += sum;
        shared.merge(local);
    });
    report("sinf(x), |x| <= 1.5709", shared.w, dm::kSinfMaxUlp, since(t0));
    if (asymmetric != 0)
        fail("sinf(-x) differs from -sinf(x) for " + std::to_string(asymmetric.load()) + " floats");
}

void checkAtan2f(Worst& w, float y, float x) {
    const float ours = dm::atan2f(y, x);
    addToDigest(std::uint64_t(bitsOf(y)) << 32 | bitsOf(x), bitsOf(ours));
    const long double ref = std::atan2(static_cast<long double>(y), static_cast<long double>(x));
    const double e = double(std::fabs(static_cast<long double>(ours) - ref) / floatUlp(double(ref)));
    if (e > w.error || w.count == 0)
        w.take(e, "y = " + hex(y) + ", x = " + hex(x));
    else
        ++w.count;
}

void proveAtan2f(long samples) {
    const auto t0 = std::chrono::steady_clock::now();
    Worst w;
    doz::test::Random rng(0xEED0A7A2u);
    // Random bit patterns: every exponent and sign equally likely.
    for (long i = 0; i < samples; ++i) {
        const float y = floatOf(rng.bits()), x = floatOf(rng.bits());
        if (std::isfinite(y) && std::isfinite(x)) checkAtan2f(w, y, x);
    }
    // Moderate values, as the Lab a and b the effect passes.
    for (long i = 0; i < samples; ++i) {
        const float b = rng.uniform(-200.0f, 200.0f), a = rng.uniform(-200.0f, 200.0f);
        checkAtan2f(w, b, a);
    }
    // Hard ratios: at and around each sixteenth, its midpoints (where the
    // table entry changes) and 1 (where the quotient flips), on every side
    // of the axes; tiny and huge quotients.
    for (int j = 0; j <= 32; ++j) {
        for (int step = -64; step <= 64; ++step) {
            for (int k = 0; k < 8; ++k) {
                const float x = rng.uniform(0.5f, 2.0f);
                float y = x * (float(j) / 32.0f);
                std::uint32_t b = bitsOf(y) + std::uint32_t(step);
                y = floatOf(b);
                for (float sy : {1.0f, -1.0f})
                    for (float sx : {1.0f, -1.0f}) {
                        checkAtan2f(w, sy * y, sx * x);
                        checkAtan2f(w, sx * x, sy * y);
                    }
            }
        }
    }
    for (int e = -149; e <= 127; ++e) {
        const float tiny = std::ldexp(1.0f, e);
        for (float big : {1.0f, 3.0f, std::numeric_limits<float>::max(), 0x1p-126f}) {
            for (float s : {1.0f, -1.0f}) {
                checkAtan2f(w, s * tiny, big);
                checkAtan2f(w, s * tiny, -big);
                checkAtan2f(w, big, s * tiny);
                checkAtan2f(w, -big, s * tiny);
            }
        }
    }
    report("atan2f(y, x)", w, dm::kAtan2fMaxUlp, since(t0));
}

// Quadruple precision (libquadmath, on both systems): the sine's reference.
// A long double sine will not do on Windows, whose C library reduces with
// the processor's 66-bit pi and misses badly near multiples of pi.
__extension__ typedef __float128 Quad;

void checkSin(Worst& w, double x) {
    const double ours = dm::sin(x);
    std::uint64_t xb, ob;
    std::memcpy(&xb, &x, sizeof xb);
    std::memcpy(&ob, &ours, sizeof ob);
    addToDigest(xb, ob);
    const Quad ref = sinq(static_cast<Quad>(x));
    const Quad diff = static_cast<Quad>(ours) - ref;
    const double e =
        std::fabs(static_cast<double>(diff / static_cast<Quad>(doubleUlp(static_cast<long double>(ref)))));
    if (e > w.error || w.count == 0)
        w.take(e, "x = " + hex(x));
    else
        ++w.count;
}

void proveSin(long samples) {
    const auto t0 = std::chrono::steady_clock::now();
    Worst w;
    doz::test::Random rng(0x51A5EEDu);
    constexpr double kHalfPi = 1.5707963267948966;
    for (long i = 0; i < samples; ++i) checkSin(w, rng.real(-kHalfPi * 1.001, kHalfPi * 1.001));
    for (long i = 0; i < samples / 4; ++i) checkSin(w, rng.real(-0x1p20 * kHalfPi, 0x1p20 * kHalfPi));
    // The edge blur's arguments: double(t) - h and h - double(t) for float t in [0, pi].
    constexpr double h = 1.57079632679485;
    for (long i = 0; i < samples / 2; ++i) {
        const double t = rng.uniform(0.0f, 3.1415927f);
        checkSin(w, t - h);
        checkSin(w, h - t);
    }
    // Near multiples of pi/2 (the reduction's hard cases), tiny values, and
    // the quadrant boundaries at +-pi/4.
    for (int n = -64; n <= 64; ++n) {
        const double centre = n * kHalfPi;
        double x = centre;
        for (int s = 0; s < 200; ++s) {
            checkSin(w, x);
            x = std::nextafter(x, HUGE_VAL);
        }
        for (int e = -60; e < 0; ++e) {
            checkSin(w, centre + std::ldexp(1.0, e));
            checkSin(w, centre - std::ldexp(1.0, e));
        }
    }
    for (int e = -1074; e < 0; ++e) checkSin(w, std::ldexp(1.0, e));
    report("sin(x)", w, dm::kSinMaxUlp, since(t0));
}

// Special values: the C library's results. Where the C library's result is
// NaN, ours must be NaN; where it is an infinity, a zero, or exact, the same
// bits; a finite inexact result within one unit, as C libraries differ there.
template <class F>
void compareSpecial(const char* name, const std::string& args, F ours, F theirs) {
    const bool bothNan = std::isnan(ours) && std::isnan(theirs);
    if (bothNan) return;
    if (std::isnan(ours) || std::isnan(theirs) || std::isinf(theirs) || theirs == F(0) || std::isinf(ours) ||
        ours == F(0)) {
        if (std::memcmp(&ours, &theirs, sizeof ours) != 0)
            fail(std::string(name) + "(" + args + ") is " + hex(ours) + ", the C library gives " +
                 hex(theirs));
        return;
    }
    const F next = std::nextafter(theirs, ours);
    if (ours != theirs && ours != next)
        fail(std::string(name) + "(" + args + ") is " + hex(ours) + ", the C library gives " + hex(theirs));
}

void checkSpecialValues() {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min(), big = std::numeric_limits<float>::max();
    const float bases[] = {0.0f,  -0.0f, inf,        -inf,        nan,       1.0f, -1.0f, 0.5f,
                           -0.5f, 2.0f,  -2.0f,      -8.0f,       0.008856f, tiny, -tiny, 0x1p-126f,
                           big,   -big,  1.0000001f, 0.99999994f, 1e-30f,    1e30f};
    const float exponents[] = {
        0.0f, -0.0f, inf,   -inf,   nan,     0.33333f,       1.0f,        -1.0f,        2.0f,   3.0f,   -3.0f,
        0.5f, -0.5f, 1e10f, -1e10f, 0x1p24f, 0x1p24f + 2.0f, 16777215.0f, -16777215.0f, 127.0f, -149.0f};
    int n = 0;
    for (float x : bases) {
        for (float y : exponents) {
            compareSpecial("powf", hex(x) + ", " + hex(y), dm::powf(x, y), std::pow(x, y));
            ++n;
        }
    }
    const float coords[] = {0.0f, -0.0f, inf, -inf, nan,       1.0f, -1.0f,
                            tiny, -tiny, big, -big, 0x1p-126f, 3.0f, -3.0f};
    for (float y : coords) {
        for (float x : coords) {
            compareSpecial("atan2f", hex(y) + ", " + hex(x), dm::atan2f(y, x), std::atan2(y, x));
            ++n;
        }
    }
    for (float x : {0.0f, -0.0f, inf, -inf, nan, tiny, -tiny, 0x1p-126f, 1e-20f, -1e-20f}) {
        compareSpecial("sinf", hex(x), dm::sinf(x), std::sin(x));
        compareSpecial("sin", hex(double(x)), dm::sin(double(x)), std::sin(double(x)));
        n += 2;
    }
    for (double x :
         {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(), 1e-300}) {
        compareSpecial("sin", hex(x), dm::sin(x), std::sin(x));
        ++n;
    }
    std::printf("special values: %d cases against the C library\n", n);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::uint32_t stride = quick ? 64 : 1;
    const auto t0 = std::chrono::steady_clock::now();
    checkSpecialValues();
    provePowf(stride);
    proveSinf(stride);
    proveAtan2f(quick ? 200000 : 4000000);
    proveSin(quick ? 100000 : 1000000);
    std::printf("results digest %016llx\n", static_cast<unsigned long long>(digest.load()));
    std::printf("%s in %.1f s on %u threads%s\n", failures == 0 ? "all bounds hold" : "FAILED", since(t0),
                std::max(1u, std::thread::hardware_concurrency()), quick ? " (every 64th float)" : "");
    return failures == 0 ? 0 : 1;
}
