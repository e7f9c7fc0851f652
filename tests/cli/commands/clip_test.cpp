// `dozkey render` of clips end to end. The clips are made here by the
// ffmpeg program's generators, and what dozkey writes is read back by
// ffmpeg and ffprobe, an independent decoder: the pixel format carries
// alpha, the background is keyed out and the subject kept, frame count,
// rate and timecode are the input's, the audio is the input's byte for byte,
// colour tags are written, a flat key colour is keyed in every matrix and
// range, and the lossless outputs hold exactly the frames that dozkey
// writes as images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/render_fixture.h"
#include "clip_tools.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::DozkeyRender;
using doztest::ffmpeg;
using doztest::framesOf;
using doztest::Image;
using doztest::kExamples;
using doztest::kGreenKey;
using doztest::onPath;
using doztest::probe;
using doztest::readImage;
using doztest::runTool;
using doztest::streamOf;
using doztest::ToolResult;

// The md5 of `clip`'s audio packets as stored (-c copy).
std::string audioMd5(const fs::path& clip) {
    return ffmpeg({"-i", clip.string(), "-map", "0:a", "-c", "copy", "-f", "md5", "-"}).out;
}

std::string timecodeOf(const nlohmann::json& info) {
    const nlohmann::json video = streamOf(info, "video");
    for (const auto* tags : {&video["tags"], &info["format"]["tags"]}) {
        if (!tags->is_object()) continue;
        for (const char* key : {"timecode", "TIMECODE"})
            if (tags->contains(key)) return (*tags)[key];
    }
    return "";
}

constexpr int kWidth = 680, kHeight = 440, kFrames = 8;

