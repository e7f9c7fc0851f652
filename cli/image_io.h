// Reading and writing image files with OpenImageIO, values as stored.
//
// Files are read and written with OpenImageIO's "oiio:UnassociatedAlpha",
// so colour values pass through untouched (OpenImageIO would otherwise
// premultiply PNG and unassociated TIFF pixels on reading and divide PNG
// pixels on writing). What the values mean is recorded instead: a file
// read holds straight colour when OpenImageIO marks it unassociated (PNG
// always, TIFF by its "unassociated alpha" marking) and premultiplied
// colour otherwise (OpenEXR, TIFF marked associated or not marked), which
// is OpenImageIO's own reading of each format. No colour management.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sample_convert.h"

namespace dozkey {

// The largest image dozkey reads: its header is checked against these
// before any pixel memory is taken, so a file that claims a huge size is
// refused rather than exhausting memory.
inline constexpr long long kMaxImageSide = 65536;
inline constexpr long long kMaxImagePixels = 16384LL * 16384LL;

// Throws Failure (exit 3) naming `path` when a picture of w x h is larger
// than the above; `teller` is what said the size ("its header").
void checkPictureSize(const std::filesystem::path& path, const std::string& teller, long long w, long long h);

// One image as a file holds it.
struct FileImage {
    OIIO::ImageSpec spec;  // data window (x, y, width, height), display window (full_*), channels
    SampleType type = SampleType::UInt8;
    int alphaChannel = -1;              // index of the alpha channel, -1 when there is none
    int channels = 0;                   // channels in `pixels`: the file's first ones, up to the last keyed
    std::vector<unsigned char> pixels;  // the data window: interleaved channels, rows top first
    Alpha colour = Alpha::Straight;     // how the colour samples relate to alpha (straight without alpha)
    std::string note;                   // what was left out of a file of more than four channels
};

// Reads the first image of `path`. 8 and 16-bit unsigned, half and float
// samples are kept as they are; other sample types (signed or 32-bit
// integers, doubles) are read as floats on which 1 is full. Of a file with
// more than four channels, the colour channels and alpha (as
// colourChannels() chooses them) are read, and `note` says so. Throws
// Failure(kExitInput) naming the file and the reason: unreadable, truncated
// or corrupt, holding no pixels, or larger than kMaxImagePixels or
// kMaxImageSide by its header.
FileImage readImage(const std::filesystem::path& path);

// What tells an existing file from every other: its device and inode, the
// same through symbolic links, other spellings of the path and hard links.
struct FileId {
    unsigned long long device = 0, inode = 0;
    auto operator<=>(const FileId&) const = default;
};
// The identity of the file at `path`, or nothing when there is none.
std::optional<FileId> fileIdOf(const std::filesystem::path& path);

enum class OutputFormat { Png, Tiff, Exr };

// The format an output path asks for by its extension (.png, .tif, .tiff,
// .exr, any case), or nothing.
std::optional<OutputFormat> outputFormatFor(const std::filesystem::path& path);

// The sample type an output of `format` is written in for an input of
// `input`: the input's own where the format holds it. PNG holds 8 and 16
// bits, so half and float inputs become 16-bit PNG; OpenEXR holds half and
// float, so 8 and 16-bit inputs become float EXR; TIFF (as OpenImageIO writes
// it) holds 8 and 16 bits and float, so a half input becomes float TIFF.
SampleType outputSampleType(OutputFormat format, SampleType input);

// PNG compression: the zlib level (0 to 9) and libpng's row filters, "up"
// alone at the fast levels 0 to 3, else every filter tried per row (about
// a sixth smaller on photographs, and several times slower). The default,
// level 1 with "up", writes a 1920x1080 RGBA frame about five times faster
// than level 6 for a file about a quarter larger.
inline constexpr int kDefaultPngLevel = 1;
void setPngCompression(OIIO::ImageSpec& spec, int level);

// The header of an RGBA output `width` x `height` of `type`, rendered from
// `input` at 1/downX by 1/downY of its size: the data and display windows
// are the input's, scaled by the downsampling (both unchanged at full size;
// a display window equal to the data window stays equal to it). PNG gets
// kDefaultPngLevel. A TIFF is marked as holding `colour` (unassociated or
// associated alpha); PNG and OpenEXR have no marking. No time of writing is
// stamped in the file: the same inputs and settings give the same bytes.
OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, int width, int height, int downX, int downY,
                           SampleType type, OutputFormat format, Alpha colour);

// The convention an output of `format` holds its colour in, for an input
// whose colour is `input`: the format's own, premultiplied for OpenEXR and
// straight for PNG; a TIFF, which marks either, keeps the input's.
Alpha outputAlpha(OutputFormat format, Alpha input);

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

// Writes interleaved `pixels` (spec's data window and channels, of
// spec.format) to `path`: into a new temporary file beside it, renamed over `path` only once
// complete, so a failure leaves neither a partial file nor a clobbered one.
// The writer writes through the temporary's descriptor, every write checked:
// one that failed (a full disk, a quota, a file size limit) fails the file
// even where the format's library carries on. Throws Failure(kExitOutput)
// naming the file and the reason, the system's where a write failed
// ("No space left on device").
void writeImageReplacing(const std::filesystem::path& path, OutputFormat format, const OIIO::ImageSpec& spec,
                         const void* pixels);

// Writes `text` to `path` the same way: a temporary file, every write
// checked, synced and renamed over it. Throws Failure(kExitOutput) with the
// system's reason.
void writeTextReplacing(const std::filesystem::path& path, const std::string& text);

}  // namespace dozkey
