// Finding and timing the other programs a benchmark compares with.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace dozbench {

// The program `name` on the PATH, or "" when there is none.
inline std::string programPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

// Runs `program` with `args` into `r`; the wall-clock seconds it took.
inline double runSeconds(const std::string& program, const std::vector<std::string>& args,
                         doztest::ToolResult& r) {
    const auto start = std::chrono::steady_clock::now();
    r = doztest::runTool(program, args);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace dozbench