class DozkeyClip : public DozkeyRender {
protected:
    // The sample as an H.264 4:2:0 clip, BT.709 limited range (converted
    // so, and tagged), at 29.97 fps with AAC audio and a timecode; each
    // frame moved one pixel to the right, so that frames differ.
    fs::path greenScreenMp4() {
        const fs::path clip = path("greenscreen.mp4");
        const ToolResult r = ffmpeg(
            {"-loop",
             "1",
             "-framerate",
             "30000/1001",
             "-i",
             (kExamples / "lemur_greenscreen_composite_8bit.png").string(),
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=440:sample_rate=48000",
             "-vf",
             "crop=iw-8:ih:8-mod(n\\,8):0,pad=iw+8:ih:0:0:0x00B140,scale=out_color_matrix=bt709:out_range=tv,"
             "format=yuv420p",
             "-sws_flags",
             "accurate_rnd+full_chroma_int+bitexact",
             "-frames:v",
             std::to_string(kFrames),
             "-c:v",
             "libx264",
             "-crf",
             "12",
             "-colorspace",
             "bt709",
             "-color_primaries",
             "bt709",
             "-color_trc",
             "bt709",
             "-color_range",
             "tv",
             "-c:a",
             "aac",
             "-t",
             "0.267",
             "-timecode",
             "01:00:00;00",
             clip.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return clip;
    }
    ToolResult key(const fs::path& in, const fs::path& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {in.string(), "-o", out.string()};
        args.insert(args.end(), kGreenKey.begin(), kGreenKey.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return render(args);
    }
};

// The alpha of pixel (x, y) of frame `f` of rgba frames.
int alphaAt(const std::string& frames, int f, int x, int y, int width = kWidth, int height = kHeight) {
    const std::size_t i =
        (std::size_t(f) * std::size_t(height) + std::size_t(y)) * std::size_t(width) + std::size_t(x);
    return static_cast<unsigned char>(frames.at(i * 4 + 3));
}

struct OutputCase {
    const char* name;
    std::vector<std::string> options;
    const char* codec;  // as ffprobe names it
    bool lossless;
    bool audio;      // copied (MOV, MKV); WebM holds no AAC: converted to Opus, with a note
    int alphaSlack;  // VP9 codes alpha lossily
};

TEST_F(DozkeyClip, EveryOutputKeepsAlphaTimingTimecodeAudioAndColorTags) {
    const fs::path in = greenScreenMp4();
    const nlohmann::json source = probe(in);
    const nlohmann::json sourceVideo = streamOf(source, "video");
    ASSERT_EQ(sourceVideo.value("r_frame_rate", ""), "30000/1001");
    ASSERT_EQ(timecodeOf(source), "01:00:00;00");
    const std::string sourceAudio = audioMd5(in);
    ASSERT_FALSE(sourceAudio.empty());

    // dozkey's own frames, as images: what the lossless clips must hold.
    ASSERT_EQ(key(in, path("frame.####.png")).exitCode, 0);

    const std::vector<OutputCase> cases = {
        {"keyed.mov", {}, "prores", false, true, 0},
        {"keyed_qtrle.mov", {"--codec", "qtrle"}, "qtrle", true, true, 0},
        {"keyed_png.mov", {"--codec", "png"}, "png", true, true, 0},
        {"keyed.mkv", {}, "ffv1", true, true, 0},
        {"keyed.webm", {}, "vp9", false, false, 8},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = path(c.name);
        const ToolResult r = key(in, out, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json info = probe(out);
        const nlohmann::json video = streamOf(info, "video");
        EXPECT_EQ(video.value("codec_name", ""), c.codec);
        // The pixel format carries alpha; VP9's alpha rides beside the
        // frames, marked by the stream's alpha_mode.
        if (std::string(c.codec) == "vp9") {
            EXPECT_EQ(video["tags"].value("ALPHA_MODE", ""), "1") << video.dump();
        } else {
            EXPECT_NE(video.value("pix_fmt", "").find('a'), std::string::npos) << video.dump();
        }
        EXPECT_EQ(video.value("nb_read_packets", ""), std::to_string(kFrames));
        EXPECT_EQ(video.value("r_frame_rate", ""), "30000/1001");
        EXPECT_EQ(video.value("avg_frame_rate", ""), "30000/1001");
        if (std::string(c.codec) != "vp9") {
            EXPECT_EQ(timecodeOf(info), "01:00:00;00");
        }
        if (c.audio) {
            EXPECT_EQ(audioMd5(out), sourceAudio);
        } else {
            EXPECT_NE(r.err.find("audio stream 1 (aac) is converted to opus"), std::string::npos) << r.err;
            EXPECT_EQ(streamOf(info, "audio").value("codec_name", ""), "opus");
        }
        if (!c.lossless) {
            EXPECT_EQ(video.value("color_space", ""), "bt709");
            EXPECT_EQ(video.value("color_primaries", ""), "bt709");
            EXPECT_EQ(video.value("color_transfer", ""), "bt709");
            EXPECT_EQ(video.value("color_range", ""), "tv");
        }

        const std::string frames = framesOf(out);
        ASSERT_EQ(frames.size(), std::size_t(kFrames) * kWidth * kHeight * 4);
        for (int f = 0; f < kFrames; ++f) {
            EXPECT_LE(alphaAt(frames, f, 20, 20), c.alphaSlack) << "background, frame " << f;
            EXPECT_GE(alphaAt(frames, f, 340, 200), 255 - c.alphaSlack) << "subject, frame " << f;
        }
        if (c.lossless) {
            for (int f = 0; f < kFrames; ++f) {
                char name[32];
                std::snprintf(name, sizeof name, "frame.%04d.png", f);
                const std::string image = framesOf(path(name));
                EXPECT_TRUE(frames.compare(std::size_t(f) * image.size(), image.size(), image) == 0)
                    << "frame " << f << " differs from dozkey's own image of it";
            }
        }
    }
}

// ProRes and PNG frames are encoded on threads of their own, finishing in
// any order: the clip holds them in frame order, the same bytes at every
// thread count.
TEST_F(DozkeyClip, SameClipAtEveryThreadCount) {
    const fs::path in = greenScreenMp4();
    for (const std::string codec : {"prores", "png"}) {
        SCOPED_TRACE(codec);
        std::string first;
        for (const std::string threads : {"1", "2", "5"}) {
            const fs::path out = path(codec + threads + ".mov");
            const ToolResult r = key(in, out, {"--codec", codec, "--threads", threads});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            if (first.empty()) {
                first = bytesOf(out);
            } else {
                EXPECT_TRUE(bytesOf(out) == first) << "at " << threads << " threads";
            }
        }
    }
}

// Video above 8 bits renders at 16: a 10-bit ProRes clip keyed into 16-bit
// FFV1 holds, sample for sample, the 16-bit PNGs dozkey writes of it.
TEST_F(DozkeyClip, TenBitClipRendersAtSixteenBits) {
    const fs::path in = path("deep.mov");
    ASSERT_EQ(
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=24", "-frames:v", "3", "-c:v", "prores_ks",
                "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-colorspace", "bt709", in.string()})
            .exitCode,
        0);
    ASSERT_EQ(render({in.string(), "-o", path("deep.mkv").string(), "--param", "Color 1=#00B140"}).exitCode,
              0);
    ASSERT_EQ(
        render({in.string(), "-o", path("deep.####.png").string(), "--param", "Color 1=#00B140"}).exitCode,
        0);
    EXPECT_EQ(streamOf(probe(path("deep.mkv")), "video").value("pix_fmt", ""), "gbrap16le");
    const Image first = readImage(path("deep.0000.png"));
    EXPECT_EQ(first.spec.format, OIIO::TypeDesc::UINT16);
    const std::string frames = framesOf(path("deep.mkv"), "rgba64le");
    ASSERT_EQ(frames.size(), std::size_t(3) * 96 * 64 * 8);
    for (int f = 0; f < 3; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "deep.%04d.png", f);
        const std::string image = framesOf(path(name), "rgba64le");
        EXPECT_TRUE(frames.compare(std::size_t(f) * image.size(), image.size(), image) == 0) << "frame " << f;
    }
}

// Frames whose chroma is interleaved with itself (NV12, NV21) or packed
// with luma (UYVY, YUYV, as uncompressed QuickTime holds them) become the
// same pictures, byte for byte, as the same samples in planes: their chroma
// is interpolated alike, at the same siting.
TEST_F(DozkeyClip, InterleavedAndPackedChromaReadAsPlanes) {
    struct Case {
        const char* planar;
        const char* other;
    };
    const std::vector<Case> cases = {
        {"yuv420p", "nv12"}, {"yuv420p", "nv21"}, {"yuv422p", "uyvy422"}, {"yuv422p", "yuyv422"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        const std::string planar = c.planar, other = c.other;
        const fs::path a = path(planar + ".nut"), b = path(other + ".nut");
        // Colour edges every few pixels, where chroma placed wrong shows.
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "2", "-vf",
                          "format=" + planar, "-c:v", "rawvideo", a.string()})
                      .exitCode,
                  0);
        ASSERT_EQ(
            ffmpeg({"-i", a.string(), "-vf", "format=" + other, "-c:v", "rawvideo", b.string()}).exitCode, 0);
        ASSERT_EQ(streamOf(probe(b), "video").value("pix_fmt", ""), other);
        for (const fs::path& in : {a, b}) {
            const ToolResult r = render({in.string(), "-o", path(in.stem().string() + ".####.png").string(),
                                         "--param", "Number of Colors=0"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        for (const char* frame : {".0000.png", ".0001.png"}) {
            EXPECT_TRUE(bytesOf(path(planar + frame)) == bytesOf(path(other + frame))) << frame;
        }
    }
}

// A flat #00B140 clip keyed with #00B140 is keyed out everywhere, whichever
// matrix and range it was encoded and tagged with; read with the other
// matrix, it is not, which shows that the matrix is what is tested.
TEST_F(DozkeyClip, FlatKeyColorKeyedInEveryMatrixAndRange) {
    struct Encoding {
        const char* matrix;  // ffmpeg's scale filter
        const char* tag;     // -colorspace
        const char* range;
        const char* other;  // --input-matrix that misreads it
    };
    for (const Encoding e :
         {Encoding{"bt601", "smpte170m", "tv", "bt709"}, Encoding{"bt601", "smpte170m", "pc", "bt709"},
          Encoding{"bt709", "bt709", "tv", "bt601"}, Encoding{"bt709", "bt709", "pc", "bt601"}}) {
        const std::string name = std::string("flat_") + e.matrix + "_" + e.range;
        SCOPED_TRACE(name);
        const fs::path in = path(name + ".mp4");
        ASSERT_EQ(ffmpeg({"-f",
                          "lavfi",
                          "-i",
                          "color=c=0x00B140:size=64x48:rate=25",
                          "-frames:v",
                          "2",
                          "-vf",
                          std::string("scale=out_color_matrix=") + e.matrix + ":out_range=" + e.range +
                              ",format=yuv420p",
                          "-sws_flags",
                          "accurate_rnd+full_chroma_int+bitexact",
                          "-c:v",
                          "libx264",
                          "-qp",
                          "0",
                          "-colorspace",
                          e.tag,
                          "-color_primaries",
                          e.tag,
                          "-color_trc",
                          e.tag,
                          "-color_range",
                          e.range,
                          in.string()})
                      .exitCode,
                  0);
        const std::vector<std::string> keyArgs = {"--param", "Color 1=#00B140", "--param", "Threshold=0.02"};
        std::vector<std::string> args = {in.string(), "-o", path(name + ".mkv").string()};
        args.insert(args.end(), keyArgs.begin(), keyArgs.end());
        ASSERT_EQ(render(args).exitCode, 0);
        const std::string frames = framesOf(path(name + ".mkv"));
        ASSERT_EQ(frames.size(), std::size_t(2) * 64 * 48 * 4);
        int opaque = 0;
        for (std::size_t i = 3; i < frames.size(); i += 4) opaque += frames[i] != 0;
        EXPECT_EQ(opaque, 0);

        args = {in.string(), "-o", path(name + "_misread.mkv").string(), "--input-matrix", e.other};
        args.insert(args.end(), keyArgs.begin(), keyArgs.end());
        ASSERT_EQ(render(args).exitCode, 0);
        const std::string misread = framesOf(path(name + "_misread.mkv"));
        EXPECT_NE(misread[3], 0) << "read with the wrong matrix, the green should not match";
    }
}

// --input-range alone: a full-range clip tagged as limited is misread as
// limited (the key colour is not met) until --input-range full says what
// it is, the matrix still read from its tags. And an MXF input is read.
TEST_F(DozkeyClip, InputRangeAloneAndMxf) {
    const fs::path mislabelled = path("full_tagged_tv.mkv");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=0x00B140:size=64x48:rate=25", "-frames:v", "2", "-vf",
                      "scale=out_color_matrix=bt709:out_range=pc,format=yuv444p", "-sws_flags",
                      "accurate_rnd+full_chroma_int+bitexact", "-c:v", "ffv1", "-colorspace", "bt709",
                      "-color_range", "tv", mislabelled.string()})
                  .exitCode,
              0);
    const std::vector<std::string> keyArgs = {"--param", "Color 1=#00B140", "--param", "Threshold=0.02"};
    const auto opaqueSamples = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {mislabelled.string(), "-o", path(out).string()};
        args.insert(args.end(), keyArgs.begin(), keyArgs.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string frames = framesOf(path(out));
        EXPECT_EQ(frames.size(), std::size_t(2) * 64 * 48 * 4);
        int opaque = 0;
        for (std::size_t i = 3; i < frames.size(); i += 4) opaque += frames[i] != 0;
        return opaque;
    };
    EXPECT_EQ(opaqueSamples("as_tagged.mkv", {}), 2 * 64 * 48);
    EXPECT_EQ(opaqueSamples("full.mkv", {"--input-range", "full"}), 0);

    // MPEG-2 4:2:2 in MXF, as cameras and broadcast servers write it.
    const fs::path mxf = path("flat.mxf");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=0x00B140:size=64x48:rate=25", "-frames:v", "3", "-vf",
                      "scale=out_color_matrix=bt709:out_range=tv,format=yuv422p", "-c:v", "mpeg2video",
                      "-q:v", "2", "-colorspace", "bt709", "-color_range", "tv", mxf.string()})
                  .exitCode,
              0);
    std::vector<std::string> args = {mxf.string(), "-o", path("mxf.mkv").string()};
    args.insert(args.end(), keyArgs.begin(), keyArgs.end());
    const ToolResult r = render(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json video = streamOf(probe(path("mxf.mkv")), "video");
    EXPECT_EQ(video.value("nb_read_packets", ""), "3");
    EXPECT_EQ(video.value("r_frame_rate", ""), "25/1");
    const std::string frames = framesOf(path("mxf.mkv"));
    ASSERT_EQ(frames.size(), std::size_t(3) * 64 * 48 * 4);
    EXPECT_EQ(alphaAt(frames, 2, 32, 24, 64, 48), 0);
}

