// Loading the effect module into a simulated host, shared by every command.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hostsim/host.h"

namespace dozkey {

// Loads the module at `modulePath` and sends global setup and parameter
// setup, as a host does before it shows or renders the effect; the declared
// parameters are then in host->params(). Throws Failure(kExitEffect) when the
// module cannot be loaded or a command returns an error.
std::unique_ptr<hostsim::Host> openEffect(const std::filesystem::path& modulePath,
                                          const hostsim::HostOptions& options = {});

// The host that renders frames: every rule of the tests' host holds, and a
// stray write outside a world is reported after the command that made it,
// but new worlds are not filled with garbage first, which only a test has a
// use for (hostsim/host.h says which checks run when).
hostsim::HostOptions renderHostOptions();

// A host error code as its name and number: "PF_Err_OUT_OF_MEMORY (4)";
// codes without a name read "unknown error (N)".
std::string errorName(PF_Err err);

// Throws for a frame the effect ended with `err`: a ResourceFailure when
// the host ran short while it served the effect ("cannot start a thread for
// the iterate suite: Resource temporarily unavailable (the effect returned
// PF_Err_OUT_OF_MEMORY (4))"), else Failure(kExitEffect) naming the error.
[[noreturn]] void throwEffectError(const hostsim::Host& host, PF_Err err);

}  // namespace dozkey
