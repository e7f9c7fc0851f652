#include "output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

// The permissions a file written at `path` gets: those of the file it
// replaces, or the usual ones for a new file under the process umask.
mode_t modeFor(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// FNV-1a of 64 bits: a hash that every process and build computes alike.
std::uint64_t stableHash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h;
}

constexpr std::size_t kRandomChars = 6;  // mkstemp's XXXXXX

// What mkstemp puts in place of XXXXXX: letters and digits.
bool isRandomPart(std::string_view text) {
    return text.size() == kRandomChars && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0;
           });
}

std::string failedToWrite(const std::filesystem::path& path, std::string_view why) {
    return cat("cannot write ", inQuotes(path), ": ", why);
}

}  // namespace

std::string temporaryPrefix(const std::filesystem::path& output) {
    const std::string name = output.filename().string();
    const std::size_t mark = std::strlen(kTemporaryMark);
    if (1 + name.size() + mark + kRandomChars <= NAME_MAX) return cat(".", name, kTemporaryMark);
    std::array<char, 17> hash{};
    std::snprintf(hash.data(), hash.size(), "%016llx", static_cast<unsigned long long>(stableHash(name)));
    // "." NAME-START "~" HASH MARK XXXXXX, NAME_MAX bytes in all; cut
    // between characters of UTF-8, not inside one.
    std::size_t kept = NAME_MAX - (1 + 1 + (hash.size() - 1) + mark + kRandomChars);
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    return cat(".", std::string_view(name).substr(0, kept), "~", hash.data(), kTemporaryMark);
}

TempFile::TempFile(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    for (;;) {
        std::string name = (dir / temporaryPrefix(path).append(kRandomChars, 'X')).string();
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) throw Failure(kExitOutput, failedToWrite(path, std::strerror(errno)));
        int locked;
        while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        // A cleaner may have locked and removed the file between mkstemp
        // and flock; then it has no name any more: make another.
        struct stat st {};
        if (locked == 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0) {
            path_ = name;
            return;
        }
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        if (locked != 0) throw Failure(kExitOutput, failedToWrite(path, std::strerror(e)));
    }
}

TempFile::~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

int TempFile::writeAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // write() returns 0 for a non-empty buffer only where no more fits.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += std::size_t(n);
    }
    return 0;
}

void TempFile::commitAs(const std::filesystem::path& target) {
    const auto fail = [&](int e) { return Failure(kExitOutput, failedToWrite(target, std::strerror(e))); };
    // On disk before it takes the output's name, with the output's
    // permissions. fsync() also reports what the kernel failed to write
    // back of what write() had taken (EIO, ENOSPC, EDQUOT).
    if (::fchmod(fd_, modeFor(target)) != 0) throw fail(errno);
    int synced;
    while ((synced = ::fsync(fd_)) != 0 && errno == EINTR) {
    }
    if (synced != 0) throw fail(errno);
    if (std::rename(path_.c_str(), target.c_str()) != 0) throw fail(errno);
    path_.clear();
    // The descriptor is only read from here on: closing it cannot lose
    // what fsync() put on disk.
    ::close(fd_);
    fd_ = -1;
}

void makeFolderFor(const std::filesystem::path& file) {
    const std::filesystem::path dir = file.parent_path();
    if (dir.empty()) return;
    std::error_code ec;
    // create_directories() takes a folder that appears between its check and
    // its mkdir (EEXIST) as made; a failure with the folder there after all
    // is another task's making too.
    std::filesystem::create_directories(dir, ec);
    if (!ec || std::filesystem::is_directory(dir)) return;
    throw Failure(kExitOutput, cat("cannot write ", inQuotes(file), ": cannot make its folder ",
                                   inQuotes(dir), ": ", ec.message()));
}

int removeStaleTemporaries(const std::vector<std::filesystem::path>& outputs) {
    namespace fs = std::filesystem;
    // The outputs by folder, so that each folder is listed once.
    std::map<fs::path, std::set<std::string>> byFolder;
    for (const fs::path& p : outputs) {
        if (!p.empty()) byFolder[p.has_parent_path() ? p.parent_path() : "."].insert(temporaryPrefix(p));
    }
    int removed = 0;
    for (const auto& [folder, prefixes] : byFolder) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // One of ours: a prefix of an output and what mkstemp adds.
            const std::string name = it->path().filename().string();
            if (name.size() <= kRandomChars ||
                !isRandomPart(std::string_view(name).substr(name.size() - kRandomChars)) ||
                prefixes.count(name.substr(0, name.size() - kRandomChars)) == 0)
                continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) continue;
            // Locked: its writer lives. Unlocked: stale, unless the name
            // now stands for another file (renamed into place meanwhile).
            struct stat held {
            }, named{};
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                ::lstat(it->path().c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino && ::unlink(it->path().c_str()) == 0)
                ++removed;
            ::close(fd);
        }
    }
    return removed;
}

void writeTextReplacing(const std::filesystem::path& path, const std::string& text) {
    TempFile temp(path);
    if (const int e = temp.writeAll(text.data(), text.size()); e != 0)
        throw Failure(kExitOutput, failedToWrite(path, std::strerror(e)));
    temp.commitAs(path);
}

}  // namespace dozkey
