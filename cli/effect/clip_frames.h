// A clip's frames as the images the one frame render keys (frame.h), read
// the way `dozkey render` reads a clip: through ClipReader (clip_reader.h),
// with the colour matrix and range the stream's tags give, into RGBA of
// straight colour, 8 bits a sample (16 above 8-bit video). The studio
// scrubs a clip's frames with it and `dozkey pick` picks from them, so that
// what they show and pick is what `render` keys, not a second decoding.
#pragma once

#include <filesystem>
#include <memory>

#include "clip_reader.h"
#include "image_io.h"

namespace dozkey {

// `frame` (width × height) as an image: display and data window at 0,0,
// four channels, alpha the fourth, straight. Takes frame.pixels.
FileImage clipFrameImage(ClipFrame& frame, int width, int height);

// The frames of one clip, read on demand. Reading forward goes on from the
// last frame read; reading back starts the clip again, as the stream is
// decoded in order (a key frame may lie anywhere before).
class ClipFrames {
public:
    // Opens `path` as ClipReader does, and counts its frames. Throws as
    // ClipReader's constructor, and Failure(kExitInput) for a clip without
    // a frame.
    explicit ClipFrames(std::filesystem::path path, ClipColorOverride color = {});
    ~ClipFrames();
    ClipFrames(const ClipFrames&) = delete;
    ClipFrames& operator=(const ClipFrames&) = delete;

    int count() const { return count_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Frame `index` (from 0). Throws Failure(kExitInput) naming the frame
    // when it cannot be read, and when the clip ends before it.
    FileImage frame(int index);

private:
    std::filesystem::path path_;
    ClipColorOverride color_;
    int count_ = 0, width_ = 0, height_ = 0;
    std::unique_ptr<ClipReader> reader_;
    int nextIndex_ = 0;  // of the frame reader_ returns next
};

// Frame `index` of the clip `path`, read once (ClipFrames::frame()).
FileImage readClipFrame(const std::filesystem::path& path, int index, const ClipColorOverride& color = {});

}  // namespace dozkey
