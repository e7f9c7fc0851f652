// `dozkey render` of clips and files as cameras, editors and DVD or
// broadcast chains make them, each made here by the ffmpeg program, small
// and of few frames: every container and raw stream the FFmpeg libraries
// read is a clip, whatever its name; frames without a timestamp; audio an
// output container cannot hold as it is; pixel aspect, rotation and field
// order; a header that claims more frames than the file holds; and
// premultiplied pictures whose alpha hides their colour. What dozkey writes
// is read back by ffprobe and ffmpeg, an independent decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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
using doztest::probe;
using doztest::readImage;
using doztest::streamOf;
using doztest::ToolResult;
using doztest::writeImage;

// Keys nothing: the lossless outputs hold the frames as dozkey read them.
const std::vector<std::string> kKeepAll = {"--param", "Number of Colors=0"};

// The ffmpeg generator of `seconds` of a test picture `size` at `rate`,
// then `filters` ("boxblur=4:1": its colour edges softened).
std::vector<std::string> testPicture(const std::string& size, int rate, double seconds,
                                     const std::string& filters = "") {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(seconds) + (filters.empty() ? "" : "," + filters)};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The presentation times (seconds) of the video packets of `clip`.
std::vector<double> videoTimes(const fs::path& clip) {
    const ToolResult r = doztest::runTool(doztest::onPath("ffprobe"),
                                          {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "packet=pts_time", "-of", "csv=p=0", clip.string()});
    std::vector<double> times;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(line == "N/A" ? NAN : std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

double meanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / double(a.size());
}

class DozkeyAsShot : public DozkeyRender {};

// Containers and raw streams that the extension of a path does not make a
// clip: read for what the FFmpeg libraries find in them, whatever their
// names, and every frame written (FFV1, lossless) as the ffmpeg program
// decodes it, within what a different conversion to RGB (its chroma
// interpolated otherwise) makes of a picture of soft colour edges.
TEST_F(DozkeyAsShot, EveryContainerAndRawStreamIsAClip) {
    struct Case {
        const char* name;
        std::vector<std::string> make;  // ffmpeg's output options
        const char* size;
        int frames;
    };
    const std::vector<Case> cases = {
        {"tape.dv", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, "720x576", 3},
        {"disc.vob", {"-c:v", "mpeg2video", "-f", "vob"}, "64x48", 3},
        {"phone.3gp", {"-c:v", "h263"}, "176x144", 3},
        {"raw.h264", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "64x48", 3},
        {"raw.hevc",
         {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"},
         "64x48",
         3},
        {"raw.m2v", {"-c:v", "mpeg2video"}, "64x48", 3},
        {"web.ivf", {"-c:v", "libvpx"}, "64x48", 3},
        {"cam.mjpeg", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}, "64x48", 3},
        // A clip whatever it is called.
        {"clip.dat", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "matroska"}, "64x48", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = path(c.name), out = path(std::string(c.name) + ".mkv");
        const ToolResult made = ffmpeg(joined(joined(testPicture(c.size, 25, c.frames / 25.0, "boxblur=4:1"),
                                                     {"-frames:v", std::to_string(c.frames)}),
                                              joined(c.make, {in.string()})));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const ToolResult r = render(joined({in.string(), "-o", out.string(), "-q"}, kKeepAll));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json video = streamOf(probe(out), "video");
        EXPECT_EQ(video.value("codec_name", ""), "ffv1");
        EXPECT_EQ(video.value("nb_read_packets", ""), std::to_string(c.frames));
        // ffmpeg's conversion as dozkey's: chroma interpolated, BT.601.
        const ToolResult source =
            ffmpeg({"-i", in.string(), "-map", "0:v", "-fps_mode", "passthrough", "-vf",
                    "scale=in_color_matrix=bt601:flags=accurate_rnd+full_chroma_int+bitexact", "-f",
                    "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(source.exitCode, 0) << source.err;
        EXPECT_LT(meanDifference(framesOf(out), source.out), 2.5);
    }
}

// What is neither a clip nor an image, given a clip output, is named as
// the input that cannot be read, never blamed on the output's name.
TEST_F(DozkeyAsShot, NeitherClipNorImageNamesTheInput) {
    std::ofstream(path("notes.txt")) << "a shot list, not a clip\n";
    {
        std::ofstream junk(path("junk.bin"), std::ios::binary);
        for (int i = 0; i < 4096; ++i) junk.put(char((i * 7919 + 13) % 251));
    }
    writeImage(path("still.png"), OIIO::ImageSpec(4, 4, 3), OIIO::TypeDesc::UINT8,
               std::vector<double>(48, 9));
    struct Case {
        const char* input;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"notes.txt", 3, "notes.txt': it is neither a clip the FFmpeg libraries read nor an image"},
        {"junk.bin", 3, "junk.bin': it is neither a clip the FFmpeg libraries read nor an image"},
        {"missing.vob", 3, "cannot read '"},
        {"missing.bin", 3, "missing.bin': no such file"},
        {"still.png", 2,
         "still.png' is one image; a clip (.mov, .mkv, .webm) is made from a clip or an image "
         "sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const ToolResult r = render({path(c.input).string(), "-o", path("k.mov").string()});
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("the output must"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("k.mov")));
    }
}

// An MPEG-2 program stream whose last frame carries no timestamp (as short
// ones do): the frame is placed one frame after the one before, in every
// output container, and the rate stays the clip's.
TEST_F(DozkeyAsShot, FrameWithoutTimestampPlacedOneFrameLater) {
    for (const char* bFrames : {"0", "2"}) {
        SCOPED_TRACE(std::string("B-frames ") + bFrames);
        const fs::path in = path("short.mpg");
        ASSERT_EQ(ffmpeg(joined(testPicture("64x48", 25, 0.2),
                                {"-c:v", "mpeg2video", "-bf", bFrames, "-f", "vob", in.string()}))
                      .exitCode,
                  0);
        // The clip is as described: its last frame has no time of its own.
        const ToolResult frames = doztest::runTool(
            doztest::onPath("ffprobe"),
            {"-v", "error", "-show_entries", "frame=best_effort_timestamp", "-of", "csv=p=0", in.string()});
        ASSERT_NE(frames.out.find("N/A"), std::string::npos) << frames.out;
        for (const char* container : {"mov", "mkv", "webm"}) {
            SCOPED_TRACE(container);
            const fs::path out = path(std::string("keyed.") + container);
            const ToolResult r = render(joined({in.string(), "-o", out.string(), "-q"}, kKeepAll));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const std::vector<double> times = videoTimes(out);
            ASSERT_EQ(times.size(), 5u);
            for (std::size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(times[i] - times[0], 0.04 * double(i), 1e-3);
            EXPECT_EQ(streamOf(probe(out), "video").value("avg_frame_rate", ""), "25/1");
        }
    }
}

// Puts the time of the third audio packet (PES) of the MPEG-TS `ts` into
// its seventh: a damaged stream whose audio goes back in time.
void sendAudioBack(const fs::path& ts) {
    std::string b = bytesOf(ts);
    std::vector<std::size_t> pes;
    for (std::size_t i = 0; i + 188 <= b.size(); i += 188) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[i + k]); };
        const int adaptation = (at(3) >> 4) & 3;
        if ((at(1) & 0x40) == 0 || adaptation == 2) continue;
        const std::size_t payload = adaptation == 3 ? 5 + at(4) : 4;
        if (b.compare(i + payload, 4, std::string("\0\0\1\xC0", 4)) == 0) pes.push_back(i + payload);
    }
    ASSERT_GE(pes.size(), 8u);
    b.replace(pes[6] + 9, 5, b.substr(pes[2] + 9, 5));
    std::ofstream(ts, std::ios::binary | std::ios::trunc) << b;
}

