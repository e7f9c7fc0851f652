/*
 * Resamples a clean plate onto the output grid by nearest pixel, without averaging, so that
 * ScreenColors::at() can be asked in output coordinates with the plate's offset already worked in.
 */
#include "screen_colors.h"

namespace dozkey::finish {

ScreenColors plateColors(const PlateImage& plate, const OutputGrid& grid,
                         const std::array<float, 3>& outside) {
    ScreenColors out;
    out.uniform = outside;
    out.width = grid.width;
    out.rgb.resize(std::size_t(grid.width) * std::size_t(grid.height) * 3);
    for (int j = 0; j < grid.height; ++j) {
        // Half of scale moves from the output pixel's corner towards its centre: with grid.top 10,
        // scale 4 and plate.top 8, row j = 1 reads plate row 10 + 4 + 2 − 8 = 8.
        const long long y = (long long)grid.top + (long long)j * grid.scale + grid.scale / 2 - plate.top;
        for (int i = 0; i < grid.width; ++i) {
            const long long x =
                (long long)grid.left + (long long)i * grid.scale + grid.scale / 2 - plate.left;
            const bool in = y >= 0 && y < plate.height && x >= 0 && x < plate.width;
            const float* from =
                in ? &plate.rgb[(std::size_t(y) * std::size_t(plate.width) + std::size_t(x)) * 3]
                   : outside.data();
            float* to = &out.rgb[(std::size_t(j) * std::size_t(grid.width) + std::size_t(i)) * 3];
            to[0] = from[0], to[1] = from[1], to[2] = from[2];
        }
    }
    return out;
}

}  // namespace dozkey::finish
