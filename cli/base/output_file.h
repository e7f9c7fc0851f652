// Files written whole: each output goes to a temporary file beside it,
// locked for as long as its writer lives, and is renamed over its name only
// once complete; the temporaries a killed run left behind are found by their
// names and removed. Nothing here reads or writes pixels: the image writers
// (image_io.h) and the clip writer both write through a TempFile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace dozkey {

// What marks the name of an output's temporary file: "plate.0001.png" is
// written as ".plate.0001.png.dozkey-XXXXXX" beside it, then renamed. The
// name of an output too long for that (a temporary's name, like any, is at
// most NAME_MAX bytes) is shortened in its temporary's: its first bytes,
// '~' and a hash of the whole name, as ".NAME-START~0123456789abcdef.dozkey-XXXXXX".
inline constexpr const char* kTemporaryMark = ".dozkey-";

// The name of the temporaries of `output`, up to mkstemp's six characters:
// the same in every process and build, so that removeStaleTemporaries()
// finds those another run left behind.
std::string temporaryPrefix(const std::filesystem::path& output);

// A temporary file beside `path` (the rename that completes an output must
// stay on one file system), named ".NAME.dozkey-XXXXXX" and removed unless
// committed. It is held under an exclusive flock() from its making until it
// is renamed or removed: the lock dies with the process however it ends,
// even by SIGKILL, so a file of this name that can be locked is one that
// nobody writes any more (removeStaleTemporaries()). flock() and not
// fcntl(): a flock() belongs to this descriptor and survives a library
// opening and closing the file by its name. Throws Failure(kExitOutput)
// when it cannot be made.
//
// Its contents are written through descriptor() (writeAll(), or an
// OpenImageIO writer handed an IOProxy over it), so that every write is
// checked, on the descriptor that is synced before the rename.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& path);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    int descriptor() const { return fd_; }
    // Writes all of `data` at the descriptor's offset, again after a short
    // write or a signal. Returns 0, or the errno of the write that failed.
    int writeAll(const void* data, std::size_t size);
    // Gives the complete file the permissions of the `target` it replaces
    // (else a new file's under the umask), puts it on disk (fsync, which
    // also reports a write-back that failed) and only then renames it to
    // `target`; then there is nothing to remove. Throws
    // Failure(kExitOutput) naming `target` and the system's reason; the
    // temporary is then removed by the destructor and `target` stands.
    void commitAs(const std::filesystem::path& target);

private:
    std::string path_;
    int fd_ = -1;
};

// Makes the folder `file` goes in, and the folders above it, unless they
// exist. Many farm tasks may start at once and make the same folders: one
// made by another process in between is no failure. Throws
// Failure(kExitOutput) naming the folder and the reason when it cannot be
// made (a file in the way, no permission).
void makeFolderFor(const std::filesystem::path& file);

// Removes the temporary files of `outputs` that no running dozkey writes:
// those a killed render (SIGKILL, a lost node) left behind. A temporary is
// locked for as long as its writer lives, so one that another process is
// still writing (a second task rendering the same frame) is left alone.
// Returns how many were removed; folders that cannot be read are passed
// over.
int removeStaleTemporaries(const std::vector<std::filesystem::path>& outputs);

// Writes `text` to `path` whole: into a TempFile beside it, every write
// checked, synced and renamed over it, so a failure leaves neither a partial
// file nor a clobbered one. Throws Failure(kExitOutput) with the
// system's reason.
void writeTextReplacing(const std::filesystem::path& path, const std::string& text);

}  // namespace dozkey
