// --input-matrix and --input-range of the commands that read a clip's
// frames as `dozkey render` reads them (studio, pick): the same choices as
// render's, so that what they show and pick is what render keys.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "clip_reader.h"

namespace dozkey {

// The two options as typed (checked by CLI11); empty when not given.
struct InputColorOptions {
    std::string matrix, range;
};

// Adds --input-matrix and --input-range to `command`.
void addInputColorOptions(CLI::App* command, InputColorOptions& options);

// The override the options give a clip reader.
ClipColorOverride colorOverrideOf(const InputColorOptions& options);

}  // namespace dozkey