// The md5 of `clip`'s audio decoded (16-bit PCM), or its packets as stored.
std::string audioMd5(const fs::path& clip, bool decoded) {
    std::vector<std::string> args = {"-i", clip.string(), "-map", "0:a"};
    if (!decoded) args.insert(args.end(), {"-c", "copy"});
    return ffmpeg(joined(args, {"-f", "md5", "-"})).out;
}

// Audio the output container cannot hold as it is: converted to one it
// holds (lossless PCM in MOV), with a note; audio it holds copied; a damaged
// stream's packets out of time passed over. Never a failed render.
TEST_F(DozkeyAsShot, AudioTheContainerCannotHoldIsConverted) {
    struct Case {
        const char* input;
        const char* videoCodec;
        const char* audioCodec;
        const char* output;
        const char* written;  // ffprobe's name of the audio written
        enum { Converted, Copied, Same, Damaged } kept;
        const char* note;
    };
    const std::vector<Case> cases = {
        {"flac.mkv", "libx264", "flac", "k.mov", "pcm_s16le", Case::Same,
         "MOV holds no flac audio: audio stream 1 (flac) is converted to pcm_s16le"},
        {"opus.mkv", "libx264", "libopus", "k.mov", "pcm_s24le", Case::Converted,
         "MOV holds no opus audio: audio stream 1 (opus) is converted to pcm_s24le"},
        {"flac.mkv", "libx264", "flac", "k.webm", "opus", Case::Converted,
         "WebM holds no flac audio: audio stream 1 (flac) is converted to opus"},
        {"vorbis.webm", "libvpx", "libvorbis", "k.mkv", "vorbis", Case::Copied, ""},
        {"opus.mkv", "libx264", "libopus", "k.mkv", "opus", Case::Copied, ""},
        {"back.ts", "mpeg2video", "mp2", "k.mov", "mp2", Case::Damaged,
         "audio packets without a time or out of order (a damaged stream) passed over"},
        {"back.ts", "mpeg2video", "mp2", "k.mkv", "mp2", Case::Damaged,
         "audio packets without a time or out of order (a damaged stream) passed over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " into " + c.output);
        const fs::path in = path(c.input), out = path(c.output);
        const ToolResult made =
            ffmpeg(joined(testPicture("64x48", 25, 0.4),
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4", "-c:v",
                           c.videoCodec, "-c:a", c.audioCodec, in.string()}));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        if (c.kept == Case::Damaged) sendAudioBack(in);
        const ToolResult r = render(joined({in.string(), "-o", out.string()}, kKeepAll));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (*c.note != 0) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
        const nlohmann::json info = probe(out);
        const nlohmann::json audio = streamOf(info, "audio");
        EXPECT_EQ(audio.value("codec_name", ""), c.written);
        EXPECT_EQ(streamOf(info, "video").value("nb_read_packets", ""), "10");
        if (c.kept == Case::Copied) {
            EXPECT_EQ(audioMd5(out, false), audioMd5(in, false));
        } else if (c.kept == Case::Same) {
            EXPECT_EQ(audioMd5(out, true), audioMd5(in, true));
        } else {
            // As long as the source's, within an Opus frame (20 ms).
            const double seconds = std::atof(audio.value("duration", "0").c_str());
            const ToolResult decoded =
                ffmpeg({"-i", out.string(), "-map", "0:a", "-f", "s16le", "-ac", "1", "-ar", "48000", "-"});
            EXPECT_NEAR(double(decoded.out.size()) / 2 / 48000, 0.4, c.kept == Case::Damaged ? 0.1 : 0.03)
                << "duration " << seconds;
        }
        fs::remove(in);
        fs::remove(out);
    }
    // Left out where the user asks.
    const fs::path in = path("flac.mkv");
    ASSERT_EQ(ffmpeg(joined(testPicture("64x48", 25, 0.4), {"-f", "lavfi", "-i", "sine=duration=0.4", "-c:v",
                                                            "libx264", "-c:a", "flac", in.string()}))
                  .exitCode,
              0);
    const ToolResult r =
        render(joined({in.string(), "-o", path("k.mov").string(), "--audio", "drop"}, kKeepAll));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("the audio is left out (--audio drop)"), std::string::npos) << r.err;
    EXPECT_TRUE(streamOf(probe(path("k.mov")), "audio").is_null());
}

