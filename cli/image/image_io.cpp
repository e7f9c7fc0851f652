#include "image_io.h"

#include <OpenImageIO/filesystem.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exit_codes.h"
#include "output_file.h"
#include "picture_limits.h"
#include "png_codec.h"
#include "text.h"
#include "whole_division.h"

namespace dozkey {
namespace {

OIIO::TypeDesc typeDescOf(SampleType type) {
    switch (type) {
        case SampleType::UInt8: return OIIO::TypeDesc::UINT8;
        case SampleType::UInt16: return OIIO::TypeDesc::UINT16;
        case SampleType::Half: return OIIO::TypeDesc::HALF;
        case SampleType::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

SampleType sampleTypeOf(OIIO::TypeDesc format) {
    switch (format.basetype) {
        case OIIO::TypeDesc::UINT8: return SampleType::UInt8;
        case OIIO::TypeDesc::UINT16: return SampleType::UInt16;
        case OIIO::TypeDesc::HALF: return SampleType::Half;
        default: return SampleType::Float;
    }
}

// OpenImageIO's messages may run over several lines; ours are one line.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    // A reader may report every failed strip of a damaged file; the first
    // few say enough.
    constexpr std::size_t kLongest = 240;
    if (text.size() > kLongest) text.resize(kLongest), text.append(" ...");
    return text.empty() ? "unknown error" : text;
}

std::string failedToWrite(const std::filesystem::path& path, std::string_view why) {
    return cat("cannot write ", inQuotes(path), ": ", why);
}

// What OpenImageIO's writers write through, in place of a file they open
// by name: the temporary's own descriptor, written with pwrite() at the
// writer's position, every write checked. OpenImageIO 2.4's PNG writer,
// left to its own stdio stream, takes a failed buffered write for done; and
// no writer's own check of an IOProxy's result is relied on: this keeps the
// errno of the first write that failed, so the file is refused with the
// system's reason whatever the writer said.
class DescriptorOutput final : public OIIO::Filesystem::IOProxy {
public:
    DescriptorOutput(const std::string& name, int fd) : IOProxy(name, Write), fd_(fd) {}

    const char* proxytype() const override { return "dozkey-descriptor"; }
    bool seek(int64_t offset) override {
        if (offset < 0) return false;
        m_pos = offset;
        return true;
    }
    size_t write(const void* buf, size_t size) override {
        const size_t n = pwrite(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        const auto* bytes = static_cast<const unsigned char*>(buf);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, bytes + done, size - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed(n < 0 ? errno : ENOSPC);
                break;
            }
            done += size_t(n);
        }
        if (done > 0) wrote_.store(true);
        return done;
    }
    // For a writer that reads back what it wrote (libtiff may, when it
    // rewrites a directory).
    size_t read(void* buf, size_t size) override {
        const size_t n = pread(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override {
        auto* bytes = static_cast<unsigned char*>(buf);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, bytes + done, size - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed(errno);
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    }
    size_t size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? size_t(st.st_size) : 0;
    }

    // Whether anything came through: a writer that opened the file by its
    // name instead would have passed it by.
    bool used() const { return wrote_.load(); }
    // The errno of the first write or read that failed, 0 while none has.
    int firstError() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    void failed(int e) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (error_ == 0) error_ = e;
    }

    int fd_;
    mutable std::mutex mutex_;  // pwrite() and pread() may come from several threads
    int error_ = 0;
    std::atomic<bool> wrote_{false};
};

// libpng's default error handler prints "libpng error: ..." on stderr and
// then hands the same text to OpenImageIO, which returns it to us; we report
// it in our own words. While a file is read or written, stderr goes to a
// temporary file, and when the last reader or writer is done, what was
// written there is passed on without libpng's error lines. Other threads'
// messages in that window (progress, notes) are delayed, never lost. If the
// temporary file cannot be made, nothing is filtered.
class LibpngErrorFilter {
public:
    LibpngErrorFilter() {
        const std::lock_guard<std::mutex> lock(mutex());
        State& s = state();
        if (s.depth++ > 0) return;
        std::fflush(stderr);
        s.capture = std::tmpfile();
        if (!s.capture) return;
        s.savedFd = ::dup(STDERR_FILENO);
        if (s.savedFd < 0 || ::dup2(::fileno(s.capture), STDERR_FILENO) < 0) {
            if (s.savedFd >= 0) ::close(s.savedFd);
            s.savedFd = -1;
            std::fclose(s.capture);
            s.capture = nullptr;
        }
    }
    ~LibpngErrorFilter() {
        const std::lock_guard<std::mutex> lock(mutex());
        State& s = state();
        if (--s.depth > 0 || !s.capture) return;
        std::fflush(stderr);
        ::dup2(s.savedFd, STDERR_FILENO);
        ::close(s.savedFd);
        s.savedFd = -1;
        std::string held;
        std::rewind(s.capture);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, s.capture)) > 0;)
            held.append(buffer, n);
        std::fclose(s.capture);
        s.capture = nullptr;
        std::string kept;
        for (std::string_view rest = held; !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view line =
                rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.starts_with("libpng error: ")) kept.append(line);
            rest.remove_prefix(line.size());
        }
        for (std::size_t done = 0; done < kept.size();) {
            const ssize_t n = ::write(STDERR_FILENO, kept.data() + done, kept.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
    }
    LibpngErrorFilter(const LibpngErrorFilter&) = delete;
    LibpngErrorFilter& operator=(const LibpngErrorFilter&) = delete;

private:
    struct State {
        int depth = 0;
        int savedFd = -1;
        std::FILE* capture = nullptr;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static State& state() {
        static State s;
        return s;
    }
};

// OpenImageIO 2.4's PNG reader loses a few bytes whenever libpng asks it for
// bytes past the end of the file: its read callback hands libpng a copy of
// its error text, and libpng's error longjmps past that string's
// destructor. A PNG is therefore walked chunk by chunk before the library
// sees it, each chunk's header read where the one before it ends, and a
// file that ends before its IEND chunk is complete is refused here, so that
// libpng never reads short. Returns "" for a file that is not a PNG or
// whose chunks are whole, else what is wrong, in words for a message.
std::string pngCutShort(const std::filesystem::path& path) {
    // Not blocking on a FIFO; only a regular file is walked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";  // the image library says why it cannot open it
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    const auto readAt = [fd](unsigned char* into, std::size_t n, std::uint64_t at) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, into + done, n - done, off_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += std::size_t(got);
        }
        return done;
    };
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    if (readAt(head, sizeof head, 0) != sizeof head || std::memcmp(head, kSignature, sizeof head) != 0)
        return "";
    const std::uint64_t size = std::uint64_t(st.st_size);
    // A chunk: its length (31 bits, big-endian), its four-letter type, the
    // data, and a four-byte CRC.
    constexpr std::uint32_t kLongestChunk = 0x7FFFFFFF;
    for (std::uint64_t at = sizeof kSignature;;) {
        const std::size_t got = readAt(head, sizeof head, at);
        if (got == 0)
            return cat("the PNG file ends early, at byte ", std::to_string(size), ", before its IEND chunk");
        if (got != sizeof head)
            return cat("the PNG file ends early, at byte ", std::to_string(size),
                       ", inside a chunk's header");
        const std::uint32_t length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 |
                                     std::uint32_t(head[2]) << 8 | std::uint32_t(head[3]);
        std::string type;
        for (int i = 4; i < 8; ++i) type.push_back(std::isalpha(head[i]) ? char(head[i]) : '?');
        if (length > kLongestChunk)
            return cat("the PNG file is damaged: its \"", type, "\" chunk at byte ", std::to_string(at),
                       " claims ", std::to_string(length), " bytes");
        const std::uint64_t end = at + 12 + length;
        if (end > size)
            return cat("the PNG file ends early, at byte ", std::to_string(size), ", inside its \"", type,
                       "\" chunk");
        if (type == "IEND") return "";
        at = end;
    }
}

