// Runs a command-line tool and captures its exit status and output.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// Starts `argv` (its program first, no shell involved) with standard output
// and error into `log` and SIGINT and SIGTERM at their defaults, whatever
// the test inherited (a background job of a shell starts with SIGINT
// ignored); does not wait. Returns its process id, or -1 when it cannot be
// started.
pid_t spawnLogged(std::vector<std::string> argv, const std::filesystem::path& log);

// A socket connected to `port` on this machine's loopback address (a server
// a test started), or -1 when it cannot connect. The caller closes it.
int connectTo(int port);

// Runs `program` with `args` (no shell involved) and waits for it.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args);

}  // namespace doztest
