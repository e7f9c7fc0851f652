// The finishing stages of one frame, over the effect's output, in the order
// that keeps each one's inputs true: the foreground by screen subtraction
// first (it needs the colour as the camera mixed it with the screen, and the
// key's own alpha), then spill removal over that foreground (the screen's
// light that fell on the subject, which no matte explains), then the garbage
// matte, then the holdout matte over everything (the source as it came,
// opaque); last, when asked, the status view of the matte so finished.
#pragma once

#include <array>
#include <optional>

#include "mattes.h"
#include "sample_convert.h"
#include "screen_colors.h"
#include "spill.h"

namespace dozkey::finish {

struct FrameStages {
    std::optional<std::array<float, 3>> refine;  // the screen colour of edge refinement; nothing: not done
    std::optional<std::array<float, 3>> unmix;   // the screen colour to subtract; nothing: not done
    std::optional<SpillSettings> spill;
    // The screen behind each pixel from a clean plate, for refinement and
    // subtraction in place of their one colour; nothing: that colour.
    std::optional<ScreenColors> plate;
    std::optional<Coverage> garbage, holdout;  // the size of the image
    bool status = false;                       // the status view of the finished matte, last
};

// Runs `stages` over `image` (straight colour, as the effect wrote it).
void finishFrame(const HostImage& image, const FrameStages& stages);

}  // namespace dozkey::finish
