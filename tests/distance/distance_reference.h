// Slow references for the distance kernels:
//  - brute force: the nearest seed of every pixel by exhaustive search (chessboard and
//    city-block in support/nearest_seed.h, squared anisotropic Euclidean distance here, all in
//    exact integers);
//  - the algorithms exactly as written, step by step on a plain row-major plane (the raster
//    passes, the one-dimensional transform and the column-then-row transform), with none of
//    the kernels' reorganisation (compact rows, chunks, regrouped minima, precomputed terms,
//    scans instead of the column transform).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "distance/euclidean_distance.h"
#include "support/nearest_seed.h"
#include "support/seed_pattern.h"

namespace doz::test {

// What the raster passes give with stepX == stepY == step (whole) and cap C: min(C, step * d),
// C without any seed, and a non-seed (0, 0) at most C - 1.
inline std::vector<float> rasterOracle(const SeedPattern& p, const std::vector<std::int64_t>& d, float step,
                                       float cap) {
    std::vector<float> out(d.size());
    for (std::size_t n = 0; n < d.size(); ++n) {
        out[n] =
            d[n] < 0
                ? cap
                : std::min(cap, static_cast<float>(static_cast<double>(step) * static_cast<double>(d[n])));
    }
    if (!p.at(0, 0)) out[0] = std::min(out[0], cap - 1.0f);
    return out;
}

// sqrtf of the smallest ((i - a) * stepX)^2 + ((j - b) * stepY)^2 over all seeds, the square
// formed exactly in 64-bit integers; sqrtf(FAR_VALUE) without any seed.
inline std::vector<float> euclideanOracle(const SeedPattern& p, std::int64_t stepX, std::int64_t stepY) {
    std::vector<std::pair<std::int32_t, std::int32_t>> seeds;
    for (std::int32_t j = 0; j < p.height; ++j)
        for (std::int32_t i = 0; i < p.width; ++i)
            if (p.at(i, j)) seeds.emplace_back(i, j);
    std::vector<float> out;
    for (std::int32_t j = 0; j < p.height; ++j)
        for (std::int32_t i = 0; i < p.width; ++i) {
            std::int64_t best = -1;
            for (auto [a, b] : seeds) {
                const std::int64_t dx = (i - a) * stepX, dy = (j - b) * stepY;
                const std::int64_t d2 = dx * dx + dy * dy;
                if (best < 0 || d2 < best) best = d2;
            }
            out.push_back(best < 0 ? std::sqrt(FAR_VALUE) : std::sqrt(static_cast<float>(best)));
        }
    return out;
}

// The box (diagonals) or approximate raster passes, step by step as specified.
inline std::vector<float> rasterAsWritten(const SeedPattern& p, bool diagonals, float sx, float sy,
                                          float cap) {
    const std::int32_t W = p.width, H = p.height;
    std::vector<float> plane(static_cast<std::size_t>(W) * H);
    auto F = [&](std::int32_t i, std::int32_t j) -> float& {
        return plane[static_cast<std::size_t>(j) * W + i];
    };
    auto capped = [cap](float v) { return std::min(v, cap); };

    for (std::int32_t j = 0; j < H; ++j)
        for (std::int32_t i = 0; i < W; ++i) {
            if (i == 0 && j == 0) {
                F(i, j) = p.at(i, j) ? 0.0f : cap - 1.0f;
                continue;
            }
            if (p.at(i, j)) {
                F(i, j) = 0.0f;
                continue;
            }
            float best = std::numeric_limits<float>::infinity();
            if (i > 0) best = F(i - 1, j) + sx;
            if (j > 0) {
                float up = F(i, j - 1);
                if (diagonals && i > 0) up = std::min(F(i - 1, j - 1), up);
                if (diagonals && i + 1 < W) up = std::min(up, F(i + 1, j - 1));
                best = std::min(best, up + sy);
            }
            F(i, j) = capped(best);
        }

    for (std::int32_t i = W - 2; i >= 0; --i)
        F(i, H - 1) = std::min(F(i, H - 1), capped(F(i + 1, H - 1) + sx));
    for (std::int32_t j = H - 2; j >= 0; --j) {
        float K = 0.0f;
        for (std::int32_t i = W - 1; i >= 0; --i) {
            float lower = F(i, j + 1);
            if (diagonals && i > 0) lower = std::min(F(i - 1, j + 1), lower);
            if (diagonals && i + 1 < W) lower = std::min(lower, F(i + 1, j + 1));
            if (i + 1 < W) lower = std::min(lower, F(i + 1, j));
            float candidate = lower + sy;
            if (i + 1 < W) candidate = std::min(K + sx, candidate);
            candidate = capped(candidate);
            F(i, j) = std::min(F(i, j), candidate);
            K = candidate;
        }
    }
    return plane;
}

// The one-dimensional transform step by step as specified (every term formed anew each time,
// z[k + 1] set on every push). s >= 1 and f in [0, FAR_VALUE] keep k from dropping below 0;
// below that (s < 1, which no host step gives) the popping stops at k = 0, as the kernel's
// contract states.
inline void transform1DAsWritten(const float* f, float* d, std::int32_t n, float s) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    std::vector<float> z(static_cast<std::size_t>(n) + 1);
    auto square = [](std::int64_t a) { return static_cast<float>(a * a); };
    const float r = 1.0f / s;
    auto crossing = [&](std::int32_t q, std::int32_t p) {
        return ((f[q] + square(q) * s * s) - (f[p] + square(p) * s * s)) /
               (static_cast<float>(2 * std::int64_t{q}) * s - static_cast<float>(2 * std::int64_t{p}) * s) *
               r;
    };
    std::int32_t k = 0;
    v[0] = 0;
    z[0] = -FAR_VALUE;
    z[1] = FAR_VALUE;
    for (std::int32_t q = 1; q < n; ++q) {
        float x = crossing(q, v[k]);
        while (x <= z[k] && k > 0) {
            --k;
            x = crossing(q, v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = x;
        z[k + 1] = FAR_VALUE;
    }
    k = 0;
    for (std::int32_t q = 0; q < n; ++q) {
        while (static_cast<float>(q) > z[k + 1]) ++k;
        d[q] = square(q - v[k]) * s * s + f[v[k]];
    }
}

// The Euclidean method as specified: a W x H plane, every column copied out, transformed with
// spacing sy and copied back, then every row with spacing sx, then sqrtf.
inline std::vector<float> euclideanAsWritten(const SeedPattern& p, float sx, float sy) {
    const std::int32_t W = p.width, H = p.height;
    std::vector<float> plane(static_cast<std::size_t>(W) * H);
    for (std::size_t n = 0; n < plane.size(); ++n) plane[n] = p.seed[n] ? 0.0f : FAR_VALUE;
    std::vector<float> in(static_cast<std::size_t>(std::max(W, H))), out(in.size());
    for (std::int32_t i = 0; i < W; ++i) {
        for (std::int32_t j = 0; j < H; ++j) in[j] = plane[static_cast<std::size_t>(j) * W + i];
        transform1DAsWritten(in.data(), out.data(), H, sy);
        for (std::int32_t j = 0; j < H; ++j) plane[static_cast<std::size_t>(j) * W + i] = out[j];
    }
    for (std::int32_t j = 0; j < H; ++j) {
        std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(j) * W, W, in.begin());
        transform1DAsWritten(in.data(), out.data(), W, sx);
        std::copy_n(out.begin(), W, plane.begin() + static_cast<std::ptrdiff_t>(j) * W);
    }
    for (float& v : plane) v = std::sqrt(v);
    return plane;
}

}  // namespace doz::test