// The mean absolute difference of two runs of samples, 8-bit or 16-bit
// little-endian, in 8-bit levels.
double meanDifference(const std::string& a, const std::string& b, bool deep) {
    EXPECT_EQ(a.size(), b.size());
    const std::size_t n = std::min(a.size(), b.size()) / (deep ? 2 : 1);
    const auto at = [&](const std::string& s, std::size_t i) {
        const auto byte = [&](std::size_t k) { return double(static_cast<unsigned char>(s[k])); };
        return deep ? (byte(2 * i) + 256 * byte(2 * i + 1)) / 257 : byte(i);
    };
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::abs(at(a, i) - at(b, i));
    return n == 0 ? 0 : sum / double(n);
}

// ProRes holds dozkey's own frames in the matrix its tags name: ffmpeg,
// converting by the tags, reads back dozkey's images within ProRes's loss
// (a fraction of a level on average); read with the other matrix, they are
// levels off. 8-bit and 16-bit frames, BT.709 and BT.601.
TEST_F(DozkeyClip, ProResHoldsTheFramesInTheMatrixItsTagsName) {
    struct Case {
        const char* tag;     // -colorspace
        const char* matrix;  // of ffmpeg's scale filter
        const char* other;   // the matrix that misreads it
        const char* pixels;  // of the input
    };
    for (const Case c :
         {Case{"bt709", "bt709", "bt601", "yuv444p"}, Case{"smpte170m", "bt601", "bt709", "yuv444p"},
          Case{"bt709", "bt709", "bt601", "yuv444p10le"}}) {
        const std::string name = std::string(c.tag) + "_" + c.pixels;
        SCOPED_TRACE(name);
        const bool deep = std::string(c.pixels) == "yuv444p10le";
        const fs::path in = path(name + ".mkv");
        ASSERT_EQ(
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-frames:v", "2", "-vf",
                    std::string("scale=out_color_matrix=") + c.matrix + ":out_range=tv,format=" + c.pixels,
                    "-c:v", "ffv1", "-colorspace", c.tag, "-color_primaries", c.tag, "-color_trc", c.tag,
                    "-color_range", "tv", in.string()})
                .exitCode,
            0);
        for (const std::string& out : {name + ".mov", name + ".####.png"})
            ASSERT_EQ(render({in.string(), "-o", path(out).string(), "--param", "Color 1=#00B140"}).exitCode,
                      0);
        const std::string pixels = deep ? "rgba64le" : "rgba";
        const std::string images = framesOf(path(name + ".%04d.png"), pixels);
        ASSERT_EQ(images.size(), std::size_t(2) * 160 * 96 * 4 * (deep ? 2 : 1));
        EXPECT_LT(meanDifference(framesOf(path(name + ".mov"), pixels), images, deep), 1.0);
        const ToolResult misread =
            ffmpeg({"-i", path(name + ".mov").string(), "-vf",
                    std::string("scale=in_color_matrix=") + c.other + ",format=" + pixels, "-f", "rawvideo",
                    "-pix_fmt", pixels, "-"});
        ASSERT_EQ(misread.exitCode, 0) << misread.err;
        EXPECT_GT(meanDifference(misread.out, images, deep), 2.5);
    }
}

