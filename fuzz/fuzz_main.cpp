// A libFuzzer program for one door (DOZ_FUZZ_DOOR names its function in
// doors.h): a fault the door reports stops the run as a crash, so libFuzzer
// keeps the input that caused it.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doors.h"

// While dozkey reads an image file, its stderr goes to a temporary file, from
// which libpng's own error lines are dropped (cli/image/image_io.cpp); a sanitizer's
// report made there would be lost with the process, and the run would end
// without saying why. The sanitizers write to a copy of stderr made first.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int fd = ::dup(STDERR_FILENO);
    if (fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = dozfuzz::DOZ_FUZZ_DOOR(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "door fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
