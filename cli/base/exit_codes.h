// Exit status of dozkey, as its users' scripts rely on them, and the failure
// that carries one up to main().
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace dozkey {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,   // bad command line or parameter
    kExitInput = 3,   // an input that cannot be read
    kExitEffect = 4,  // the effect (or its module) returned an error
    kExitOutput = 5,  // an output that cannot be written
    // Stopped by a signal before the end, 128 + its number as shells report
    // it: frames not started were not rendered.
    kExitInterrupted = 130,  // SIGINT
    kExitTerminated = 143,   // SIGTERM
};

// A failure the user can act on: main() prints "dozkey: " and the message on
// one line of stderr and exits with `code`.
class Failure : public std::runtime_error {
public:
    Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const noexcept { return code_; }

private:
    ExitCode code_;
};

// A failure of the system's, not of a file or the command line: memory it
// would not give, a thread it would not start (a limit on tasks or on
// address space). Exit status kExitEffect. A sequence stops at the first:
// every frame after it would ask for the same.
class ResourceFailure : public Failure {
public:
    explicit ResourceFailure(const std::string& message) : Failure(kExitEffect, message) {}
};

// What an exception means to the user: the code to exit with and the one
// line to print after "dozkey: ". A Failure keeps its own. Running out of
// memory (std::bad_alloc: "out of memory") and a thread the system would
// not start (std::system_error of EAGAIN: "cannot start a thread: Resource
// temporarily unavailable") are a ResourceFailure's. Every other exception
// (a file system error, an image library's or the simulated host's own) is
// the effect's run failing, kExitEffect.
struct FailureReport {
    ExitCode code = kExitEffect;
    std::string message;
    bool resources = false;  // the system ran short (ResourceFailure)
};
FailureReport reportOf(const std::exception_ptr& thrown);

}  // namespace dozkey
