// Presets: a key's settings in a JSON file, to be used again on other shots.
//
// A preset is one JSON object whose members are parameters by the names
// --param takes ("Color 1", "Edge Blur/Amount") and whose values take the
// same forms: text as for --param ("#00B140", "0,177,64", "YUV", "on"),
// numbers for sliders, popups by number and checkboxes (1 or 0), and true or
// false for checkboxes; a name appears once. Saved presets hold the
// parameters whose values differ from their defaults and those the run's
// settings named (so that a value set back to its default still overrides
// an earlier preset), in the module's order: checkboxes as true or false,
// popups by their choice, sliders as numbers, colours as "#RRGGBB" (given
// in floats, as "R,G,B" in floats).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "param_values.h"

namespace dozkey {

// The preset at `path` as "NAME=VALUE" settings in its order, for
// applyParamSetting(). Throws Failure: kExitInput when the file cannot be
// read or is not JSON (saying where, by line and column), kExitUsage when it
// is not an object, names a member twice or a value has no text form; all
// name the file.
std::vector<std::string> readPreset(const std::filesystem::path& path);

// The values of `host`'s parameters that differ from their defaults or that
// `settings` ("NAME=VALUE", as gatherSettings() returns them) name, as a
// preset's JSON text.
std::string presetText(const hostsim::Host& host, const ParamNames& names,
                       const std::vector<std::string>& settings);

}  // namespace dozkey
