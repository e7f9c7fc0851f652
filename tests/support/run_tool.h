// Runs a command-line tool and captures its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace doztest {

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The full name of the program `name` as PATH finds it ("/usr/bin/NAME"
// when it is not there): tools are run without a shell.
std::string onPath(const std::string& name);

// Runs `program` with `args` (no shell involved) and waits for it.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args);

}  // namespace doztest
