// Finding and timing the other programs a benchmark compares with.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_tool.h"

extern char** environ;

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

// The first `count` processors this benchmark may run on (its own affinity,
// as `taskset` gave it), as taskset's list: "2,3,5". Empty when it has fewer.
inline std::string firstCpus(int count) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return "";
    std::string list;
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < count; ++cpu) {
        if (!CPU_ISSET(cpu, &mask)) continue;
        list.append(found++ == 0 ? "" : ",").append(std::to_string(cpu));
        if (found == count) return list;
    }
    return "";
}

// One finished run of a program: its exit status, standard error, the
// wall-clock seconds it took, and its peak resident memory, as the kernel
// accounts it for that process when it is reaped.
struct Measured {
    int exitCode = -1;
    std::string err;
    double seconds = 0;
    double peakMb = 0;
};

// Runs `program` with `args` (no shell), pinned by `taskset` to the
// processors `cpus` ("" for no pinning: the benchmark's own), standard
// output thrown away, standard error kept. The peak memory is GNU time's
// (Debian's "time"), which starts the program from its own small process:
// a process started straight from this one would be charged this one's
// peak, which the kernel carries over into the child it makes.
inline Measured runPinned(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cpus) {
    char peakPath[] = "/tmp/dozbench_peak_XXXXXX";
    const int peakFd = mkstemp(peakPath);
    if (peakFd < 0) throw std::runtime_error("cannot make a temporary file");
    ::close(peakFd);
    std::vector<std::string> argv;
    if (!cpus.empty()) argv = {"/usr/bin/taskset", "-c", cpus};
    argv.insert(argv.end(), {"/usr/bin/time", "-f", "%M", "-o", peakPath, program});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    char errPath[] = "/tmp/dozbench_err_XXXXXX";
    const int errFd = mkstemp(errPath);
    if (errFd < 0) throw std::runtime_error("cannot make a temporary file");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    Measured m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errFd);
    if (rc == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const auto slurp = [](const char* path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    m.err = slurp(errPath);
    // GNU time's last line is the peak in kilobytes (a line before it says
    // how the program ended, when it did not exit 0).
    const std::string peak = slurp(peakPath);
    const std::size_t line = peak.find_last_of('\n', peak.size() >= 2 ? peak.size() - 2 : 0);
    m.peakMb = std::atof(peak.c_str() + (line == std::string::npos ? 0 : line + 1)) / 1024.0;
    std::remove(errPath);
    std::remove(peakPath);
    if (rc != 0) throw std::runtime_error("cannot run " + program);
    return m;
}

// This process's own peak resident memory so far, in MB.
inline double ownPeakMb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The median of `values` (not empty).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace dozbench
