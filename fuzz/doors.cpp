#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

#include "door_support.h"

namespace dozfuzz {
namespace {

// The folder is the first of /tmp/dozfuzz-0, -1, ... that no other process
// holds (a lock on the folder itself, given up when the process ends, even
// by a crash), emptied of what a crashed run left in it. Its name is thus
// the same from run to run, and so is every path an input becomes: a random
// name would feed other bytes into the comparisons libFuzzer learns from,
// and a run with a fixed seed would take another course each time.
class ScratchFolder {
public:
    ScratchFolder() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int n = 0; n < 1000;) {
            const std::filesystem::path dir = base / ("dozfuzz-" + std::to_string(n));
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot make the folder " + dir.string());
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                ++n;  // not a folder of ours
                continue;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                ++n;  // another process's
                continue;
            }
            // Its owner may have removed it between mkdir and flock: then
            // the name is free again, and taken anew.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd, &held) != 0 || ::lstat(dir.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
                held.st_dev != named.st_dev) {
                ::close(fd);
                continue;
            }
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                std::filesystem::remove_all(entry);
            path_ = dir;
            fd_ = fd;
            return;
        }
        throw std::runtime_error("cannot take a folder under " + base.string());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        ::close(fd_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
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
