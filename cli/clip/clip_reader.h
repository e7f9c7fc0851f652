// Reading a clip (a video file: MOV, MP4, MXF, MKV, WebM, ...) frame by
// frame with the FFmpeg libraries, each frame converted to RGBA with the
// colour matrix and range the stream declares, set explicitly.
//
// The conversion is told everything: the matrix (BT.601, BT.709, SMPTE
// 240M, FCC) and the range (limited 16-235 or full 0-255) from the stream's
// tags or the user's override, chroma interpolated to full resolution before
// it turns into RGB. Y'CbCr of 8 to 16 bits (nearly every clip) is
// converted by yuvToRgba(), chroma linearly at the positions the stream's
// chroma siting gives; frames whose chroma is interleaved (NV12, P010) or
// packed (UYVY) are first repacked into planes, sample for sample. Other
// pixel formats (RGB, grey, 4:1:1) go through swscale (SWS_FULL_CHR_H_INT,
// bicubic, accurate rounding), whose default alone would take BT.601 for
// every stream, which shifts the colours of HD material. A stream without a matrix tag is
// BT.601 up to 576 lines and BT.709 above (as broadcast practice has it),
// and without a range tag limited (full for the JPEG pixel formats). BT.2020
// and the HDR transfers (PQ, HLG) are refused: keying their code values as
// if they were BT.709 would be wrong, and this tool does no tone mapping;
// --input-matrix takes them as the matrix named.
//
// Frames are counted from 0 in presentation order. VP8 and VP9 streams that
// carry alpha (WebM's alpha_mode) are decoded with libvpx's decoders, which
// keep the alpha; the built-in decoders drop it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_convert.h"

struct AVStream;
struct AVPacket;

namespace dozkey {

// Whether `path` is a clip: of a file, whether the FFmpeg libraries find a
// container or a raw video stream in its first bytes (a DV, VOB, 3GP, raw
// H.264 or HEVC, M2V, IVF, MJPEG file is a clip whatever its name), not a
// picture (which OpenImageIO reads; JPEG pictures one after another are an
// MJPEG clip) nor a text file. Of a path that is no
// file (yet, or a pattern), its extension (any case): .mov .mp4 .m4v .mxf
// .mkv .webm .avi .mts .m2ts .ts .mpg .mpeg .ogv .flv .y4m .nut .gif. Reads
// at most a megabyte; a file that cannot be opened is taken by its name.
bool isClipPath(const std::filesystem::path& path);

enum class InputMatrix { Bt601, Bt709 };
enum class InputRange { Limited, Full };

// How the user overrides the stream's colour tags; nothing: as tagged.
struct ClipColorOverride {
    std::optional<InputMatrix> matrix;
    std::optional<InputRange> range;
};

// The override --input-matrix and --input-range name ("bt601" or "bt709";
// "limited" or "full"; in any case), as the commands that read clips take
// them; an empty text leaves that tag as the stream has it.
ClipColorOverride colorOverrideNamed(std::string_view matrix, std::string_view range);

// The colour tags of a stream, as the FFmpeg libraries number them
// (AVColorPrimaries, AVColorTransferCharacteristic, AVColorSpace,
// AVColorRange); 2 means unspecified for the first three, 0 for the range.
struct ColorTags {
    int primaries = 2, transfer = 2, matrix = 2, range = 0;
};

// One decoded frame, converted: RGBA interleaved, straight colour, 8 or 16
// bits per sample (16 when the source has more than 8 bits per component).
struct ClipFrame {
    int index = 0;         // from 0, in presentation order
    std::int64_t pts = 0;  // in the stream's time base, as decoded (best effort)
    std::int64_t duration = 0;
    SampleType type = SampleType::UInt8;
    std::vector<unsigned char> pixels;  // width * height * 4 samples
    // The packets of other streams (audio) read since the previous frame,
    // to be written beside it; owned, freed with the frame.
    std::vector<std::shared_ptr<AVPacket>> others;
};

class ClipReader {
public:
    // Opens `path` and its video stream. Throws Failure(kExitInput) naming
    // the file when it cannot be read, holds no video, or is BT.2020 or HDR
    // without an override (saying what to give). A `path` with a frame
    // number mark (sequence.h: "keyed.####.png") is a PNG sequence read as
    // a clip: its frames on disk (discoverFrames()), which must have no
    // gap, in order, at `sequenceRate` frames a second ("30000/1001",
    // "29.97"; 23.976, 29.97 and 59.94 are taken as the NTSC rates
    // 24000/1001, 30000/1001 and 60000/1001; empty: kDefaultSequenceRate);
    // Failure(kExitUsage) for another format, a rate that is none or frames
    // spanning more than kMaxFrames.
    ClipReader(const std::filesystem::path& path, const ClipColorOverride& color, int decoderThreads,
               const std::string& sequenceRate = "");
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    int width() const;
    int height() const;
    SampleType type() const;  // of the frames converted
    // The number of frames: from the container's header where its index
    // lists as many (MOV, MP4), else counted by reading every packet once
    // (no decoding); never what a header alone claims.
    int frameCount();
    // The number users know frame 0 by: an image sequence's first file
    // number; 0 for a clip.
    int firstNumber() const;
    AVStream* videoStream() const;
    // Whether the stream says its frames are progressive (whole pictures,
    // not two fields); false when it says they are interlaced or says nothing.
    bool progressive() const;
    // The streams whose packets are handed on with the frames (audio).
    std::vector<AVStream*> otherStreams() const;
    // Seconds the stream starts at (its first timestamp).
    double startSeconds() const;
    std::string timecode() const;  // "HH:MM:SS:FF" or "HH:MM:SS;FF"; empty when the clip has none
    // The tags to write on the output: the stream's, with the matrix and
    // range actually used filled in where the stream said nothing.
    ColorTags colorUsed() const;
    // What the reader assumed (an untagged matrix), for a note; empty when nothing.
    const std::string& note() const;

    // The next frame; false at the end. Frames before `skipBelow` are
    // decoded but not converted (their pixels left empty). The pixels go
    // into frame.pixels as it comes, which, of the frame's size already
    // (a buffer used again), is neither made nor cleared anew. Throws
    // Failure(kExitInput) naming the frame when a packet cannot be read or
    // decoded, and at the end when fewer frames came than the container's
    // index declares (a truncated file).
    bool next(ClipFrame& frame, int skipBelow = 0);

    // The packets of other streams read since the last frame returned (at
    // the end: those after the last frame).
    std::vector<std::shared_ptr<AVPacket>> takeOthers();

    // A warning when the frames' durations differed (variable frame rate),
    // after the last frame; empty otherwise.
    std::string variableRateWarning() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// An FFmpeg error code as words, for the message of a failure that is the
// file's, the stream's or the codec's. AVERROR(ENOMEM) while the process is
// short of memory is none of theirs: it is thrown as std::bad_alloc
// (dozkey: out of memory, exit 4), never worded as a damaged input or an
// output that cannot be written. With memory to spare it is a damaged file
// claiming a size beyond what FFmpeg allocates, and worded as the others.
std::string ffmpegError(int code);

}  // namespace dozkey
