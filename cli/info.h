// `dozkey info`: the about text and the parameter table, as the module
// declared them to the host.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "hostsim/host.h"

namespace dozkey {

// Loads the module, sends global setup, parameter setup and about, and prints
// the about text and the parameter table (as JSON when `json`) to `out`.
// Throws Failure(kExitEffect) when the module cannot be loaded or fails.
void runInfo(const std::filesystem::path& modulePath, bool json, std::ostream& out);

void printInfoText(const hostsim::Host& host, std::ostream& out);
void printInfoJson(const hostsim::Host& host, std::ostream& out);

// The parameter type as a word ("float_slider", "popup", ...).
const char* typeName(PF_ParamType type);

}  // namespace dozkey