// OpenImageIO 2.4's read_image converts what it reads through a buffer of
// whole strips, as many rows as the file's rows per strip say, whatever the
// picture's height: a TIFF header that claims 50691 rows per strip for a
// picture 2 rows high had it allocate 10 GB. A file whose strips are taller
// than its picture is read in its own sample format and converted here, so
// that no buffer is larger than the picture itself.
bool readPixels(OIIO::ImageInput& in, const OIIO::ImageSpec& spec, int channels, OIIO::TypeDesc type,
                void* data) {
    if (spec.get_int_attribute("tiff:RowsPerStrip", 0) <= spec.height || !spec.channelformats.empty())
        return in.read_image(0, 0, 0, channels, type, data);
    std::vector<unsigned char> native(std::size_t(spec.width) * std::size_t(spec.height) *
                                      spec.pixel_bytes(0, channels, true));
    return in.read_native_scanlines(0, 0, spec.y, spec.y + spec.height, spec.z, 0, channels, native.data()) &&
           OIIO::convert_image(channels, spec.width, spec.height, 1, native.data(), spec.format,
                               OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride, data, type,
                               OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
}

// The whole of the regular file `path`, or nothing when it cannot be read
// whole (the slow reader then says why).
std::optional<std::vector<unsigned char>> wholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::vector<unsigned char> bytes(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += std::size_t(got);
    }
    return bytes;
}

