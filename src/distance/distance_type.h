// The distance methods of the "Distance Type" popup, numbered in the order of its entries
// ("Box|Approximate|Euclidean"). Edge Thin and Edge Blur each hold one value.
#pragma once

#include <cstdint>

namespace doz {

enum DistanceType : std::int32_t {
    DISTANCE_BOX = 1,          // chessboard distance: eight neighbours one step apart
    DISTANCE_APPROXIMATE = 2,  // city-block distance: four neighbours one step apart
    DISTANCE_EUCLIDEAN = 3,    // exact Euclidean distance
};

}  // namespace doz
