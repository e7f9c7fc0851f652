// The screen's colour behind each pixel of a rendered output: one colour
// everywhere (the key colour, or one given), or per pixel from a clean plate,
// a frame of the empty screen shot with the same lighting, so that screen
// subtraction and edge refinement follow a screen lit unevenly.
#pragma once

#include <array>
#include <vector>

#include "mattes.h"

namespace dozkey::finish {

// A clean plate as read: `rgb` holds width x height colours (red, green,
// blue, 1 being full) of the frame's pixels from (left, top) on.
struct PlateImage {
    int left = 0, top = 0;
    int width = 0, height = 0;
    std::vector<float> rgb;
};

// The screen colour per output pixel, rows top first; empty: `uniform`
// everywhere.
struct ScreenColors {
    std::array<float, 3> uniform{};
    int width = 0;
    std::vector<float> rgb;  // 3 per pixel when a plate gives them

    const float* at(int x, int y) const {
        return rgb.empty() ? uniform.data()
                           : &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    }
};

// The plate's colour at each output pixel: the frame pixel under the
// pixel's centre, as imageCoverage() samples a matte; `outside` where the
// plate holds no pixel.
ScreenColors plateColors(const PlateImage& plate, const OutputGrid& grid,
                         const std::array<float, 3>& outside);

}  // namespace dozkey::finish
