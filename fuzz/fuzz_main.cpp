// A libFuzzer program for one door (DOZ_FUZZ_DOOR names its function in
// doors.h): a fault the door reports stops the run as a crash, so libFuzzer
// keeps the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doors.h"

// OpenImageIO's PNG reader loses a few bytes on every truncated file, in the
// library (tests/support/lsan.supp); a fuzzer meets such files all the time.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:PngReadCallback\n";
}
// The leak's stack passes through libstdc++, which the fast unwinder cannot
// walk: without the full stack the suppression above never matches.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = dozfuzz::DOZ_FUZZ_DOOR(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "door fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