// The pixel aspect (an MPEG-2 PAL clip's 16:15, which its program stream
// says only in the video), a phone's rotation and the field order of
// interlaced video come along; what a container cannot hold, and keying
// across fields, are noted.
TEST_F(DozkeyAsShot, AspectRotationAndFieldOrderKept) {
    ASSERT_EQ(ffmpeg(joined(testPicture("720x576", 25, 0.12), {"-vf", "setsar=16/15", "-c:v", "mpeg2video",
                                                               "-f", "vob", path("pal.mpg").string()}))
                  .exitCode,
              0);
    ASSERT_EQ(ffmpeg(joined(testPicture("64x48", 30, 0.1), {"-c:v", "libx264", path("flat.mp4").string()}))
                  .exitCode,
              0);
    ASSERT_EQ(ffmpeg({"-i", path("flat.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                      path("phone.mp4").string()})
                  .exitCode,
              0);
    ASSERT_EQ(ffmpeg(joined(testPicture("64x48", 25, 0.12),
                            {"-vf", "setfield=tff", "-flags", "+ilme+ildct", "-top", "1", "-c:v",
                             "mpeg2video", "-f", "vob", path("tff.mpg").string()}))
                  .exitCode,
              0);
    struct Case {
        const char* input;
        const char* output;
        const char* aspect;  // ffprobe's sample_aspect_ratio
        int rotation;        // of the display matrix, as ffprobe gives it; 0: none
        const char* fields;  // ffprobe's field_order
        const char* note;
    };
    const std::vector<Case> cases = {
        {"pal.mpg", "pal.mov", "16:15", 0, "progressive", ""},
        {"pal.mpg", "pal.mkv", "16:15", 0, "progressive", ""},
        {"phone.mp4", "phone.mov", "1:1", 90, "progressive", ""},
        {"phone.mp4", "phone.mkv", "1:1", 0, "progressive",
         "phone.mkv' holds no rotation: its frames are as the input stores them"},
        {"tff.mpg", "tff.mov", "1:1", 0, "tt",
         "the input is interlaced (top field first): each frame is keyed whole"},
        {"tff.mpg", "tff.mkv", "1:1", 0, "tt", "the output keeps the field order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolResult r =
            render(joined({path(c.input).string(), "-o", path(c.output).string()}, kKeepAll));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (*c.note != 0) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
        const nlohmann::json video = streamOf(probe(path(c.output)), "video");
        EXPECT_EQ(video.value("sample_aspect_ratio", ""), c.aspect) << video.dump();
        EXPECT_EQ(video.value("field_order", ""), c.fields) << video.dump();
        int rotation = 0;
        for (const auto& side : video.value("side_data_list", nlohmann::json::array()))
            if (side.contains("rotation")) rotation = side["rotation"].get<int>();
        EXPECT_EQ(std::abs(rotation), c.rotation) << video.dump();
    }
}

// An interlaced clip whose top field is all key colour and whose bottom
// field is all subject: keyed whole, an edge blur mixes the fields; with
// --fields separate each field is keyed as a picture of its own, exactly.
TEST_F(DozkeyAsShot, InterlacedFieldsKeyedApartOnRequest) {
    constexpr int kW = 64, kH = 32;
    std::vector<double> rows(kW * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double* p = &rows[std::size_t((y * kW + x) * 3)];
            const bool top = y % 2 == 0;
            p[0] = top ? 0 : 200, p[1] = top ? 177 : 40, p[2] = top ? 64 : 40;
        }
    writeImage(path("rows.png"), OIIO::ImageSpec(kW, kH, 3), OIIO::TypeDesc::UINT8, rows);
    const fs::path in = path("interlaced.mkv");
    ASSERT_EQ(ffmpeg({"-loop", "1", "-i", path("rows.png").string(), "-frames:v", "2", "-r", "25", "-vf",
                      "format=yuv444p", "-c:v", "ffv1", "-field_order", "tt", in.string()})
                  .exitCode,
              0);
    const std::vector<std::string> key = {"--param",       "Color 1=0,177,64", "--param",
                                          "Threshold=0.1", "--param",          "Edge Blur/Amount=3"};
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "separate" : "whole");
        const fs::path out = path(apart ? "apart.mkv" : "whole.mkv");
        const ToolResult r = render(
            joined(joined({in.string(), "-o", out.string(), "--fields", apart ? "separate" : "whole"}, key),
                   {"--audio", "drop"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(apart ? "each field is keyed apart" : "each frame is keyed whole"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(streamOf(probe(out), "video").value("field_order", ""), "tt");
        const std::string frames = framesOf(out);
        ASSERT_EQ(frames.size(), std::size_t(2 * kW * kH * 4));
        int topLargest = 0, bottomSmallest = 255;
        for (std::size_t i = 0; i < frames.size() / 4; ++i) {
            const int alpha = static_cast<unsigned char>(frames[i * 4 + 3]);
            if ((i / kW) % 2 == 0)
                topLargest = std::max(topLargest, alpha);
            else
                bottomSmallest = std::min(bottomSmallest, alpha);
        }
        if (apart) {
            EXPECT_EQ(topLargest, 0);
            EXPECT_EQ(bottomSmallest, 255);
        } else {
            EXPECT_GT(topLargest, 0);  // the blur across the fields
            EXPECT_LT(bottomSmallest, 255);
        }
    }
    // --fields separate writes a clip; --fields and --audio take a clip input.
    const ToolResult images =
        render({in.string(), "-o", path("f.####.png").string(), "--fields", "separate"});
    EXPECT_EQ(images.exitCode, 2) << images.err;
    EXPECT_NE(images.err.find("--fields separate keys a clip into a clip"), std::string::npos) << images.err;
    const ToolResult still =
        render({path("rows.png").string(), "-o", path("o.png").string(), "--audio", "drop"});
    EXPECT_EQ(still.exitCode, 2) << still.err;
    EXPECT_NE(still.err.find("--audio takes a clip input"), std::string::npos) << still.err;
}

// An AVI whose headers claim 2^30 frames of a clip of five: its frames are
// counted, not taken from the header, and the clip is keyed whole.
TEST_F(DozkeyAsShot, FrameCountOfAHeaderSizesNothing) {
    const fs::path in = path("claims.avi");
    ASSERT_EQ(ffmpeg(joined(testPicture("64x48", 25, 0.2), {"-c:v", "mjpeg", in.string()})).exitCode, 0);
    std::string b = bytesOf(in);
    const auto claim = [&](const char* chunk, std::size_t at) {
        const std::size_t i = b.find(chunk);
        ASSERT_NE(i, std::string::npos);
        const std::uint32_t frames = 1u << 30;
        for (int k = 0; k < 4; ++k) b[i + at + std::size_t(k)] = char((frames >> (8 * k)) & 0xFF);
    };
    claim("avih", 8 + 16);  // the main header's dwTotalFrames
    claim("strh", 8 + 32);  // the video stream header's dwLength
    std::ofstream(in, std::ios::binary | std::ios::trunc) << b;
    ASSERT_EQ(streamOf(probe(in), "video").value("nb_frames", ""), "1073741824");

    const ToolResult r = render(joined({in.string(), "-o", path("k.mov").string(), "-q"}, kKeepAll));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(streamOf(probe(path("k.mov")), "video").value("nb_read_packets", ""), "5");
    const ToolResult frames =
        render(joined({in.string(), "-o", path("f.####.png").string(), "--frames", "3-4", "-q"}, kKeepAll));
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_TRUE(fs::exists(path("f.0004.png")));
    const ToolResult beyond =
        render(joined({in.string(), "-o", path("g.####.png").string(), "--frames", "4-5", "-q"}, kKeepAll));
    EXPECT_EQ(beyond.exitCode, 2) << beyond.err;
    EXPECT_NE(beyond.err.find("has 5 frames, 0 to 4"), std::string::npos) << beyond.err;
}

// --matte into clips, as mattes are delivered: each frame's alpha as grey,
// FFV1, PNG and Animation exactly the mattes dozkey writes as images, ProRes
// and VP9 as luma within their coding's rounding.
TEST_F(DozkeyAsShot, MatteClipsHoldTheImageSequencesMattes) {
    const fs::path in = path("green.mp4");
    ASSERT_EQ(
        ffmpeg({"-loop", "1", "-i", (doztest::kExamples / "lemur_greenscreen_composite_8bit.png").string(),
                "-vf", "scale=170:110,format=yuv420p", "-frames:v", "3", "-r", "25", "-c:v", "libx264",
                "-crf", "12", in.string()})
            .exitCode,
        0);
    const std::vector<std::string> key = {"--param", "Color 1=0,177,64", "--param", "Color Space=YUV",
                                          "--param", "Threshold=0.25",   "--matte", "-q"};
    const ToolResult images = render(joined({in.string(), "-o", path("m.####.png").string()}, key));
    ASSERT_EQ(images.exitCode, 0) << images.err;
    const ToolResult mattes =
        ffmpeg({"-i", path("m.%04d.png").string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(mattes.out.size(), 3u * 170 * 110);
    struct Case {
        const char* output;
        std::vector<std::string> codec;
        const char* written;  // ffprobe's codec and pixel format
        int slack;            // largest difference from the images' mattes
    };
    const std::vector<Case> cases = {
        {"matte.mkv", {}, "ffv1 gray", 0},
        {"matte_png.mov", {"--codec", "png"}, "png gray", 0},
        {"matte_qtrle.mov", {"--codec", "qtrle"}, "qtrle rgb24", 0},
        {"matte.mov", {}, "prores yuv444p12le", 1},
        {"matte.webm", {}, "vp9 yuv420p", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const fs::path out = path(c.output);
        const ToolResult r = render(joined(joined({in.string(), "-o", out.string()}, c.codec), key));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json video = streamOf(probe(out), "video");
        EXPECT_EQ(video.value("codec_name", "") + " " + video.value("pix_fmt", ""), c.written);
        const ToolResult grey = ffmpeg({"-i", out.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        ASSERT_EQ(grey.out.size(), mattes.out.size()) << grey.err;
        int largest = 0;
        for (std::size_t i = 0; i < grey.out.size(); ++i)
            largest = std::max(largest, std::abs(int(static_cast<unsigned char>(grey.out[i])) -
                                                 int(static_cast<unsigned char>(mattes.out[i]))));
        EXPECT_LE(largest, c.slack);
    }
}

// Premultiplied EXRs whose alpha hides their colour: alpha 0 at every pixel
// of a whole picture (the output is empty: warned), and light at alpha 0
// beside an opaque part (a candle's flame: zeroed, counted); straight in and
// out keeps the colour as stored.
TEST_F(DozkeyAsShot, PremultipliedColourAtAlphaZeroIsSaid) {
    constexpr int kW = 8, kH = 4;
    const auto picture = [&](const std::string& name, bool allHidden) {
        OIIO::ImageSpec spec(kW, kH, 4);
        spec.alpha_channel = 3;
        std::vector<double> s(kW * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double* p = &s[std::size_t((y * kW + x) * 4)];
                const bool opaque = !allHidden && x < kW / 2;
                const bool flame = !allHidden && !opaque && y == 0;  // 4 pixels of light at alpha 0
                p[0] = flame ? 413.0 : opaque || allHidden ? 0.125 * (x + 1) : 0.0;
                p[1] = flame || opaque || allHidden ? 0.5 : 0.0;
                p[2] = flame || opaque || allHidden ? 0.25 : 0.0;
                p[3] = opaque ? 1.0 : 0.0;
            }
        writeImage(path(name), spec, OIIO::TypeDesc::FLOAT, s);
        return s;
    };
    const std::vector<double> hidden = picture("hidden.exr", true);
    const std::vector<double> candle = picture("candle.exr", false);
    const std::vector<std::string> key = {"--param", "Color 1=#00B140"};
    struct Case {
        const char* input;
        std::vector<std::string> alpha;
        const char* said;  // in the log; empty: neither message
        bool colourKept;   // the output's colour is the input's where alpha is 0
        const std::vector<double>* source;
    };
    const std::vector<Case> cases = {
        {"hidden.exr", {}, "warning: '", false, &hidden},
        {"hidden.exr", {"--alpha-in", "straight", "--alpha-out", "straight"}, "", true, &hidden},
        {"candle.exr", {}, "4 pixels of '", false, &candle},
        {"candle.exr", {"--alpha-in", "straight", "--alpha-out", "straight"}, "", true, &candle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.alpha.empty() ? "" : " straight"));
        const fs::path out = path("out.exr");
        const ToolResult r =
            render(joined(joined({path(c.input).string(), "-o", out.string()}, key), c.alpha));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const bool warned = r.err.find(
                                "has alpha 0 at every pixel while its colour holds a picture (values up "
                                "to 1): as premultiplied colour it covers nothing, and the output is "
                                "empty; --alpha-in straight --alpha-out straight keys its colour and "
                                "keeps it") != std::string::npos;
        const bool counted = r.err.find(
                                 "hold light at alpha 0 (colour up to 413), which keying as straight "
                                 "colour makes 0; --alpha-in straight --alpha-out straight keeps "
                                 "them") != std::string::npos;
        EXPECT_EQ(warned, std::string(c.said) == "warning: '") << r.err;
        EXPECT_EQ(counted, std::string(c.said) == "4 pixels of '") << r.err;
        if (*c.said != 0) {
            EXPECT_NE(r.err.find(std::string(c.said) + path(c.input).string() + "'"), std::string::npos)
                << r.err;
        }
        const Image result = readImage(out);
        ASSERT_EQ(result.samples.size(), c.source->size());
        for (std::size_t i = 0; i < result.samples.size(); i += 4) {
            if ((*c.source)[i + 3] != 0) continue;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(result.samples[i + k], c.colourKept ? (*c.source)[i + k] : 0.0)
                    << "sample " << i + k;
        }
    }
}

// PNG frames made into a clip at the rates editors name by their decimals:
// 23.976, 29.97 and 59.94 are NTSC's rationals; other decimals are as they
// say. And two small things of the same runs: -q says nothing of frames
// missing from a sequence, and a resolution that is none is worded for
// people.
TEST_F(DozkeyAsShot, NtscRatesQuietGapsAndResolutionWords) {
    for (const int f : {1, 2, 4})
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24", "-frames:v", "1",
                          path("f." + std::to_string(1000 + f).substr(1) + ".png").string()})
                      .exitCode,
                  0);
    const std::vector<std::pair<const char*, const char*>> rates = {
        {"23.976", "24000/1001"}, {"29.97", "30000/1001"},      {"59.94", "60000/1001"},
        {"25", "25/1"},           {"30000/1001", "30000/1001"}, {"29.976", "3747/125"},
    };
    // Frames 1 and 2 only, without the gap before 4: a clip is made without one.
    fs::copy_file(path("f.001.png"), path("c.001.png"));
    fs::copy_file(path("f.002.png"), path("c.002.png"));
    for (const auto& [rate, rational] : rates) {
        SCOPED_TRACE(rate);
        const ToolResult r = render(joined(
            {path("c.###.png").string(), "-o", path("k.mov").string(), "--rate", rate, "-q"}, kKeepAll));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(streamOf(probe(path("k.mov")), "video").value("r_frame_rate", ""), rational);
    }
    const ToolResult quiet =
        render(joined({path("f.###.png").string(), "-o", path("o.###.png").string(), "-q"}, kKeepAll));
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const ToolResult told =
        render(joined({path("f.###.png").string(), "-o", path("p.###.png").string()}, kKeepAll));
    EXPECT_NE(told.err.find("frame 3 of"), std::string::npos) << told.err;
    const ToolResult eighth =
        render({path("f.001.png").string(), "-o", path("e.png").string(), "--resolution", "eighth"});
    EXPECT_EQ(eighth.exitCode, 2);
    EXPECT_NE(eighth.err.find("--resolution: it takes full, half, third or quarter (or 1, 2, 3 or 4), not "
                              "'eighth'"),
              std::string::npos)
        << eighth.err;
    EXPECT_EQ(eighth.err.find("FAILED"), std::string::npos) << eighth.err;
    const ToolResult half = render(
        joined({path("f.001.png").string(), "-o", path("h.png").string(), "--resolution", "Half"}, kKeepAll));
    ASSERT_EQ(half.exitCode, 0) << half.err;
    EXPECT_EQ(readImage(path("h.png")).spec.width, 16);
}

}  // namespace
