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
// in floats, as "R,G,B" in floats). The finishing stages' settings
// ("Finish/Spill", finish_settings.h) are members beside the parameters,
// saved after them as texts; a preset without them finishes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host.h"
#include "param_values.h"

namespace dozkey {

// What a preset may be: a small text file. A larger file, or arrays and
// objects nested deeper (a preset is one flat object), is refused before it
// is parsed; a name or a text value longer than any parameter's is refused
// too, quoting only its start.
inline constexpr std::size_t kMaxPresetBytes = 1 << 20;  // 1 MiB
inline constexpr int kMaxJsonDepth = 100;
inline constexpr std::size_t kMaxPresetText = 256;

// Whether the arrays and objects of the JSON `text` nest at most `most`
// deep, by a scan that skips quoted texts and parses nothing: JSON readers
// recurse per level (nlohmann's serializer does), so a text of a few
// hundred thousand '[' would exhaust the stack.
bool jsonNestsWithin(std::string_view text, int most);

// The preset at `path` as "NAME=VALUE" settings in its order, for
// applyParamSetting(). Throws Failure: kExitInput when the file cannot be
// read, is not a regular file (a FIFO, a device, a folder: never waited on),
// holds more than kMaxPresetBytes, nests deeper than kMaxJsonDepth or is
// not JSON (saying where, by line and column); kExitUsage when it is not an
// object, names a member twice, a name or text is longer than
// kMaxPresetText or a value has no text form; all name the file.
std::vector<std::string> readPreset(const std::filesystem::path& path);

// The values of `host`'s parameters that differ from their defaults or that
// `settings` ("NAME=VALUE", as gatherSettings() returns them) name, as a
// preset's JSON text.
std::string presetText(const hostsim::Host& host, const ParamNames& names,
                       const std::vector<std::string>& settings);

// Saves the preset of `settings` (presetText()) at `path`, for
// --save-preset of every render and of the studio: the folders above it
// made when missing, the file written whole (writeTextReplacing()). What it
// may replace is checked before, with the run's other files
// (refuseOverwrites()). Returns the text written. Throws
// Failure(kExitOutput) when the folder cannot be made or the file written.
std::string savePreset(const std::filesystem::path& path, const hostsim::Host& host,
                       const std::vector<std::string>& settings);

}  // namespace dozkey