// Inputs of other kinds: untagged HD is taken as BT.709 with a note, VP9
// with alpha keeps its alpha, BT.2020 HDR is refused unless a matrix is
// given.
TEST_F(DozkeyClip, UntaggedHdVp9AlphaAndHdr) {
    const fs::path untagged = path("untagged.mkv");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=0x00B140:size=1280x720:rate=25", "-frames:v", "1", "-vf",
                      "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-sws_flags",
                      "accurate_rnd+full_chroma_int+bitexact", "-c:v", "ffv1", untagged.string()})
                  .exitCode,
              0);
    ToolResult r = render({untagged.string(), "-o", path("u.mkv").string(), "--param", "Color 1=#00B140",
                           "--param", "Threshold=0.02"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("does not say its colour matrix; taken as BT.709 (720 lines"), std::string::npos)
        << r.err;
    const std::string u = framesOf(path("u.mkv"));
    EXPECT_EQ(u[3], 0);

    // Alpha 0 on the left half, full on the right, of an orange that is
    // not keyed: the left half stays transparent, the right opaque.
    const fs::path alpha = path("alpha.webm");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=0xC08040:size=64x48:rate=25", "-frames:v", "2", "-vf",
                      "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,32),0,255)'", "-c:v",
                      "libvpx-vp9", "-pix_fmt", "yuva420p", alpha.string()})
                  .exitCode,
              0);
    r = render({alpha.string(), "-o", path("alpha.mkv").string(), "--param", "Color 1=#00B140"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string a = framesOf(path("alpha.mkv"));
    EXPECT_EQ(alphaAt(a, 1, 5, 20, 64, 48), 0);
    EXPECT_EQ(alphaAt(a, 1, 60, 20, 64, 48), 255);

    const fs::path hdr = path("hdr.mkv");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=0x00B140:size=64x48:rate=25", "-frames:v", "1", "-c:v",
                      "ffv1", "-pix_fmt", "yuv420p10le", "-colorspace", "bt2020nc", "-color_primaries",
                      "bt2020", "-color_trc", "smpte2084", hdr.string()})
                  .exitCode,
              0);
    r = render({hdr.string(), "-o", path("hdr_keyed.mov").string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("BT.2020 HDR (PQ)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--input-matrix"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("hdr_keyed.mov")));
    EXPECT_EQ(
        render({hdr.string(), "-o", path("hdr_keyed.mov").string(), "--input-matrix", "bt709"}).exitCode, 0);
}

