// The finishing stages as a run's settings name them: "NAME=VALUE" texts
// beside the effect's parameters, in presets and from the command line
// (--spill and the rest add them after the --param flags), their names
// starting "Finish/" so that they never meet a parameter's:
//   Finish/Spill            off | average | max | red | green | blue
//   Finish/Spill Strength   0 to 1 (default 1)
//   Finish/Spill Luminance  on | off (default on): the luminance taken out
//                           given back
//   Finish/Screen Color     #RRGGBB, R,G,B (0 to 255), R,G,B in floats (with
//                           a decimal point); default: the effect's "Color 1"
//   Finish/Unmix            on | off: the foreground by screen subtraction
//   Finish/Refine Edges     on | off: the edge band's matte from the colour
//                           difference to the screen (refine.h)
//   Finish/Garbage Matte    a polygon "@X,Y @X,Y @X,Y ...", or an image (its
//   Finish/Holdout Matte    alpha, or grey), a frame pattern for a sequence
//                           ("garbage.####.png"); "" for none
//   Finish/Clean Plate      an image of the empty screen (a frame pattern for a
//                           sequence): the screen per pixel for refinement
//                           and subtraction; "" for none
//   Finish/View             result | status: the output as keyed and
//                           finished, or the status view of its matte
// A later setting of a name replaces an earlier one, so --spill overrides a
// preset's "Finish/Spill". Names are matched in any case.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spill.h"

namespace dozkey::finish {

inline constexpr std::string_view kPrefix = "Finish/";

struct FinishSettings {
    std::optional<SpillLimit> spill;  // nothing: no spill removal
    float spillStrength = 1;
    bool spillLuminance = true;
    std::optional<std::array<float, 3>> screen;  // nothing: the key's "Color 1"
    bool unmix = false;
    bool refine = false;           // edge refinement (refine.h)
    std::string garbage, holdout;  // empty: none
    std::string cleanPlate;        // an image or pattern of the empty screen; empty: none
    bool status = false;           // the output is the status view (status.h)

    // Whether any stage acts; without one the effect's output is written as it is.
    bool any() const { return spill || unmix || refine || status || !garbage.empty() || !holdout.empty(); }
};

// Whether the setting of name `name` is one of a finishing stage's (its
// name starting "Finish/", in any case).
bool isFinishName(std::string_view name);

// The stage names, as settings and presets spell them.
const std::vector<std::string>& finishNames();

// `settings` ("NAME=VALUE") applied in order to the default settings; those
// not of a stage are passed over. Throws Failure(kExitUsage) naming the
// setting, for an unknown stage name or a value it does not take.
FinishSettings finishSettingsOf(const std::vector<std::string>& settings);

// A colour as "Finish/Screen Color" takes it, in floats (1 is full).
std::optional<std::array<float, 3>> parseScreenColor(std::string_view text);

}  // namespace dozkey::finish
