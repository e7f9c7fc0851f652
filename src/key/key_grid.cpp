#include "key/key_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace doz {
namespace {

// The conversion's single-precision constants, as real numbers.
constexpr double kScale = 3.00003f;
constexpr double kXw[3] = {kScale * double{0.412453f}, kScale * double{0.35758f}, kScale * double{0.180423f}};
constexpr double kYw[3] = {kScale * double{0.212671f}, kScale * double{0.71516f}, kScale * double{0.072169f}};
constexpr double kZw[3] = {kScale * double{0.019334f}, kScale * double{0.119193f}, kScale * double{0.950227f}};
constexpr double kKnee = 0.008856f;  // f is the power above, the line at and below
constexpr double kPower = 0.33333f;
constexpr double kLineSlope = 7.787f, kLineBase = 0.13793103f;
constexpr double kDegrees = double{180.0f} * double{0.31830987f};

// Widening for the exact path's roundings (see key_grid.h).
constexpr double kRel = 1e-6;
constexpr double kErrA = 2e-4, kErrB = 1e-4, kErrL = 1e-4, kErrHue = 5e-4, kErrD = 1e-5, kErrS = 1e-5;

struct Range {
    double lo, hi;
};

Range widen(Range v, double abs, double rel) {
    return {v.lo - abs - rel * std::fabs(v.lo), v.hi + abs + rel * std::fabs(v.hi)};
}
// |v - k| over v in the range.
Range distanceTo(Range v, double k) {
    const double far = std::max(std::fabs(v.lo - k), std::fabs(v.hi - k));
    if (v.lo <= k && k <= v.hi) return {0.0, far};
    return {std::min(std::fabs(v.lo - k), std::fabs(v.hi - k)), far};
}

double powerBranch(double t) { return std::pow(t, kPower); }
double lineBranch(double t) { return kLineSlope * t + kLineBase; }
double f(double t) { return t > kKnee ? powerBranch(t) : lineBranch(t); }

// f over t in the range (each branch increases).
Range fOver(Range t) {
    if (t.hi <= kKnee) return {lineBranch(t.lo), lineBranch(t.hi)};
    if (t.lo > kKnee) return {powerBranch(t.lo), powerBranch(t.hi)};
    return {std::min(lineBranch(t.lo), powerBranch(kKnee)), std::max(lineBranch(kKnee), powerBranch(t.hi))};
}
// The slopes f takes over the range, and the size of its step at the knee if the range holds it.
struct Slopes {
    double lo, hi, step;
};
Slopes slopesOver(Range t) {
    Slopes s{HUGE_VAL, -HUGE_VAL, 0.0};
    if (t.lo <= kKnee) s.lo = s.hi = kLineSlope;
    if (t.hi > kKnee) {
        const double from = std::max(t.lo, kKnee);  // the power's slope falls as t grows
        s.lo = std::min(s.lo, kPower * std::pow(t.hi, kPower - 1.0));
        s.hi = std::max(s.hi, kPower * std::pow(from, kPower - 1.0));
        if (t.lo <= kKnee) s.step = std::fabs(powerBranch(kKnee) - lineBranch(kKnee));
    }
    return s;
}

// A cell: r, g, b each in [lo[c], lo[c] + size].
struct Cell {
    double lo[3];
    double size;
};

Range linearOver(const double (&w)[3], const Cell& c) {
    const double lo = w[0] * c.lo[0] + w[1] * c.lo[1] + w[2] * c.lo[2];
    return {lo, lo + (w[0] + w[1] + w[2]) * c.size};
}

// factor * (f(u) - f(v)) over the cell for u, v linear in r, g, b with weights wu, wv: the value at
// the centre, plus the half width times the largest slope along each axis, plus the knee steps;
// cut down to the plain interval difference where that is narrower.
Range differenceOver(double factor, const double (&wu)[3], const double (&wv)[3], Range u, Range v,
                     const Cell& c) {
    const Slopes su = slopesOver(u), sv = slopesOver(v);
    const double half = 0.5 * c.size;
    double uc = 0.0, vc = 0.0, reach = su.step + sv.step;
    for (int i = 0; i < 3; ++i) {
        uc += wu[i] * (c.lo[i] + half);
        vc += wv[i] * (c.lo[i] + half);
        const double steepest = std::max(std::fabs(su.hi * wu[i] - sv.lo * wv[i]), std::fabs(su.lo * wu[i] - sv.hi * wv[i]));
        reach += half * steepest;
    }
    const double centre = f(uc) - f(vc);
    const Range fu = fOver(u), fv = fOver(v);
    const double lo = std::max(centre - reach, fu.lo - fv.hi), hi = std::min(centre + reach, fu.hi - fv.lo);
    return {factor * lo, factor * hi};
}

// The hue in degrees over the (a, b) rectangle, or [0, 360] when it may wrap or has no direction.
Range hueOver(Range a, Range b) {
    const bool holdsOrigin = a.lo <= 0.0 && a.hi >= 0.0 && b.lo <= 0.0 && b.hi >= 0.0;
    const bool crossesCut = a.lo < 0.0 && b.lo <= 0.0 && b.hi >= 0.0;
    if (holdsOrigin || crossesCut) return {0.0, 360.0};
    const double corners[4] = {std::atan2(b.lo, a.lo), std::atan2(b.lo, a.hi), std::atan2(b.hi, a.lo),
                               std::atan2(b.hi, a.hi)};
    const auto [lo, hi] = std::minmax_element(corners, corners + 4);
    return widen({*lo * kDegrees + 180.0, *hi * kDegrees + 180.0}, kErrHue, 0.0);
}

// The cell's code: the first slot that matches everywhere in it, kKeyGridNoMatch when none can
// match anywhere, kKeyGridUnsettled otherwise.
std::uint8_t settle(const KeyPass& pass, const Cell& c) {
    const Range x = widen(linearOver(kXw, c), 0.0, kRel), y = widen(linearOver(kYw, c), 0.0, kRel),
                z = widen(linearOver(kZw, c), 0.0, kRel);
    const Range fx = widen(fOver(x), 0.0, kRel), fy = widen(fOver(y), 0.0, kRel), fz = widen(fOver(z), 0.0, kRel);
    Range l{HUGE_VAL, -HUGE_VAL};
    if (y.lo <= kKnee) l = {double{903.3f} * y.lo, double{903.3f} * std::min(y.hi, kKnee)};
    if (y.hi > kKnee) l = {std::min(l.lo, 116.0 * fy.lo - 16.0), std::max(l.hi, 116.0 * fy.hi - 16.0)};
    l = widen(l, kErrL, kRel);
    const Range a = widen(differenceOver(500.0, kXw, kYw, x, y, c), kErrA + 500.0 * kRel * (fx.hi + fy.hi), 0.0);
    const Range b = widen(differenceOver(200.0, kYw, kZw, y, z, c), kErrB + 200.0 * kRel * (fy.hi + fz.hi), 0.0);
    const Range ca = distanceTo(a, 0.0), cb = distanceTo(b, 0.0);
    const Range chroma = widen({std::hypot(ca.lo, cb.lo), std::hypot(ca.hi, cb.hi)}, 0.0, kRel);
    const Range hue = hueOver(a, b);

    for (int j = 0; j < pass.count; ++j) {
        const double kChroma = pass.keyChroma[j];
        const Range cs = widen({std::sqrt(kChroma * chroma.lo), std::sqrt(kChroma * chroma.hi)}, 0.0, kRel);
        const Range d1 = widen({1.0 + double{0.045f} * cs.lo, 1.0 + double{0.045f} * cs.hi}, kErrD, 0.0);
        const Range d2 = widen({1.0 + double{0.015f} * cs.lo, 1.0 + double{0.015f} * cs.hi}, kErrD, 0.0);
        const Range dL = distanceTo(l, pass.key0[j]);
        const Range dC = distanceTo(chroma, kChroma);
        const Range dH = distanceTo(hue, pass.keyHue[j]);
        const double wClo = dC.lo / d1.hi, wChi = dC.hi / d1.lo;
        const double wHlo = dH.lo / d2.hi, wHhi = dH.hi / d2.lo;
        const double sLo = (wClo * wClo + dL.lo * dL.lo) + wHlo * wHlo;
        const double sHi = (wChi * wChi + dL.hi * dL.hi) + wHhi * wHhi;
        const double limit = pass.limit0[j];  // NaN settles nothing
        if (sLo * (1.0 - kErrS) > limit) continue;
        if (sHi * (1.0 + kErrS) <= limit) return static_cast<std::uint8_t>(j);
        return kKeyGridUnsettled;
    }
    return kKeyGridNoMatch;
}

// Settles the cube of side `span` cells at cell (i, j, k), splitting it while it does not settle.
void settleBlock(const KeyPass& pass, std::uint8_t* cells, int i, int j, int k, int span) {
    constexpr double kStep = 1.0 / kKeyGridSide;
    const Cell c{{i * kStep, j * kStep, k * kStep}, span * kStep};
    const std::uint8_t code = settle(pass, c);
    if (code == kKeyGridUnsettled && span > 1) {
        const int h = span / 2;
        for (int di = 0; di < 2; ++di)
            for (int dj = 0; dj < 2; ++dj)
                for (int dk = 0; dk < 2; ++dk) settleBlock(pass, cells, i + di * h, j + dj * h, k + dk * h, h);
        return;
    }
    for (int ii = i; ii < i + span; ++ii)
        for (int jj = j; jj < j + span; ++jj)
            std::memset(cells + (ii * kKeyGridSide + jj) * kKeyGridSide + k, code, static_cast<std::size_t>(span));
}

}  // namespace

bool keyGridUseful(const KeyPass& pass) noexcept {
    return pass.kernel == KeyKernel::LAB94_COLOR && pass.count > 0;
}

void buildKeyGrid(const KeyPass& pass, std::uint8_t* cells) noexcept {
    settleBlock(pass, cells, 0, 0, 0, kKeyGridSide);
}

}  // namespace doz
