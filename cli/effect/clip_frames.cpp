#include "clip_frames.h"

#include <algorithm>
#include <utility>

#include "exit_codes.h"
#include "sample_convert.h"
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

std::size_t ClipFrames::recentLimit() const {
    const std::size_t bytes = std::size_t(width_) * std::size_t(height_) * 4 *
                              sampleBytes(reader_ ? reader_->type() : SampleType::UInt16);
    return std::clamp<std::size_t>(kRecentClipBytes / std::max<std::size_t>(bytes, 1), 1, kRecentClipFrames);
}

void ClipFrames::keep(int index, std::shared_ptr<const FileImage> image) {
    if (recent_.size() >= recentLimit()) recent_.erase(recent_.begin());
    recent_.push_back({index, std::move(image)});
}

std::shared_ptr<const FileImage> ClipFrames::frame(int index) {
    const auto kept =
        std::find_if(recent_.begin(), recent_.end(), [&](const Recent& r) { return r.index == index; });
    if (kept != recent_.end()) {
        // Used last now: the last to go.
        std::rotate(kept, kept + 1, recent_.end());
        return recent_.back().image;
    }
    if (index < nextIndex_ || reader_ == nullptr) {
        reader_ = std::make_unique<ClipReader>(path_, color_, kDecoderThreads);
        nextIndex_ = 0;
    }
    // The frames just before `index` are kept too when passed on the way
    // (converted, not only decoded): scrubbing back goes there next.
    const int keepFrom =
        std::max(nextIndex_, index - int(std::min<std::size_t>(recentLimit(), std::size_t(index) + 1)) + 1);
    try {
        ClipFrame frame;
        while (reader_->next(frame, keepFrom)) {
            nextIndex_ = frame.index + 1;
            if (frame.index > index) break;
            if (frame.index < keepFrom) continue;
            auto image = std::make_shared<const FileImage>(clipFrameImage(frame, width_, height_));
            keep(frame.index, image);
            if (frame.index == index) return image;
        }
    } catch (...) {
        // Started again at the next request: this reader's state is unknown.
        reader_ = nullptr;
        throw;
    }
    // Started again at the next request: this reader is at its end.
    reader_ = nullptr;
    throw Failure(kExitInput,
                  cat("cannot read frame ", std::to_string(index), " of ", inQuotes(path_.string())));
}

FileImage readClipFrame(const std::filesystem::path& path, int index, const ClipColorOverride& color) {
    ClipFrames frames(path, color);
    return *frames.frame(index);
}

}  // namespace dozkey