// A variable frame rate is kept, frame by frame, and warned about.
TEST_F(DozkeyClip, VariableFrameRateKeptAndWarned) {
    const fs::path in = path("vfr.mkv");
    ASSERT_EQ(
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-vf", "setpts='(N+N*N/20)/(25*TB)'",
                "-fps_mode", "vfr", "-frames:v", "10", "-c:v", "libx264", in.string()})
            .exitCode,
        0);
    const ToolResult r = render({in.string(), "-o", path("vfr.mov").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("has a variable frame rate"), std::string::npos) << r.err;
    // The frames' times, in seconds, as ffprobe reads them from both files.
    const auto times = [](const fs::path& clip) {
        const ToolResult probed =
            runTool(onPath("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries",
                                        "frame=pts_time", "-of", "json", clip.string()});
        const nlohmann::json info = nlohmann::json::parse(probed.out);
        std::vector<std::string> t;
        for (const auto& f : info["frames"]) t.push_back(f.value("pts_time", ""));
        return t;
    };
    EXPECT_EQ(times(in).size(), 10u);
    EXPECT_EQ(times(path("vfr.mov")), times(in));
}

// --alpha premultiplied writes each colour multiplied by its alpha: the
// straight output's colour times alpha, within the rounding of one level.
TEST_F(DozkeyClip, PremultipliedOutputIsStraightTimesAlpha) {
    const fs::path in = greenScreenMp4();
    ASSERT_EQ(key(in, path("straight.mov"), {"--codec", "qtrle", "--frames", "0-1"}).exitCode, 0);
    ASSERT_EQ(key(in, path("premultiplied.mov"),
                  {"--codec", "qtrle", "--frames", "0-1", "--alpha", "premultiplied"})
                  .exitCode,
              0);
    const std::string straight = framesOf(path("straight.mov")),
                      premultiplied = framesOf(path("premultiplied.mov"));
    ASSERT_EQ(straight.size(), premultiplied.size());
    int partial = 0;
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        const int a = static_cast<unsigned char>(straight[i + 3]);
        ASSERT_EQ(static_cast<unsigned char>(premultiplied[i + 3]), a);
        partial += a > 0 && a < 255;
        for (std::size_t c = 0; c < 3; ++c) {
            const double expected = static_cast<unsigned char>(straight[i + c]) * a / 255.0;
            ASSERT_NEAR(static_cast<unsigned char>(premultiplied[i + c]), expected, 1.0)
                << "sample " << i + c;
        }
    }
    EXPECT_GT(partial, 100);  // the soft edge is there to be premultiplied
}

