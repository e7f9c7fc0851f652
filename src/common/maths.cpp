#include "common/maths.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace doz::math {
namespace {

constexpr double kPi = 0x1.921fb54442d18p1;          // pi rounded to double
constexpr double kHalfPi = 0x1.921fb54442d18p0;      // pi / 2 rounded to double
constexpr double kInvLn2 = 0x1.71547652b82fep0;      // 1 / ln 2
constexpr double kLn2 = 0x1.62e42fefa39efp-1;        // ln 2
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;  // 2 / pi
// pi / 2 in three parts: the first two have 33 significant bits, so n times
// either is exact for |n| < 2^20, and the three sum to pi / 2 within 2^-120.
constexpr double kHalfPi1 = 0x1.921fb54400000p0;
constexpr double kHalfPi2 = 0x1.0b4611a600000p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 in magnitude
// to the nearest integer, ties to even.
constexpr double kRoundMagic = 0x1.8p52;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

double roundToInteger(double v) noexcept {
    return (v + kRoundMagic) - kRoundMagic;
}

double fromBits(std::uint64_t bits) noexcept {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Series coefficients, each rounded once to double at compile time.
template <int N>
struct Coefficients {
    double c[N];
};
// 1 / k! for k = 0 .. N - 1, and with the signs of the sine and cosine series.
template <int N>
constexpr Coefficients<N> inverseFactorials(bool alternate) {
    Coefficients<N> t{};
    double f = 1.0;
    for (int k = 0; k < N; ++k) {
        if (k > 1) f *= k;  // exact up to 22!
        t.c[k] = (alternate && (k / 2) % 2 == 1 ? -1.0 : 1.0) / f;
    }
    return t;
}
constexpr Coefficients<13> kExp = inverseFactorials<13>(false);
constexpr Coefficients<21> kTrig = inverseFactorials<21>(true);  // sin: odd k, cos: even k
// 1 / k for odd k up to 19.
constexpr Coefficients<20> makeInverseOdd() {
    Coefficients<20> t{};
    for (int k = 1; k < 20; k += 2) t.c[k] = 1.0 / k;
    return t;
}
constexpr Coefficients<20> kInverseOdd = makeInverseOdd();

// ------------------------------------------------------------------- powf

// log2 of a positive finite float. With x = 2^e m, m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1),
// |s| <= 0.1716: six terms leave out less than 2^-34 of ln m, far below a
// float's last place.
double log2Positive(float x) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int e = 0;
    if (bits < 0x00800000u) {  // subnormal: scale into the normal range first
        const float scaled = x * 0x1p23f;
        std::memcpy(&bits, &scaled, sizeof bits);
        e = -23;
    }
    e += static_cast<int>(bits >> 23) - 127;
    const std::uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float mf;
    std::memcpy(&mf, &mantissaBits, sizeof mf);
    double m = mf;
    if (m > 0x1.6a09e6p0) {  // above sqrt(2): take m / 2, exactly
        m *= 0.5;
        e += 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = kInverseOdd.c[11];
    for (int k = 9; k >= 1; k -= 2) p = p * s2 + kInverseOdd.c[k];
    const double lnm = 2.0 * s * p;
    return static_cast<double>(e) + lnm * kInvLn2;
}

// 2^z for z in (-151, 129): 2^n e^(f ln 2) with n = round(z), |f| <= 1/2,
// the exponential's Taylor series to the 10th power (|f ln 2| <= 0.347:
// less than 2^-42 left out), and 2^n exact in double.
double exp2Double(double z) noexcept {
    const double n = roundToInteger(z);
    const double g = (z - n) * kLn2;
    double p = kExp.c[10];
    for (int k = 9; k >= 0; --k) p = p * g + kExp.c[k];
    const auto biased = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + 1023);
    return p * fromBits(biased << 52);
}

// ----------------------------------------------------------------- atan2f

// atan(j / 16) for j = 0..16 by Euler's series, atan x = sum over n of
// t_n with t_0 = x / (1 + x^2) and t_n = t_(n-1) (2n / (2n + 1)) x^2 / (1 + x^2),
// evaluated at compile time in long double and rounded once to double.
struct AtanTable {
    double v[17];
};
constexpr AtanTable makeAtanTable() {
    AtanTable t{};
    for (int j = 0; j <= 16; ++j) {
        const long double x = j / 16.0L, q = x * x / (1.0L + x * x);
        long double term = x / (1.0L + x * x), sum = 0.0L;
        for (int n = 1; n < 200; ++n) {
            sum += term;
            term *= (2.0L * n) / (2.0L * n + 1.0L) * q;
        }
        t.v[j] = static_cast<double>(sum);
    }
    return t;
}
constexpr AtanTable kAtan = makeAtanTable();

// atan q for q in [0, 1]: atan c + atan u with c = j / 16 the nearest
// sixteenth and u = (q - c) / (1 + q c), |u| <= 1/32, whose series to u^9
// leaves out less than 2^-55 of it.
double atanUnit(double q) noexcept {
    const int j = static_cast<int>(q * 16.0 + 0.5);
    const double c = j * 0.0625;
    const double u = (q - c) / (1.0 + q * c);
    const double u2 = u * u;
    const double series = u + u * (u2 * (-1.0 / 3 + u2 * (1.0 / 5 + u2 * (-1.0 / 7 + u2 * (1.0 / 9)))));
    return kAtan.v[j] + series;
}

// ------------------------------------------------------------------- sine

// sin and cos of r + c for |r| <= pi/4 and c a tail below r's last place,
// by their Taylor series in r: to r^19 and r^20 for a double result (less
// than 2^-60 left out), to r^11 and r^12 for a float one (less than 2^-37);
// c enters through sin(r + c) = sin r + c cos r, cos(r + c) = cos r - c sin r
// to first order. The cosine keeps the rounding error of 1 - r^2/2 and adds
// it back.
template <int Last>
double sinSeries(double r, double c) noexcept {
    const double r2 = r * r;
    double p = kTrig.c[Last];
    for (int k = Last - 2; k >= 3; k -= 2) p = p * r2 + kTrig.c[k];
    return r + ((r * (r2 * p) - 0.5 * r2 * c) + c);
}
template <int Last>
double cosSeries(double r, double c) noexcept {
    const double r2 = r * r;
    double p = kTrig.c[Last];
    for (int k = Last - 2; k >= 4; k -= 2) p = p * r2 + kTrig.c[k];
    const double half = 0.5 * r2, w = 1.0 - half;
    return w + (((1.0 - w) - half) + ((r2 * r2) * p - r * c));
}

// sin x for finite x: x = n pi/2 + r + c with |r| <= pi/4 and c the tail
// of the subtraction, then the series of sin or cos by the quadrant n mod 4.
// x - n p1 and n p2 are exact for |n| < 2^20; the error of r = a - n p2 is
// recovered exactly (|a| >= |n p2| or they are within a factor of two), and
// the tail n p3 joins it.
// Beyond 2^20 pi/2, where the three parts no longer reduce exactly, x is
// first taken modulo 2 pi rounded to double (fmod is exact): the result then
// stays in [-1, 1] but is no longer the sine of x. The effect passes such
// arguments only for edge blur amounts too small to have a meaning.
template <int SinLast, int CosLast>
double sinReduced(double x) noexcept {
    if (std::fabs(x) >= 0x1p20 * kHalfPi) x = std::fmod(x, 4.0 * kHalfPi);
    const double n = roundToInteger(x * kTwoOverPi);
    const double a = x - n * kHalfPi1, w = n * kHalfPi2;
    const double t = a - w;
    const double tail = ((a - t) - w) - n * kHalfPi3;
    // Renormalised (an exact two-sum) so that c lies below r's last place,
    // where the series' first-order use of c is exact enough.
    const double r = t + tail, back = r - t;
    const double c = (t - (r - back)) + (tail - back);
    switch (static_cast<std::int64_t>(n) & 3) {
        case 0: return sinSeries<SinLast>(r, c);
        case 1: return cosSeries<CosLast>(r, c);
        case 2: return -sinSeries<SinLast>(r, c);
        default: return -cosSeries<CosLast>(r, c);
    }
}

}  // namespace

