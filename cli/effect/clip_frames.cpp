#include "clip_frames.h"

#include <utility>

#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

// Decoding threads of one reader: the frames are read one at a time, for a
// person scrubbing or a pick, so a few threads help and more do not.
constexpr int kDecoderThreads = 4;

}  // namespace

FileImage clipFrameImage(ClipFrame& frame, int width, int height) {
    FileImage image;
    image.spec = OIIO::ImageSpec(
        width, height, 4, frame.type == SampleType::UInt16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    image.type = frame.type;
    image.alphaChannel = 3;
    image.channels = 4;
    image.pixels = std::move(frame.pixels);
    image.color = Alpha::Straight;
    return image;
}

ClipFrames::ClipFrames(std::filesystem::path path, ClipColorOverride color)
    : path_(std::move(path)), color_(color) {
    reader_ = std::make_unique<ClipReader>(path_, color_, kDecoderThreads);
    width_ = reader_->width();
    height_ = reader_->height();
    count_ = reader_->frameCount();
    if (count_ <= 0) throw Failure(kExitInput, cat(inQuotes(path_.string()), " holds no video frame"));
}

ClipFrames::~ClipFrames() = default;

FileImage ClipFrames::frame(int index) {
    if (index < nextIndex_ || reader_ == nullptr) {
        reader_ = std::make_unique<ClipReader>(path_, color_, kDecoderThreads);
        nextIndex_ = 0;
    }
    ClipFrame frame;
    while (reader_->next(frame, index)) {
        nextIndex_ = frame.index + 1;
        if (frame.index == index) return clipFrameImage(frame, width_, height_);
        if (frame.index > index) break;
    }
    // Started again at the next request: this reader is at its end.
    reader_ = nullptr;
    throw Failure(kExitInput,
                  cat("cannot read frame ", std::to_string(index), " of ", inQuotes(path_.string())));
}

FileImage readClipFrame(const std::filesystem::path& path, int index, const ClipColorOverride& color) {
    ClipFrames frames(path, color);
    return frames.frame(index);
}

}  // namespace dozkey
