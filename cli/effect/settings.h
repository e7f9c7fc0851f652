// The parameter settings of a run, put together in one place before
// anything renders: the presets in order, then the --param texts, each a
// "NAME=VALUE" as param_values.h reads it, with the "NAME=@X,Y[,R]" picks
// replaced by the colours picked from the input.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "image_io.h"
#include "sample_convert.h"

namespace dozkey {

// The settings of `presets` (in order) then `params`, picks resolved from
// the image `pickFrom` (read once, and only when a setting picks), each
// checked by setting it on `host`; the image's colour taken as `pickAlpha`
// when given, else as the file says. The texts returned set any other host of
// the same module the same way (applySettings()). Throws Failure: what
// readPreset() and applyParamSetting() throw, a bad setting of a preset
// naming the preset; kExitUsage for a pick given to a parameter that is not
// a colour, a point that does not parse or lies outside the image;
// kExitInput when the image cannot be read.
std::vector<std::string> gatherSettings(const std::vector<std::filesystem::path>& presets,
                                        const std::vector<std::string>& params,
                                        const std::filesystem::path& pickFrom, hostsim::Host& host,
                                        std::optional<Alpha> pickAlpha = std::nullopt);
// The same, picks read from the image `pickFrom` returns (a clip's frame).
std::vector<std::string> gatherSettings(const std::vector<std::filesystem::path>& presets,
                                        const std::vector<std::string>& params,
                                        const std::function<FileImage()>& pickFrom, hostsim::Host& host,
                                        std::optional<Alpha> pickAlpha = std::nullopt);

// Notes on `settings` as set on `host` that do not do what they seem to: a
// parameter they name that the effect hides or disables for these settings
// ("Color 2" while "Number of Colors" is 1), and slot 1 keying its default
// colour because no key colour was named. One line each, without "dozkey: ".
// The states are those of the effect's update-parameters-UI command, sent to
// `host` here for the values it holds. Throws Failure(kExitEffect) when the
// effect fails that command.
std::vector<std::string> settingNotes(hostsim::Host& host, const std::vector<std::string>& settings);

// Sets each of `settings` on `host`, in order (no picks among them). Throws
// as applyParamSetting().
void applySettings(hostsim::Host& host, const std::vector<std::string>& settings);

}  // namespace dozkey
