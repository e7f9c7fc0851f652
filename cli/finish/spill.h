// Spill removal: the screen's colour that the screen threw onto the
// foreground (green fringes on fur and hair, a green cast on skin) taken out
// of the colour of every pixel.
//
// The screen channel is the largest channel of the screen colour (green for
// a green screen, blue for a blue one). Where it exceeds a limit made of the
// two other channels, the excess is spill, and the channel is lowered by
// `strength` times it:
//   Average  the mean of the other two: the mildest; keeps yellows and cyans
//            and suits skin, but leaves some spill in fur over a saturated
//            screen;
//   Max      the larger of the other two: removes more, also from yellows
//            and cyans (they lean to the screen's side);
//   Red, Green, Blue  one other channel: the strongest when that channel is
//            the lower one (on a green screen, Red for blue-leaning subjects,
//            Blue for warm ones).
// Lowering one channel darkens the pixel: white fur turns magenta-grey.
// With `restoreLuminance` the luminance taken out (Rec. 709 weights) is
// given back equally to the three channels, so that the pixel keeps its
// brightness and loses only its cast.
//
// Works on straight colour and leaves alpha alone; pixels of alpha 0, whose
// colour shows nowhere, are left as they are. Integer depths are clamped to 0..1
// and rounded half up; float colour is not clamped. Strength 0 changes no
// pixel. Cost: a few operations per pixel, no memory.
#pragma once

#include <array>

#include "common/pixel.h"
#include "sample_convert.h"

namespace dozkey::finish {

enum class SpillLimit { Average, Max, Red, Green, Blue };

struct SpillSettings {
    SpillLimit limit = SpillLimit::Average;
    float strength = 1;  // 0 (none) to 1 (all the excess)
    bool restoreLuminance = true;
    std::array<float, 3> screen{0.0f, 0.694f, 0.251f};  // red, green, blue, 1 being full
};

// The channel (0 red, 1 green, 2 blue) that a screen of colour `screen`
// spills: its largest, the first of equals.
int screenChannel(const std::array<float, 3>& screen);

// Whether `limit` can limit the screen channel of `screen`: a single
// channel must be another one.
bool limitFits(SpillLimit limit, const std::array<float, 3>& screen);

template <class P>
void removeSpill(doz::ImageView<P> image, const SpillSettings& settings);

// The same over a host image of any depth.
void removeSpill(const HostImage& image, const SpillSettings& settings);

}  // namespace dozkey::finish
