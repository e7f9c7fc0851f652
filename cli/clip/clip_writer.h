// Writing a keyed clip with the FFmpeg libraries: video with alpha, in
// frame order, with the input's timing, timecode, audio and colour tags.
//
// The codecs that keep alpha, by container:
//   .mov   ProRes 4444 (default: 10-bit 4:4:4 with 16-bit alpha), QuickTime
//          Animation (qtrle, 8-bit RGBA, lossless), PNG (8 or 16-bit, lossless)
//   .mkv   FFV1 (default: lossless, 8 or 16-bit RGBA), ProRes 4444, PNG
//   .webm  VP9 with alpha (libvpx-vp9, 8-bit 4:2:0, alpha kept beside each frame)
// Anything else would lose the alpha on the way (MP4 holds none of these
// with alpha that editors read; H.264 and HEVC as encoded here have no
// alpha) and is refused, saying what to use instead.
//
// Colour: a YUV output (ProRes, VP9) is converted from RGB with the matrix
// the input was read with, in limited range, and every output carries the
// input's colour tags (primaries, transfer, matrix, range), with those the
// input left unsaid filled in as they were assumed; in MOV the tags are
// also written as a 'colr' atom, which the ProRes encoder's own fields do
// not make. Timing: the input's time base and frame rate, each frame at its
// own timestamp. The timecode (moved on by the first frame written) and the
// audio streams, copied packet for packet, come along; WebM takes Opus and
// Vorbis audio only, and other audio is left out with a note.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clip_reader.h"
#include "sample_convert.h"

struct AVPacket;

namespace dozkey {

enum class ClipCodec { ProRes4444, Qtrle, Png, Ffv1, Vp9 };

// Paths written as clips by their extension (any case): .mov .mkv .webm,
// and .mp4 .m4v, which clipCodecFor() refuses.
bool isClipOutputPath(const std::filesystem::path& path);

// The codec for `output` and the --codec text `name` (empty: the
// container's default; prores, qtrle or animation, png, ffv1, vp9, any
// case). Throws Failure(kExitUsage) for a combination that would lose the
// alpha or that the container cannot hold, saying what to use instead.
ClipCodec clipCodecFor(const std::filesystem::path& output, const std::string& name);

const char* clipCodecName(ClipCodec codec);

// Where the frames of a clip go: the range of the input written, and how.
struct ClipWriteSetup {
    std::filesystem::path output;
    ClipCodec codec = ClipCodec::ProRes4444;
    SampleType type = SampleType::UInt8;  // of the RGBA frames given to write()
    int firstFrame = 0;                   // the input's frame written first (moves the timecode on)
    bool wholeClip = true;                // every frame of the input: every audio packet copied
    int frames = 0;                       // frames written; of a part, audio beyond them is left out
    int threads = 1;                      // for the encoder
    // A matte clip: each frame's alpha as grey (FFV1, PNG and Animation in
    // their grey formats, 8 or 16 bits; ProRes 4444 and VP9 as luma, without
    // alpha) in place of the keyed frames; write() takes the same RGBA.
    bool matte = false;
    bool fieldsApart = false;  // the frames' fields were keyed apart (for the note on interlacing)
    bool dropAudio = false;    // no audio written, a note says so
};

class ClipWriter {
public:
    // Opens a temporary file beside setup.output and the encoder. Throws
    // Failure(kExitOutput) when the file cannot be made, kExitEffect when
    // the encoder cannot be set up.
    ClipWriter(const ClipWriteSetup& setup, const ClipReader& input);
    // Without finish(), the temporary file is removed: no output.
    ~ClipWriter();
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // Notes on what could not come along (audio WebM cannot hold).
    const std::vector<std::string>& notes() const;

    // Encodes one frame: `rgba` interleaved R, G, B, A of setup.type, the
    // input's size, at the input timestamp `pts` lasting `duration`; then
    // the input's packets of other streams read with it. Frames come in
    // order; the output's time starts at the first one's timestamp, and
    // the other streams' packets move with it.
    void write(const unsigned char* rgba, std::int64_t pts, std::int64_t duration,
               const std::vector<std::shared_ptr<AVPacket>>& others);
    // Whether the frames are encoded on threads of their own (ClipPicture,
    // ClipFrameEncoder) and handed over as packets: the intra-only codecs
    // (ProRes, PNG), whose frames do not depend on each other.
    bool encodesInParallel() const;
    // Writes a packet a ClipFrameEncoder made, of the input timestamp it
    // was given, then the other streams' packets read with its frame.
    void writeEncoded(AVPacket& packet, const std::vector<std::shared_ptr<AVPacket>>& others);

    // The other streams' packets read after the last frame.
    void writeOthers(const std::vector<std::shared_ptr<AVPacket>>& others);
    // Flushes the encoder, completes the file and renames it to setup.output.
    // Throws Failure(kExitOutput).
    void finish();

private:
    friend class ClipPicture;
    friend class ClipFrameEncoder;
    struct State;
    std::unique_ptr<State> s_;
};

// A keyed frame in the pixels of a writer's encoder, for the codecs that
// encodesInParallel(): converted from RGBA on the thread that keyed it, so
// that the encoding threads only encode. Made once and used again.
class ClipPicture {
public:
    explicit ClipPicture(const ClipWriter& writer);
    ~ClipPicture();
    ClipPicture(const ClipPicture&) = delete;
    ClipPicture& operator=(const ClipPicture&) = delete;

    // Fills the picture from `rgba`, as ClipWriter::write() takes it.
    void convert(const unsigned char* rgba);

private:
    friend class ClipFrameEncoder;
    struct State;
    std::unique_ptr<State> s_;
};

// An encoder of a writer's settings for one encoding thread, for the codecs
// that encodesInParallel(): each frame becomes one packet at once, which the
// writer writes in frame order.
class ClipFrameEncoder {
public:
    explicit ClipFrameEncoder(const ClipWriter& writer);
    ~ClipFrameEncoder();
    ClipFrameEncoder(const ClipFrameEncoder&) = delete;
    ClipFrameEncoder& operator=(const ClipFrameEncoder&) = delete;

    // The packet of one frame, stamped with the input timestamp `pts`.
    // Throws Failure(kExitEffect).
    std::shared_ptr<AVPacket> encode(ClipPicture& picture, std::int64_t pts, std::int64_t duration);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace dozkey