// A PNG's pixels through libdeflate (png_codec.h), when it is one of the
// files that path takes; false sends it to OpenImageIO's reader.
bool readPngFast(const std::filesystem::path& path, const OIIO::ImageInput& in, const FileImage& image,
                 void* into) {
    if (std::string_view(in.format_name()) != "png") return false;
    if (image.type != SampleType::UInt8 && image.type != SampleType::UInt16) return false;
    std::optional<std::vector<unsigned char>> bytes = wholeFile(path);
    return bytes && decodePng(std::move(*bytes), image.spec.width, image.spec.height, image.channels,
                              int(sampleBytes(image.type)), into);
}

void checkSize(const std::filesystem::path& path, const OIIO::ImageSpec& spec) {
    checkPictureSize(path, "its header", spec.width, spec.height);
}

}  // namespace

FileImage readImage(const std::filesystem::path& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    // OpenImageIO 2.4's TIFF reader inflates strips on its thread pool and,
    // on a file cut short or damaged, leaves that work running while it
    // returns, which then writes into freed memory and crashes the process.
    // Read by libtiff alone, such a file is reported as an error. The switch
    // is the library's own, for the whole process; a sequence's frames are
    // read in parallel anyway.
    [[maybe_unused]] static const bool tiffOnOneThread = OIIO::attribute("tiff:multithread", 0);
    if (const std::string cut = pngCutShort(path); !cut.empty())
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": ", cut));
    const LibpngErrorFilter quiet;
    auto in = OIIO::ImageInput::open(path.string(), &config);
    if (!in) throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": ", oneLine(OIIO::geterror())));

    FileImage image;
    image.spec = in->spec();
    const OIIO::ImageSpec& spec = image.spec;
    if (spec.depth > 1)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": volume images are not keyed"));
    if (spec.deep)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": deep images are not keyed"));
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": the image holds no pixels"));
    // From the header, before anything is allocated.
    checkSize(path, spec);
    image.type = sampleTypeOf(spec.format);
    // A lone channel is grey, whatever its name: OpenImageIO takes an EXR's
    // lone "A" for alpha, which would leave nothing to key.
    image.alphaChannel = spec.nchannels > 1 && spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels
                             ? spec.alpha_channel
                             : -1;
    // Asked for unassociated alpha, OpenImageIO says so in the header of a
    // file that holds it and passes every other file's values as stored,
    // which its own convention reads as premultiplied.
    if (colorChannels(spec.nchannels, image.alphaChannel).alpha >= 0 &&
        spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0)
        image.color = Alpha::Premultiplied;

    // Only the channels up to the last one keyed are read: a file of many
    // channels (depth, normals, layers) costs no more than its colours.
    const ColorChannels used = colorChannels(spec.nchannels, image.alphaChannel);
    int read = std::max({used.rgb[0], used.rgb[1], used.rgb[2], used.alpha}) + 1;
    if (spec.nchannels > 4) {
        const auto nameOf = [&](int c) {
            return c < int(spec.channelnames.size()) ? spec.channelnames[std::size_t(c)]
                                                     : cat("channel ", std::to_string(c));
        };
        std::string names;
        for (int c = 0; c < spec.nchannels; ++c) names.append(c == 0 ? "" : ", ").append(nameOf(c));
        const std::string alpha =
            used.alpha >= 0 ? cat(" and ", nameOf(used.alpha), " as alpha") : std::string(" with full alpha");
        image.note = cat(inQuotes(path), " has ", std::to_string(spec.nchannels), " channels (", names,
                         "); keying ", nameOf(used.rgb[0]), ", ", nameOf(used.rgb[1]), ", ",
                         nameOf(used.rgb[2]), " as colour", alpha, "; the others are not written");
    }
    image.channels = read;
    image.pixels.resize(std::size_t(spec.width) * std::size_t(spec.height) * std::size_t(read) *
                        sampleBytes(image.type));
    if (!readPngFast(path, *in, image, image.pixels.data()) &&
        !readPixels(*in, spec, read, typeDescOf(image.type), image.pixels.data()))
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": ", oneLine(in->geterror())));
    in->close();
    return image;
}

std::optional<OutputFormat> outputFormatFor(const std::filesystem::path& path) {
    if (hasExtension(path, {".png"})) return OutputFormat::Png;
    if (hasExtension(path, {".tif", ".tiff"})) return OutputFormat::Tiff;
    if (hasExtension(path, {".exr"})) return OutputFormat::Exr;
    return std::nullopt;
}