// A PNG sequence (keyed frames, as --chunk runs write them) made into a
// clip by a later run: every frame on disk in order at --rate (25 without
// it), alpha kept; keyed with no key colour, the lossless clip holds the
// frames byte for byte (16-bit ones as dozkey's images of them); ProRes is
// tagged with the BT.709 matrix its RGB frames were converted with.
TEST_F(DozkeyClip, PngSequenceMadeIntoAClip) {
    for (const std::string pixels : {"rgba", "rgba64le"}) {
        SCOPED_TRACE(pixels);
        const std::string folder = "frames_" + pixels;
        fs::create_directories(path(folder));
        // Frames 1001-1005, alpha a ramp across.
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "5", "-vf",
                          "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/95',format=" +
                              std::string(pixels == "rgba" ? "rgba" : "rgba64be"),
                          "-start_number", "1001", path(folder + "/f.%04d.png").string()})
                      .exitCode,
                  0);
        const std::string frames = path(folder + "/f.####.png").string();
        const fs::path mkv = path(folder + ".mkv"), mov = path(folder + ".mov");
        ToolResult r =
            render({frames, "-o", mkv.string(), "--rate", "30000/1001", "--param", "Number of Colors=0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = render({frames, "-o", mov.string(), "--param", "Number of Colors=0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Progress names the frames by their files' numbers.
        EXPECT_NE(r.err.find("dozkey: frame 1001 done, 1 of 5"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("dozkey: frame 1005 done, 5 of 5"), std::string::npos) << r.err;

        const nlohmann::json video = streamOf(probe(mkv), "video");
        EXPECT_EQ(video.value("nb_read_packets", ""), "5");
        EXPECT_EQ(video.value("r_frame_rate", ""), "30000/1001");
        EXPECT_EQ(video.value("pix_fmt", ""), pixels == "rgba" ? "bgra" : "gbrap16le");
        // 8-bit frames go through unchanged; 16-bit ones as dozkey's own
        // images of them (the host's 16 bits are 0 to 32768).
        const std::string imagesOut = pixels == "rgba" ? folder + "/f.%04d.png" : folder + "/own.%04d.png";
        if (pixels != "rgba") {
            r = render(
                {frames, "-o", path(folder + "/own.####.png").string(), "--param", "Number of Colors=0"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const ToolResult images = ffmpeg({"-start_number", "1001", "-i", path(imagesOut).string(), "-f",
                                          "rawvideo", "-pix_fmt", pixels, "-"});
        ASSERT_EQ(images.exitCode, 0) << images.err;
        ASSERT_EQ(images.out.size(), std::size_t(5) * 96 * 64 * 4 * (pixels == "rgba" ? 1 : 2));
        EXPECT_TRUE(framesOf(mkv, pixels) == images.out);

        const nlohmann::json prores = streamOf(probe(mov), "video");
        EXPECT_EQ(prores.value("nb_read_packets", ""), "5");
        EXPECT_EQ(prores.value("r_frame_rate", ""), "25/1");
        EXPECT_NE(prores.value("pix_fmt", "").find('a'), std::string::npos) << prores.dump();
        EXPECT_EQ(prores.value("color_space", ""), "bt709");
        EXPECT_EQ(prores.value("color_range", ""), "tv");
        const std::string keyed = framesOf(mov);
        ASSERT_EQ(keyed.size(), std::size_t(5) * 96 * 64 * 4);
        EXPECT_EQ(alphaAt(keyed, 4, 0, 10, 96, 64), 0);
        EXPECT_EQ(alphaAt(keyed, 4, 95, 10, 96, 64), 255);
    }
}

// Frames from a clip with --skip-existing: those whose outputs exist are
// neither keyed nor written again, the others are as one whole run writes
// them; with every frame there, nothing is rendered. Into a clip it is refused.
TEST_F(DozkeyClip, SkipExistingFramesFromAClipKeysOnlyTheMissing) {
    const fs::path in = path("in.mov");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "6", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", in.string()})
                  .exitCode,
              0);
    const auto frame = [&](int f) { return path("f/k.000" + std::to_string(f) + ".png"); };
    const std::vector<std::string> frames = {in.string(), "-o", path("f/k.####.png").string(), "--param",
                                             "Color 1=#FFFFFF"};
    ToolResult r = render(frames);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> whole;
    for (int f = 0; f < 6; ++f) whole.push_back(bytesOf(frame(f)));
    // Frames 1 and 4 gone; frame 2 stands for a frame another task wrote.
    fs::remove(frame(1));
    fs::remove(frame(4));
    std::ofstream(frame(2), std::ios::binary) << "written by another task";
    std::vector<std::string> again = frames;
    again.push_back("--skip-existing");
    r = render(again);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("2 frames rendered"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 4 skipped, their outputs exist (--skip-existing)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("frame 2 done"), std::string::npos) << r.err;
    for (const int f : {0, 1, 3, 4, 5}) EXPECT_EQ(bytesOf(frame(f)), whole[std::size_t(f)]) << f;
    EXPECT_EQ(bytesOf(frame(2)), "written by another task");

    r = render(again);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("nothing to render: the outputs of all 6 frames exist (--skip-existing)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(bytesOf(frame(2)), "written by another task");

    r = render({in.string(), "-o", path("k.mov").string(), "--skip-existing"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("--skip-existing takes image-sequence outputs"), std::string::npos) << r.err;
}

// Commands refused or failing, and what they leave: nothing.
TEST_F(DozkeyClip, RefusalsAndFailuresLeaveNoOutput) {
    const fs::path in = path("in.mov");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "50", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", in.string()})
                  .exitCode,
              0);
    // The same clip cut short, its index (at the front) still naming every frame.
    const std::string whole = bytesOf(in);
    {
        std::ofstream cut(path("cut.mov"), std::ios::binary);
        cut.write(whole.data(), std::streamsize(whole.size() * 6 / 10));
    }
    std::ofstream(path("a_file")) << "x";
    // A PNG sequence with frame 1 missing.
    ASSERT_EQ(
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", path("gap.0000.png").string()})
            .exitCode,
        0);
    fs::copy_file(path("gap.0000.png"), path("gap.0002.png"));
    // A raw clip whose header claims frames wider than dozkey keys.
    std::ofstream(path("huge.y4m"), std::ios::binary) << "YUV4MPEG2 W70000 H16 F25:1 C420jpeg\nFRAME\n"
                                                      << std::string(4096, '\x80');

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
        const char* output;  // must not exist afterwards
    };
    const std::vector<Case> cases = {
        {{"in.mov", "-o", "in.mov"}, 2, "is the input", ""},
        {{"in.mov", "-o", "out.mp4"}, 2, "write .mov (ProRes 4444", "out.mp4"},
        {{"in.mov", "-o", "out.mov", "--codec", "hevc"}, 2, "holds no alpha", "out.mov"},
        {{"in.mov", "-o", "out.webm", "--codec", "prores"}, 2, "WebM holds VP9 with alpha", "out.webm"},
        {{"in.mov", "-o", "out.mov", "--chunk", "1/2"}, 2, "--chunk writes image sequences", "out.mov"},
        {{"in.mov", "-o", "out.png"}, 2, "image sequence with a frame number", "out.png"},
        {{"in.mov", "-o", "out.mov", "--frames", "40-60"}, 2, "has 50 frames, 0 to 49", "out.mov"},
        {{"cut.mov", "-o", "out.mov"}, 3, "at frame ", "out.mov"},
        {{"huge.y4m", "-o", "out.mov"}, 3, "says 70000 x 16 pixels", "out.mov"},
        {{"in.mov", "-o", "a_file/out.mov"}, 5, "cannot write", ""},
        {{"in.mov", "-o", "out.mov", "--rate", "25"}, 2, "a clip keeps its own", "out.mov"},
        {{"gap.####.png", "-o", "out.mov"}, 3, "frame 1 ('", "out.mov"},
        {{"gap.####.png", "-o", "out.mov", "--frames", "0-0"}, 2, "without --frames", "out.mov"},
        {{"gap.####.png", "-o", "out.mov", "--rate", "fast"}, 2, "--rate takes frames a second", "out.mov"},
        {{"gap.####.png", "-o", "out.####.png", "--rate", "25"}, 2, "--rate takes an image-sequence", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a.find('.') != std::string::npos || a == "a_file/out.mov" ? path(a).string() : a);
        SCOPED_TRACE(c.args[2]);
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (*c.output != 0) {
            EXPECT_FALSE(fs::exists(path(c.output)));
        }
    }
    // Nothing but the inputs is left, no temporary either.
    EXPECT_EQ(files(), (std::vector<std::string>{"a_file", "cut.mov", "gap.0000.png", "gap.0002.png",
                                                 "huge.y4m", "in.mov"}));
}

}  // namespace
