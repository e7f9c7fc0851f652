// `dozkey info`: the about text and the parameter table, as the module
// declared them to the host.
#pragma once

#include <iosfwd>

#include "hostsim/host.h"

namespace dozkey {

// Runs global setup, parameter setup and about on `host`; returns the first
// error of the three, the host's texts being valid only when it is 0.
PF_Err describeEffect(hostsim::Host& host);

void printInfoText(const hostsim::Host& host, std::ostream& out);
void printInfoJson(const hostsim::Host& host, std::ostream& out);

// The parameter type as a word ("float_slider", "popup", ...).
const char* typeName(PF_ParamType type);

}  // namespace dozkey
