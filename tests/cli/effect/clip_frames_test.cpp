// A clip's frames asked for in the order a person scrubs them: each is the
// frame reading the clip forward from 0 gives at that index (the stream has
// B-frames, so decoding order is not presentation order, and a key frame
// every 10 frames), and the frames just read are kept, so that scrubbing
// back a few frames decodes nothing.
#include "clip_frames.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

class ClipFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dozkey_clip_frames_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // 30 frames of a moving test picture, 48x32, by the ffmpeg program:
    // x264 with up to 3 B-frames between references, a key frame every 10.
    fs::path makeClip(const std::string& name) {
        const fs::path clip = dir_ / name;
        const doztest::ToolResult made = doztest::runTool(
            doztest::onPath("ffmpeg"), {"-v",          "error",   "-nostdin", "-y",
                                        "-f",          "lavfi",   "-i",       "testsrc2=size=48x32:rate=25",
                                        "-frames:v",   "30",      "-pix_fmt", "yuv420p",
                                        "-c:v",        "libx264", "-g",       "10",
                                        "-keyint_min", "10",      "-bf",      "3",
                                        clip.string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        const doztest::ToolResult types = doztest::runTool(
            doztest::onPath("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries",
                                         "frame=pict_type", "-of", "csv=p=0", clip.string()});
        EXPECT_NE(types.out.find('B'), std::string::npos) << "no B-frame in " << name << ": " << types.out;
        return clip;
    }

    // Every frame's pixels, reading the clip forward from frame 0.
    static std::vector<std::vector<unsigned char>> forward(const fs::path& clip) {
        dozkey::ClipReader reader(clip, {}, 1);
        std::vector<std::vector<unsigned char>> frames;
        dozkey::ClipFrame frame;
        while (reader.next(frame)) {
            EXPECT_EQ(frame.index, int(frames.size()));
            frames.push_back(std::move(frame.pixels));
            frame.pixels.clear();
        }
        return frames;
    }

    fs::path dir_;
};

TEST_F(ClipFramesTest, FramesInScrubbingOrderAreThoseReadForward) {
    for (const char* name : {"gop.mp4", "gop.mkv"}) {
        SCOPED_TRACE(name);
        const fs::path clip = makeClip(name);
        const auto expected = forward(clip);
        ASSERT_EQ(expected.size(), 30u);
        dozkey::ClipFrames frames(clip);
        EXPECT_EQ(frames.count(), 30);
        for (const int index : {20, 19, 18, 13, 29, 0, 12, 11, 5, 4, 28, 27, 9, 10, 1}) {
            const auto image = frames.frame(index);
            EXPECT_TRUE(image->pixels == expected[std::size_t(index)]) << "frame " << index;
        }
        EXPECT_THROW(frames.frame(30), dozkey::Failure);
    }
}

// The clip removed once frame 15 is read: the 7 frames before it are still
// given (kept, not read again), the one before those cannot be.
TEST_F(ClipFramesTest, FramesJustBeforeTheOneReadAreKept) {
    const fs::path clip = makeClip("gop.mp4");
    const auto expected = forward(clip);
    ASSERT_EQ(expected.size(), 30u);
    dozkey::ClipFrames frames(clip);
    EXPECT_TRUE(frames.frame(15)->pixels == expected[15]);
    fs::remove(clip);
    static_assert(dozkey::kRecentClipFrames == 8);
    for (int index = 14; index >= 8; --index)
        EXPECT_TRUE(frames.frame(index)->pixels == expected[std::size_t(index)]) << "frame " << index;
    EXPECT_THROW(frames.frame(7), dozkey::Failure);
}

}  // namespace
