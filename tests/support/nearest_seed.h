// The brute-force nearest seed: for every pixel, the chessboard and city-block distance to the
// nearest seed by exhaustive search over all seeds, in exact integers. The one chessboard oracle
// of the tests: the distance kernels and the matte tests' distance fields are checked against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "support/seed_pattern.h"

namespace doz::test {

// Distances are in pixels, row-major; -1 where the image has no seed.
struct NearestSeed {
    std::vector<std::int64_t> chessboard, cityBlock;
};

inline NearestSeed nearestSeedByMetric(const SeedPattern& p) {
    std::vector<std::pair<std::int32_t, std::int32_t>> seeds;
    for (std::int32_t j = 0; j < p.height; ++j)
        for (std::int32_t i = 0; i < p.width; ++i)
            if (p.at(i, j)) seeds.emplace_back(i, j);
    NearestSeed r;
    for (std::int32_t j = 0; j < p.height; ++j)
        for (std::int32_t i = 0; i < p.width; ++i) {
            std::int64_t chess = -1, city = -1;
            for (auto [a, b] : seeds) {
                const std::int64_t dx = std::abs(i - a), dy = std::abs(j - b);
                const std::int64_t c = std::max(dx, dy), m = dx + dy;
                if (chess < 0 || c < chess) chess = c;
                if (city < 0 || m < city) city = m;
            }
            r.chessboard.push_back(chess);
            r.cityBlock.push_back(city);
        }
    return r;
}

}  // namespace doz::test
