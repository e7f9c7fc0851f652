#include <exception>
#include <string_view>

#include "clip_reader.h"
#include "door_support.h"
#include "doors.h"
#include "exit_codes.h"
#include "text.h"

namespace dozfuzz {
namespace {

// Clip extensions, in the order the input's first byte chooses them; the
// libraries weigh the extension when they guess a file's format.
constexpr const char* kExtensions[] = {".mov", ".mp4", ".m4v",  ".mxf", ".mkv", ".webm",
                                       ".avi", ".mts", ".m2ts", ".ts",  ".mpg", ".mpeg",
                                       ".ogv", ".flv", ".y4m",  ".nut", ".gif"};
constexpr std::size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

// Frames converted per input: enough for a second frame's new size, a
// reference between frames and the end of a short clip.
constexpr int kMostFrames = 4;
// Frames larger than this are opened but not decoded, to keep an execution
// short; the reader must still open them, or refuse them, cleanly.
constexpr long long kMostDecodedPixels = 256 * 256;

}  // namespace

std::string clipDoor(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const std::uint8_t extension = in.byte(), color = in.byte();
    const std::string_view bytes = in.rest();
    const std::filesystem::path file =
        scratchFolder() / (std::string("clip") + kExtensions[extension % kExtensionCount]);
    writeBytes(file, bytes);
    // dozkey opens as a clip only what the FFmpeg libraries find to be one;
    // the rest goes to the image reader (or is refused), as it does here.
    if (!dozkey::isClipPath(file)) return "";

    dozkey::ClipColorOverride override;
    if ((color & 3) == 1) override.matrix = dozkey::InputMatrix::Bt601;
    if ((color & 3) == 2) override.matrix = dozkey::InputMatrix::Bt709;
    if (((color >> 2) & 3) == 1) override.range = dozkey::InputRange::Limited;
    if (((color >> 2) & 3) == 2) override.range = dozkey::InputRange::Full;
    try {
        dozkey::ClipReader reader(file, override, 1);
        const long long w = reader.width(), h = reader.height();
        if (w <= 0 || h <= 0)
            return dozkey::cat("opened a clip of ", std::to_string(w), " x ", std::to_string(h));
        const int count = reader.frameCount();
        if (count < 0) return "a negative frame count";
        (void)reader.timecode();
        (void)reader.colorUsed();
        (void)reader.startSeconds();
        if (w * h > kMostDecodedPixels) return "";
        const std::size_t bytesPerPixel = reader.type() == dozkey::SampleType::UInt16 ? 8 : 4;
        dozkey::ClipFrame frame;
        for (int n = 0; n < kMostFrames && reader.next(frame, (color & 16) != 0 ? 1 : 0); ++n) {
            if (frame.index != n)
                return dozkey::cat("frame ", std::to_string(n), " came as ", std::to_string(frame.index));
            const bool skipped = (color & 16) != 0 && n == 0;
            const std::size_t expected = skipped ? 0 : std::size_t(w) * std::size_t(h) * bytesPerPixel;
            if (frame.pixels.size() != expected)
                return dozkey::cat("frame ", std::to_string(n), " holds ",
                                   std::to_string(frame.pixels.size()), " bytes, not ",
                                   std::to_string(expected));
        }
        (void)reader.takeOthers();
        (void)reader.variableRateWarning();
    } catch (const dozkey::Failure& e) {
        // What the reader promises for a file it cannot read.
        if (e.code() != dozkey::kExitInput && e.code() != dozkey::kExitUsage)
            return dozkey::cat("refused with exit status ", std::to_string(e.code()), ": ", e.what());
    } catch (const std::exception& e) {
        return std::string("escaped as an exception that is not a Failure: ") + e.what();
    }
    return "";
}

}  // namespace dozfuzz
