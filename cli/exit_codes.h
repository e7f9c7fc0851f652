// Exit status of dozkey, as its users' scripts rely on them.
#pragma once

namespace dozkey {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,         // bad command line or parameter
    kExitInput = 3,         // an input that cannot be read
    kExitEffect = 4,        // the effect (or its module) returned an error
    kExitOutput = 5,        // an output that cannot be written
};

}  // namespace dozkey
