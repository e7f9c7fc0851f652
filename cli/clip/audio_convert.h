// An audio stream converted for an output container that cannot hold it as
// it is (Opus or FLAC in MOV, AAC in WebM): decoded, resampled where the
// new codec asks for it, and encoded again, with its timing kept.
//
// What each container is given: MOV 16 or 24-bit PCM (lossless, read by
// every editor; 24 bits when the source has more than 16), Matroska FLAC
// (lossless), WebM Opus at 48 kHz (Vorbis where libopus is missing), at most
// two channels there (more are mixed down to stereo).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVStream;
struct AVPacket;
struct AVFormatContext;

namespace dozkey {

class AudioConverter {
public:
    // Sets up the conversion of `in` for an output of `format`. Throws
    // Failure(kExitInput) when `in` cannot be decoded and kExitEffect when
    // no encoder for the container is at hand; the caller leaves the stream
    // out with a note then.
    AudioConverter(const AVStream& in, const AVFormatContext& format);
    // Describes the stream written into `out`, a new stream of the output
    // (its header not written yet): codec parameters and time base.
    void attach(AVStream& out);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // The codec written, as the FFmpeg libraries name it ("pcm_s24le").
    const char* codecName() const;

    // Converts `packet` (of `in`, its timestamps in `in`'s time base and
    // counted from the output's start) and hands each packet made, of
    // `out`'s time base, to `write`; nullptr flushes what is held. A
    // packet that does not decode (damaged) is passed over and counted.
    void convert(const AVPacket* packet, const std::function<void(AVPacket&)>& write);
    int damaged() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace dozkey
