// `dozkey studio`'s command line: its options, and running it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "input_color_options.h"
#include "studio_server.h"

namespace dozkey {

// `dozkey studio`'s options, as CLI11 fills them.
struct StudioCommand {
    StudioOptions studio;
    StudioServerOptions server;
    std::vector<std::string> presets;
    std::string savePreset;
    InputColorOptions inputColor;
};

// Adds the `studio` subcommand to `app`.
CLI::App* addStudioCommand(CLI::App& app, StudioCommand& command);

// Runs it with the module at `modulePath` (`moduleGiven`: named by --module);
// returns the exit status.
int runStudioCommand(StudioCommand& command, const std::string& modulePath, bool moduleGiven);

}  // namespace dozkey
