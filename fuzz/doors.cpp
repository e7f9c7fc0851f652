/*
 * Gives the doors their shared disk folder and their common checks of the simulated host. The
 * folder is made on the first request and reused until the process ends. A door counts the host's
 * breaches before it starts, passes that count in when it asks for faults, and can then reset the
 * host.
 */
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "door_support.h"

namespace dozfuzz {
namespace {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "dozfuzz-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so path_ is set only after it
        // succeeds.
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder under " + name);
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path();
}

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream failed, so this one check covers both and the
    // flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

const char* modulePath() {
    return DOZ_MODULE_PATH;
}

std::string hostFaults(const hostsim::Host& host, std::size_t violationsBefore) {
    const hostsim::Outstanding held = host.outstanding();
    if (held.total() != 0) return "the effect left host resources outstanding: " + held.describe();
    const std::vector<std::string>& violations = host.violations();
    // With 3 breaches before and 5 now, index 3 is the first new one.
    if (violations.size() > violationsBefore) return "host protocol breach: " + violations[violationsBefore];
    return "";
}

void resetHost(hostsim::Host& host) {
    host.resetParams();
    host.clearCallLog();
}

}  // namespace dozfuzz
