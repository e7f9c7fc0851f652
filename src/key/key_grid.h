// A decision grid for the key pass: the RGB cube [0, 1]^3 cut into 64^3
// cells, each holding the key pass's decision for every colour inside it when
// that decision is the same for all of them and can be proven so, else
// "unsettled". Built once per render before the pass, read by the per-pixel
// kernel: a settled pixel costs a table lookup instead of the conversion and
// the tests; an unsettled one (near a decision boundary, or outside the cube:
// 16-bit values above full, float values outside 0..1, NaN) takes the exact
// path. The grid changes no bit of the result. It serves two kinds of key:
//
// Lab94 per colour, where the exact test costs three powf, an atan2f and the
// distance. A cell is settled by enclosing, over the whole cell, every
// quantity the exact test forms: x, y, z and L are monotonic in r, g, b; a and
// b take the centred (mean value) form, their value at the cell's centre plus
// the cell's half width times the largest slope the cell allows, which keeps
// the cancellation in fx - fy from doubling the range; chroma and hue follow
// from the (a, b) rectangle (its nearest and farthest points from the origin;
// the angles of its corners, unless it touches the origin or the negative a
// axis, where the hue may wrap); then each slot's dL, dC, dH, the two
// denominators and the sum S as intervals. Every range is widened by the
// rounding the exact single-precision path can add to it (powf and atan2f by
// the bounds that common/maths.h states and its proof establishes, each
// arithmetic step half a unit): relative 1e-6 on x, y, z, f and C, 2e-4 on a,
// 1e-4 on b and L, 5e-4 degrees on the hue, 1e-5 on the denominators and on S.
// A slot settles as a match when the top of S is within its limit and as no
// match when the bottom is beyond it.
//
// The YUV and YCrCb boxes, whose components are affine in r, g and b: each
// spans, over a cell, the interval its weights give at the cell's corners,
// widened by 1e-5 for rounding (key_grid.cpp says why that covers it). A slot
// settles as a match when every component lies within its limit over the
// whole cell, as no match when one lies beyond it. Only when every limit is
// at least 0.15 (keyGridUseful): with narrower boxes too many pixels fall on
// their faces, and the grid costs more than it saves.
//
// A cell settles when its slots, in order, settle up to the first match (or
// all of them). Cells whose bounds do not settle are split in eight, down to
// 64^3. Cost per render (bench/bench_key.cpp, BuildGrid): about 1 ms for three
// wide YUV boxes, 8 to 11 ms for Lab94 keys of 3 to 25 colours, whose cells
// cost about a microsecond each; the grid is 256 KB.
#pragma once

#include <cstdint>

#include "key/key_pass.h"

namespace doz {

inline constexpr int kKeyGridSide = 64;
inline constexpr std::int32_t kKeyGridCells = kKeyGridSide * kKeyGridSide * kKeyGridSide;
inline constexpr std::uint8_t kKeyGridUnsettled = 0xFF;  // take the exact path
inline constexpr std::uint8_t kKeyGridNoMatch = 0xFE;    // no slot matches; other values: the slot

// True when a grid speeds this pass up: at least one slot, and the Lab94 per-colour kernel or
// YUV and YCrCb boxes whose limits are all at least 0.15.
bool keyGridUseful(const KeyPass& pass) noexcept;

// Fills cells[0 .. kKeyGridCells - 1] for this pass; cell (i, j, k) at (i * side + j) * side + k
// covers r in [i, i + 1] / side, g in [j, j + 1] / side, b in [k, k + 1] / side. Cells are settled
// for the Lab94 per-colour kernel and the YUV and YCrCb boxes, whatever their limits; for any other
// kernel every cell is unsettled, so that every pixel takes the exact test. Pure.
void buildKeyGrid(const KeyPass& pass, std::uint8_t* cells) noexcept;

// The grid's entry for the (scaled, premultiplied) colour r, g, b: kKeyGridUnsettled outside the
// cube or for NaN.
inline std::uint8_t keyGridLookup(const std::uint8_t* cells, float r, float g, float b) noexcept {
    if (!(r >= 0.0f && r <= 1.0f && g >= 0.0f && g <= 1.0f && b >= 0.0f && b <= 1.0f))
        return kKeyGridUnsettled;
    const auto cell = [](float v) {
        const int i = static_cast<int>(v * static_cast<float>(kKeyGridSide));  // exact: a power of two
        return i < kKeyGridSide ? i : kKeyGridSide - 1;
    };
    return cells[(cell(r) * kKeyGridSide + cell(g)) * kKeyGridSide + cell(b)];
}

}  // namespace doz
