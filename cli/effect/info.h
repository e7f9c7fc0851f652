// `dozkey info`: the about text and the parameter table, as the module
// declared them to the host.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "hostsim/host.h"

namespace dozkey {

// Loads the module, sends global setup and parameter setup, sets `params`
// ("NAME=VALUE", as render takes them), sends the update-parameters-UI
// command and about, and prints the about text and the parameter table (as
// JSON when `json`) to `out`; the table says which controls the settings
// leave visible and enabled. Throws Failure(kExitUsage) for a bad setting,
// Failure(kExitEffect) when the module cannot be loaded or fails.
void runInfo(const std::filesystem::path& modulePath, bool json, const std::vector<std::string>& params,
             std::ostream& out);

void printInfoText(const hostsim::Host& host, std::ostream& out);
void printInfoJson(const hostsim::Host& host, std::ostream& out);

// The parameter type as a word ("float_slider", "popup", ...).
const char* typeName(PF_ParamType type);

}  // namespace dozkey
