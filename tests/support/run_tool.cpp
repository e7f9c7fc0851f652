/*
 * Starts programs directly with posix_spawn and collects what they print through files. One path
 * waits: it sends both output streams to temporary files, reaps the child, reads the files back
 * and deletes them. The other returns at once with a process id, leaving the caller to signal and
 * reap the child. Neither searches PATH, so a bare name has to be resolved to a full one first.
 */
#include "support/run_tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace doztest {
namespace {
// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// The first directory holding an entry of that name wins; only existence is checked, not execute
// permission.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (std::filesystem::exists(std::filesystem::path(dir) / name))
            return (std::filesystem::path(dir) / name).string();
    return "/usr/bin/" + name;
}

// `argv` is taken by value because the spawn call wants mutable char pointers; they point into
// these strings, which must stay unchanged until it returns.
pid_t spawnLogged(std::vector<std::string> argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open above: descriptor 2 then shares 1's file offset, so the two streams
    // append to each other instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // A failed spawn leaves `pid` unspecified, hence the reset to -1.
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& args) {
#ifdef DOZ_LSAN_SUPPRESSIONS
    // Under LeakSanitizer, the tool runs with the suppressions of leaks in the
    // libraries it uses (full stacks, so that a suppression can name a
    // library's function), unless the caller chose other options.
    setenv("LSAN_OPTIONS",
           "suppressions=" DOZ_LSAN_SUPPRESSIONS ":print_suppressions=0:fast_unwind_on_malloc=0", 0);
#endif
    // mkstemp writes the chosen name over the X's, so these must be writable arrays.
    char outPath[] = "/tmp/doztool_out_XXXXXX";
    char errPath[] = "/tmp/doztool_err_XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("cannot make temporary files");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    ToolResult r;
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    std::remove(outPath);
    std::remove(errPath);
    // Thrown only after both temporary files are removed.
    if (rc != 0) throw std::runtime_error("cannot run " + program);
    return r;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When socket() itself failed, this is skipped and the negative `fd` is returned below.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace doztest
