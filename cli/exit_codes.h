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

// What an exception means to the user: the code to exit with and the one
// line to print after "dozkey: ". A Failure keeps its own; running out of
// memory and every other exception (a file system error, an image library's
// or the simulated host's own) are the effect's run failing, kExitEffect.
struct FailureReport {
    ExitCode code = kExitEffect;
    std::string message;
};
FailureReport reportOf(const std::exception_ptr& thrown);

}  // namespace dozkey
