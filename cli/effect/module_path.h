// Where dozkey finds the effect module: beside its own executable unless the
// command line names one.
#pragma once

#include <filesystem>

namespace dozkey {

std::filesystem::path defaultModulePath();

}  // namespace dozkey