SampleType outputSampleType(OutputFormat format, SampleType input) {
    const bool isFloat = input == SampleType::Half || input == SampleType::Float;
    switch (format) {
        case OutputFormat::Png: return isFloat ? SampleType::UInt16 : input;
        case OutputFormat::Exr: return isFloat ? input : SampleType::Float;
        case OutputFormat::Tiff: return input == SampleType::Half ? SampleType::Float : input;
    }
    return input;
}

void setPngCompression(OIIO::ImageSpec& spec, int level) {
    // libpng's row filter flags: "up" alone, or every filter tried per row.
    constexpr int kFilterUp = 0x20, kFilterAll = 0xF8;
    spec.attribute("png:compressionLevel", level);
    spec.attribute("png:filter", level <= 3 ? kFilterUp : kFilterAll);
}

Alpha outputAlpha(OutputFormat format, Alpha input) {
    switch (format) {
        case OutputFormat::Png: return Alpha::Straight;
        case OutputFormat::Exr: return Alpha::Premultiplied;
        case OutputFormat::Tiff: return input;
    }
    return input;
}

OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, int width, int height, int downX, int downY,
                           SampleType type, OutputFormat format, Alpha color) {
    OIIO::ImageSpec spec(width, height, 4, typeDescOf(type));
    spec.alpha_channel = 3;
    spec.x = floorDiv(input.x, downX);
    spec.y = floorDiv(input.y, downY);
    const bool sameWindows = input.x == input.full_x && input.y == input.full_y &&
                             input.width == input.full_width && input.height == input.full_height;
    if (sameWindows) {
        spec.full_x = spec.x;
        spec.full_y = spec.y;
        spec.full_width = width;
        spec.full_height = height;
    } else {
        spec.full_x = floorDiv(input.full_x, downX);
        spec.full_y = floorDiv(input.full_y, downY);
        spec.full_width = ceilDiv(input.full_width, downX);
        spec.full_height = ceilDiv(input.full_height, downY);
    }
    // The OpenEXR and TIFF writers stamp the time of writing unless told a
    // date; an empty one keeps the file free of it, so that a frame is the
    // same bytes whenever and on whichever farm node it is rendered.
    if (format != OutputFormat::Png) spec.attribute("DateTime", "");
    // PNG's samples are written as given (OpenImageIO would divide them by
    // alpha otherwise); a TIFF's marking says which colour it holds.
    if (format == OutputFormat::Exr)
        spec.attribute("compression", "zip");
    else if (format == OutputFormat::Png || color == Alpha::Straight)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format == OutputFormat::Tiff) spec.attribute("compression", "zip");
    if (format == OutputFormat::Png) setPngCompression(spec, kDefaultPngLevel);
    return spec;
}

void writeImageReplacing(const std::filesystem::path& path, OutputFormat format, const OIIO::ImageSpec& spec,
                         const void* pixels) {
    const char* formatName = format == OutputFormat::Png    ? "png"
                             : format == OutputFormat::Tiff ? "tiff"
                                                            : "openexr";
    TempFile temp(path);
    if (format == OutputFormat::Png && pngEncodable(spec)) {
        const std::vector<unsigned char> file = encodePng(spec, pixels);
        if (const int e = temp.writeAll(file.data(), file.size()); e != 0)
            throw Failure(kExitOutput, failedToWrite(path, std::strerror(e)));
        temp.commitAs(path);
        return;
    }
    DescriptorOutput proxy(temp.path(), temp.descriptor());
    // A write that failed is the reason, whatever the writer made of it.
    const auto fail = [&](const std::string& writerSaid) {
        const int e = proxy.firstError();
        return Failure(kExitOutput, failedToWrite(path, e != 0 ? std::strerror(e) : oneLine(writerSaid)));
    };
    bool written = false;
    std::string writerSaid;
    {
        const LibpngErrorFilter quiet;
        auto out = OIIO::ImageOutput::create(formatName);
        if (!out) throw fail(OIIO::geterror());
        // Each of these writers takes an IOProxy (OpenImageIO 2.4); one that
        // did not would open the temporary by its name and write past the
        // checks here, so it is refused instead.
        if (!out->supports("ioproxy") || !out->set_ioproxy(&proxy))
            throw fail(cat("the ", formatName, " writer cannot write through a checked descriptor"));
        written = out->open(temp.path(), spec) && out->write_image(spec.format, pixels);
        // Closed in every case: the writer lets go of the proxy before it goes.
        written = out->close() && written;
        if (!written) writerSaid = out->geterror();
    }
    if (!written || proxy.firstError() != 0) throw fail(writerSaid);
    if (!proxy.used()) throw fail(cat("the ", formatName, " writer passed the checked descriptor by"));
    temp.commitAs(path);
}

}  // namespace dozkey
