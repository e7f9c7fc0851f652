#include "key/key_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/maths.h"
#include "key/lab_constants.h"

namespace doz {
namespace {

// The conversion's single-precision constants (lab_constants.h), as real numbers.
constexpr double kScale = lab::kScale;
constexpr double scaled(float weight) {
    return kScale * weight;
}
constexpr double kXw[3] = {scaled(lab::kToX[0]), scaled(lab::kToX[1]), scaled(lab::kToX[2])};
constexpr double kYw[3] = {scaled(lab::kToY[0]), scaled(lab::kToY[1]), scaled(lab::kToY[2])};
constexpr double kZw[3] = {scaled(lab::kToZ[0]), scaled(lab::kToZ[1]), scaled(lab::kToZ[2])};
constexpr double kKnee = lab::kKnee;  // f is the power above, the line at and below
constexpr double kPower = lab::kPower;
constexpr double kLineSlope = lab::kLineSlope, kLineBase = lab::kLineBase;
constexpr double kDegrees = double{lab::kHalfTurn} * double{lab::kInversePi};

// Widening for the exact path's roundings (see key_grid.h).
constexpr double kRel = 1e-6;
// The exact path's powf and atan2f are the effect's own (common/maths.h), with proven bounds:
// powf(float(t), p) is within kPowRel of t^p (its error, at most kPowfMaxUlp units of at most
// 2^-23 of the value, plus p times the 2^-24 that rounding t to float moves t), and
// atan2f(float(y), float(x)) within kAtanErr degrees of the angle of (x, y) (its error, at most
// kAtan2fMaxUlp units of at most 2^-22 for angles below 4, plus at most 2^-24 radians from
// rounding both arguments to float).
constexpr double kPowRel = math::kPowfMaxUlp * 0x1p-23 + kPower * 0x1p-24;
constexpr double kAtanErr = (math::kAtan2fMaxUlp * 0x1p-22 + 0x1p-24) * kDegrees;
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

// The power in single precision (powf is several times faster than pow, and
// the cells need many): within kPowRel of t^p.
double powerBranch(double t) {
    return math::powf(static_cast<float>(t), static_cast<float>(kPower));
}
double lineBranch(double t) {
    return kLineSlope * t + kLineBase;
}
double f(double t) {
    return t > kKnee ? powerBranch(t) : lineBranch(t);
}

// A cell: r, g, b each in [lo[c], lo[c] + size].
struct Cell {
    double lo[3];
    double size;
};

// What a cell gives one of x, y, z: its range (widened for the exact path's
// roundings), f over that range (each branch increases), the slopes f takes
// there and the size of its step at the knee if the range holds it, and f at
// the cell's centre.
struct Axis {
    Range t, f;
    double slopeLo, slopeHi, step, centre;
};

Axis axisOver(const double (&w)[3], const Cell& c) {
    const double half = 0.5 * c.size;
    const double lo = w[0] * c.lo[0] + w[1] * c.lo[1] + w[2] * c.lo[2];
    Axis a{};
    a.t = widen({lo, lo + (w[0] + w[1] + w[2]) * c.size}, 0.0, kRel);
    a.centre = f(lo + (w[0] + w[1] + w[2]) * half);
    a.slopeLo = HUGE_VAL;
    a.slopeHi = -HUGE_VAL;
    if (a.t.lo <= kKnee) a.slopeLo = a.slopeHi = kLineSlope;
    if (a.t.hi <= kKnee) {
        a.f = {lineBranch(a.t.lo), lineBranch(a.t.hi)};
        return a;
    }
    // The power's part of the range: its values at both ends give f there and,
    // as the slope of t^p is p t^p / t and falls as t grows, its slopes.
    const double from = std::max(a.t.lo, kKnee);
    const double powLo = powerBranch(from), powHi = powerBranch(a.t.hi);
    a.slopeLo = std::min(a.slopeLo, kPower * powHi / a.t.hi * (1.0 - kPowRel));
    a.slopeHi = std::max(a.slopeHi, kPower * powLo / from * (1.0 + kPowRel));
    const Range power{powLo * (1.0 - kPowRel), powHi * (1.0 + kPowRel)};
    if (a.t.lo > kKnee) {
        a.f = power;
    } else {
        a.f = {std::min(lineBranch(a.t.lo), power.lo), std::max(lineBranch(kKnee), power.hi)};
        a.step = std::fabs(powLo - lineBranch(kKnee)) + kPowRel * powLo;
    }
    return a;
}

// factor * (f(u) - f(v)) over the cell for u, v linear in r, g, b with weights wu, wv: the value at
// the centre, plus the half width times the largest slope along each axis, plus the knee steps;
// cut down to the plain interval difference where that is narrower.
Range differenceOver(double factor, const double (&wu)[3], const double (&wv)[3], const Axis& u,
                     const Axis& v, const Cell& c) {
    const double half = 0.5 * c.size;
    double reach = u.step + v.step + kPowRel * (u.centre + v.centre);  // the centre's powf
    for (int i = 0; i < 3; ++i) {
        const double steepest = std::max(std::fabs(u.slopeHi * wu[i] - v.slopeLo * wv[i]),
                                         std::fabs(u.slopeLo * wu[i] - v.slopeHi * wv[i]));
        reach += half * steepest;
    }
    const double centre = u.centre - v.centre;
    const double lo = std::max(centre - reach, u.f.lo - v.f.hi),
                 hi = std::min(centre + reach, u.f.hi - v.f.lo);
    return {factor * lo, factor * hi};
}

// The hue in degrees over the (a, b) rectangle, or [0, 360] when it may wrap or has no direction.
Range hueOver(Range a, Range b) {
    const bool holdsOrigin = a.lo <= 0.0 && a.hi >= 0.0 && b.lo <= 0.0 && b.hi >= 0.0;
    const bool crossesCut = a.lo < 0.0 && b.lo <= 0.0 && b.hi >= 0.0;
    if (holdsOrigin || crossesCut) return {0.0, 360.0};
    // atan2f, as powf above: within kAtanErr degrees with its arguments rounded to float.
    const auto angle = [](double y, double x) {
        return static_cast<double>(math::atan2f(static_cast<float>(y), static_cast<float>(x)));
    };
    const double corners[4] = {angle(b.lo, a.lo), angle(b.lo, a.hi), angle(b.hi, a.lo), angle(b.hi, a.hi)};
    const auto [lo, hi] = std::minmax_element(corners, corners + 4);
    return widen({*lo * kDegrees + lab::kHalfTurn, *hi * kDegrees + lab::kHalfTurn}, kErrHue + kAtanErr, 0.0);
}

// The cell's code under the Lab94 per-colour test: the first slot that matches everywhere in it,
// kKeyGridNoMatch when none can match anywhere, kKeyGridUnsettled otherwise.
std::uint8_t settleLab94(const KeyPass& pass, const Cell& c) {
    const Axis x = axisOver(kXw, c), y = axisOver(kYw, c), z = axisOver(kZw, c);
    const Range fx = widen(x.f, 0.0, kRel), fy = widen(y.f, 0.0, kRel), fz = widen(z.f, 0.0, kRel);
    Range l{HUGE_VAL, -HUGE_VAL};
    constexpr double kDark = lab::kDarkSlope, kLs = lab::kLightnessScale, kLo = lab::kLightnessOffset;
    if (y.t.lo <= kKnee) l = {kDark * y.t.lo, kDark * std::min(y.t.hi, kKnee)};
    if (y.t.hi > kKnee) l = {std::min(l.lo, kLs * fy.lo - kLo), std::max(l.hi, kLs * fy.hi - kLo)};
    l = widen(l, kErrL, kRel);
    const Range a = widen(differenceOver(lab::kAScale, kXw, kYw, x, y, c),
                          kErrA + lab::kAScale * kRel * (fx.hi + fy.hi), 0.0);
    const Range b = widen(differenceOver(lab::kBScale, kYw, kZw, y, z, c),
                          kErrB + lab::kBScale * kRel * (fy.hi + fz.hi), 0.0);
    const Range ca = distanceTo(a, 0.0), cb = distanceTo(b, 0.0);
    const Range chroma = widen(
        {std::sqrt(ca.lo * ca.lo + cb.lo * cb.lo), std::sqrt(ca.hi * ca.hi + cb.hi * cb.hi)}, 0.0, kRel);
    const Range hue = hueOver(a, b);

    for (int j = 0; j < pass.count; ++j) {
        const double kChroma = pass.keyChroma[j];
        const Range cs = widen({std::sqrt(kChroma * chroma.lo), std::sqrt(kChroma * chroma.hi)}, 0.0, kRel);
        const Range d1 = widen(
            {1.0 + double{lab::kChromaWeight} * cs.lo, 1.0 + double{lab::kChromaWeight} * cs.hi}, kErrD, 0.0);
        const Range d2 =
            widen({1.0 + double{lab::kHueWeight} * cs.lo, 1.0 + double{lab::kHueWeight} * cs.hi}, kErrD, 0.0);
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

// The box tests of the YUV and YCrCb spaces compare components that are affine in
// r, g and b: component c is offset[c] + weight[c] . (r, g, b). The forms are read off the kernel's
// own conversion, at the origin and the three unit colours. Over a cell each component then spans
// the interval its weights give at the cell's corners, up to the rounding of the exact path and
// of the forms themselves, which kAffineMargin covers with room to spare. With |weights| summing
// to at most 1.3 and r, g, b in [0, 1], the float conversion of a pixel is within 4e-7 of its real
// value (three products and two sums, or U's normalisation, each half a unit of at most 2^-23);
// the forms' weights and offset, read from such conversions, are within 4e-7 each of the real
// ones, which moves a form by at most 1.6e-6 over the cube; the difference from the key colour
// rounds by half a unit more (6e-8). In all, under 2.1e-6.
constexpr double kAffineMargin = 1e-5;

struct AffineForms {
    double offset[3];
    double weight[3][3];  // [component][channel]
};

AffineForms affineFormsOf(KeyKernel kernel) {
    AffineForms forms{};
    float origin[3];
    kernelComponents(kernel, 0.0f, 0.0f, 0.0f, origin);
    for (int c = 0; c < 3; ++c) forms.offset[c] = origin[c];
    for (int channel = 0; channel < 3; ++channel) {
        float unit[3] = {0.0f, 0.0f, 0.0f};
        unit[channel] = 1.0f;
        float at[3];
        kernelComponents(kernel, unit[0], unit[1], unit[2], at);
        for (int c = 0; c < 3; ++c) forms.weight[c][channel] = double{at[c]} - double{origin[c]};
    }
    return forms;
}

// The cell's code under the YUV or YCrCb box test; see settleLab94.
std::uint8_t settleAffine(const KeyPass& pass, const AffineForms& forms, const Cell& c) {
    Range component[3];
    for (int k = 0; k < 3; ++k) {
        double lo = forms.offset[k], hi = forms.offset[k];
        for (int channel = 0; channel < 3; ++channel) {
            const double w = forms.weight[k][channel];
            const double a = w * c.lo[channel], b = w * (c.lo[channel] + c.size);
            lo += std::min(a, b);
            hi += std::max(a, b);
        }
        component[k] = widen({lo, hi}, kAffineMargin, 0.0);
    }
    for (int j = 0; j < pass.count; ++j) {
        const Range d[3] = {distanceTo(component[0], pass.key0[j]), distanceTo(component[1], pass.key1[j]),
                            distanceTo(component[2], pass.key2[j])};
        // A box fails where any component is beyond its limit, matches where none is; a NaN limit
        // settles nothing.
        if (d[0].lo > pass.limit0[j] || d[1].lo > pass.limit1[j] || d[2].lo > pass.limit2[j]) continue;
        if (d[0].hi <= pass.limit0[j] && d[1].hi <= pass.limit1[j] && d[2].hi <= pass.limit2[j])
            return static_cast<std::uint8_t>(j);
        return kKeyGridUnsettled;
    }
    return kKeyGridNoMatch;
}

// Whether the grid pays for the YUV and YCrCb boxes. A pixel in a settled cell costs about two
// thirds of the exact test; one in an unsettled cell costs the lookup and the exact test, and a
// mispredicted branch where settled and unsettled pixels alternate. Unsettled cells lie on the
// faces of the boxes, so the grid pays when the boxes are wide beside a cell (1/64). On the
// 3840 x 2160 8-bit frame of bench/bench_key.cpp, limits of 0.2 and 0.3 took 13% to 26% less time
// with it; limits of 0.05 and 0.1 anything from 17% less to 80% more, as the frame's colours fell
// on the faces or not.
constexpr float kWideLimit = 0.15f;

bool boxesAreWide(const KeyPass& pass) {
    for (int j = 0; j < pass.count; ++j) {
        if (!(pass.limit0[j] >= kWideLimit && pass.limit1[j] >= kWideLimit && pass.limit2[j] >= kWideLimit))
            return false;
    }
    return true;
}

// Settles the cube of side `span` cells at cell (i, j, k), splitting it while it does not settle.
template <class Settle>
void settleBlock(const Settle& settle, std::uint8_t* cells, int i, int j, int k, int span) {
    constexpr double kStep = 1.0 / kKeyGridSide;
    const Cell c{{i * kStep, j * kStep, k * kStep}, span * kStep};
    const std::uint8_t code = settle(c);
    if (code == kKeyGridUnsettled && span > 1) {
        const int h = span / 2;
        for (int di = 0; di < 2; ++di)
            for (int dj = 0; dj < 2; ++dj)
                for (int dk = 0; dk < 2; ++dk)
                    settleBlock(settle, cells, i + di * h, j + dj * h, k + dk * h, h);
        return;
    }
    for (int ii = i; ii < i + span; ++ii)
        for (int jj = j; jj < j + span; ++jj)
            std::memset(cells + (ii * kKeyGridSide + jj) * kKeyGridSide + k, code,
                        static_cast<std::size_t>(span));
}

}  // namespace

bool keyGridUseful(const KeyPass& pass) noexcept {
    if (pass.count == 0) return false;
    switch (pass.kernel) {
        case KeyKernel::LAB94_COLOR: return true;
        case KeyKernel::YUV_BOX:
        case KeyKernel::YCBCR_BOX: return boxesAreWide(pass);
        default: return false;  // the exact RGB, HSV and Lab76 tests cost less than a lookup, or gain little
    }
}

void buildKeyGrid(const KeyPass& pass, std::uint8_t* cells) noexcept {
    switch (pass.kernel) {
        case KeyKernel::LAB94_COLOR:
            settleBlock([&](const Cell& c) { return settleLab94(pass, c); }, cells, 0, 0, 0, kKeyGridSide);
            break;
        case KeyKernel::YUV_BOX:
        case KeyKernel::YCBCR_BOX: {
            const AffineForms forms = affineFormsOf(pass.kernel);
            settleBlock([&](const Cell& c) { return settleAffine(pass, forms, c); }, cells, 0, 0, 0,
                        kKeyGridSide);
            break;
        }
        default:  // no test to settle cells for: the exact test decides every pixel
            std::memset(cells, kKeyGridUnsettled, static_cast<std::size_t>(kKeyGridCells));
            break;
    }
}

}  // namespace doz