float powf(float x, float y) noexcept {
    if (y == 0.0f || x == 1.0f) return 1.0f;
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const float ax = std::fabs(x);
    if (std::isinf(y)) {
        if (ax == 1.0f) return 1.0f;  // (-1)^(+-infinity)
        return (ax < 1.0f) == (y < 0.0f) ? kInfinity : 0.0f;
    }
    // y an integer, and an odd one: every float of 2^24 or more is even.
    bool integer = true, odd = false;
    if (std::fabs(y) < 0x1p24f) {
        const auto k = static_cast<std::int32_t>(y);
        integer = static_cast<float>(k) == y;
        odd = integer && (k & 1) != 0;
    }
    if (x == 0.0f) {
        if (y < 0.0f) return odd ? std::copysign(kInfinity, x) : kInfinity;
        return odd ? x : 0.0f;
    }
    if (std::isinf(x)) {
        const float magnitude = y < 0.0f ? 0.0f : kInfinity;
        return x < 0.0f && odd ? -magnitude : magnitude;
    }
    if (x < 0.0f && !integer) return std::numeric_limits<float>::quiet_NaN();
    const double z = static_cast<double>(y) * log2Positive(ax);
    double r;
    if (z >= 129.0) {
        r = HUGE_VAL;
    } else if (z <= -151.0) {
        r = 0.0;
    } else {
        r = exp2Double(z);
    }
    const auto result = static_cast<float>(r);
    return x < 0.0f && odd ? -result : result;
}

float atan2f(float y, float x) noexcept {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const double ax = std::fabs(static_cast<double>(x)), ay = std::fabs(static_cast<double>(y));
    double a;
    if (std::isinf(x) && std::isinf(y)) {
        a = x > 0.0f ? 0.25 * kPi : 0.75 * kPi;
    } else if (std::isinf(y) || (ax == 0.0 && ay != 0.0)) {
        a = kHalfPi;
    } else if (std::isinf(x) || ay == 0.0) {
        a = std::signbit(x) ? kPi : 0.0;
    } else if (ay <= ax) {
        a = atanUnit(ay / ax);
        if (x < 0.0f) a = kPi - a;
    } else {
        a = kHalfPi - atanUnit(ax / ay);
        if (x < 0.0f) a = kPi - a;
    }
    return std::copysign(static_cast<float>(a), y);
}

float sinf(float x) noexcept {
    if (x == 0.0f || std::isnan(x)) return x + x;  // +-0 keeps its sign; NaN stays NaN
    if (std::isinf(x)) return x - x;               // NaN
    return static_cast<float>(sinReduced<11, 12>(static_cast<double>(x)));
}

double sin(double x) noexcept {
    if (x == 0.0 || std::isnan(x)) return x + x;
    if (std::isinf(x)) return x - x;
    return sinReduced<19, 20>(x);
}

}  // namespace doz::math
