/*
 * Re-encodes one audio stream packet by packet. The constructor opens the decoder, picks an
 * encoder by the container's name and sets up a resampler and a sample FIFO between them. attach()
 * must come before the first convert(), since encoded packets are stamped with the output stream's
 * index and time base. convert() then sends samples from decoder to resampler to FIFO, and from
 * there in encoder-sized frames to the encoder and the caller's `write`. A null packet drains
 * these stages in that order, after which further calls do nothing.
 */
#include "audio_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <new>
#include <string_view>

#include "clip_av.h"
#include "clip_reader.h"
#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Whether samples of `format` carry more than 16 bits.
bool deepSamples(AVSampleFormat format, int bitsPerRawSample) {
    // A stated bit count wins over the format: 16-bit audio decoded into 32-bit samples is not
    // deep.
    if (bitsPerRawSample > 0) return bitsPerRawSample > 16;
    // Planar formats are folded into their packed twins, so S16P counts as S16. Float samples, as
    // AAC decodes to, count as deep.
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    return packed != AV_SAMPLE_FMT_U8 && packed != AV_SAMPLE_FMT_S16;
}

// `wanted` where `codec` takes it, else the first it takes.
AVSampleFormat sampleFormatFor(const AVCodec& codec, AVSampleFormat wanted) {
    // Without a list the codec states no restriction, so `wanted` stands.
    if (codec.sample_fmts == nullptr) return wanted;
    for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == wanted) return wanted;
    return codec.sample_fmts[0];
}

}  // namespace

// What one conversion keeps between convert() calls. `out` is borrowed from the caller through
// attach(); the other pointers own their objects.
struct AudioConverter::State {
    AVStream* out = nullptr;
    std::unique_ptr<AVCodecContext, CodecFreer> decoder, encoder;
    std::unique_ptr<SwrContext, SwrFreer> swr;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
    std::unique_ptr<AVFrame, FrameFreer> decoded{av_frame_alloc()}, resampled{av_frame_alloc()},
        chunk{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::int64_t nextPts = AV_NOPTS_VALUE;  // of the next samples encoded, in 1/sample rate
    int chunkSamples = 1024;                // samples a frame of the encoder takes
    // Counts packets the decoder refuses, decoding errors and failed resampler calls alike.
    int damaged = 0;
    int disposition = 0;
    bool flushed = false;

    // Encodes `frame` (nullptr: flush) and writes what the encoder has ready.
    void encode(const AVFrame* frame, const std::function<void(AVPacket&)>& write) {
        if (avcodec_send_frame(encoder.get(), frame) < 0) return;
        // One frame may yield no packet or several, so the encoder is emptied after each send. A
        // negative result also covers the ordinary cases of needing more input and being fully
        // drained.
        for (;;) {
            const int r = avcodec_receive_packet(encoder.get(), packet.get());
            if (r < 0) return;
            // The output's time base is read here because writing the header may change it. At 48
            // kHz, pts 960 becomes 20 in a time base of 1/1000.
            av_packet_rescale_ts(packet.get(), encoder->time_base, out->time_base);
            packet->stream_index = out->index;
            write(*packet);
            // The same packet is reused for the next one, so `write` must take its own reference
            // to data it needs after returning.
            av_packet_unref(packet.get());
        }
    }

    // Encodes the samples held in the FIFO, whole encoder frames of them (all, at the end).
    void encodeHeld(bool all, const std::function<void(AVPacket&)>& write) {
        for (;;) {
            const int held = av_audio_fifo_size(fifo.get());
            // With 2500 samples held and frames of 1024, two frames go out and 452 samples wait;
            // with `all` they follow as a short last frame.
            if (held == 0 || (!all && held < chunkSamples)) return;
            const int n = std::min(held, chunkSamples);
            // The encoder may still hold a reference to the previous buffer, so a new one is
            // allocated instead of overwriting it.
            av_frame_unref(chunk.get());
            chunk->nb_samples = n;
            chunk->format = encoder->sample_fmt;
            chunk->sample_rate = encoder->sample_rate;
            if (av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout) < 0 ||
                av_frame_get_buffer(chunk.get(), 0) < 0)
                throw std::bad_alloc();
            av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(chunk->extended_data), n);
            chunk->pts = nextPts;
            // The encoder's time base is one tick per sample, so adding the sample count gives the
            // next frame's time: 0, 1024, 2048.
            nextPts += n;
            encode(chunk.get(), write);
        }
    }

    // Resamples `frame` (nullptr: what the resampler holds) into the FIFO.
    void hold(const AVFrame* frame) {
        const int in = frame != nullptr ? frame->nb_samples : 0;
        // An upper bound that includes samples the resampler still holds from earlier calls. The
        // count really produced is `got`, and just that many go into the FIFO.
        const int room = swr_get_out_samples(swr.get(), in);
        if (room <= 0) return;
        av_frame_unref(resampled.get());
        resampled->nb_samples = room;
        resampled->format = encoder->sample_fmt;
        resampled->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&resampled->ch_layout, &encoder->ch_layout) < 0 ||
            av_frame_get_buffer(resampled.get(), 0) < 0)
            throw std::bad_alloc();
        const int got =
            swr_convert(swr.get(), resampled->extended_data, room,
                        frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
        if (got < 0) {
            ++damaged;
            return;
        }
        // The FIFO grows when needed, so a short write means memory ran out.
        if (got > 0 &&
            av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(resampled->extended_data), got) < got)
            throw std::bad_alloc();
    }
};

// The order matters: the encoder's rate, channels and sample format follow from the opened
// decoder, and the resampler and FIFO from the opened encoder.
AudioConverter::AudioConverter(const AVStream& in, const AVFormatContext& format)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    const AVCodecParameters& par = *in.codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par.codec_id);
    if (decoder == nullptr)
        throw Failure(kExitInput, cat("no decoder for its audio (", avcodec_get_name(par.codec_id), ")"));
    s.decoder.reset(avcodec_alloc_context3(decoder));
    if (!s.decoder) throw std::bad_alloc();
    if (avcodec_parameters_to_context(s.decoder.get(), &par) < 0)
        throw Failure(kExitInput, "cannot set up its audio decoder");
    s.decoder->pkt_timebase = in.time_base;
    if (const int r = avcodec_open2(s.decoder.get(), decoder, nullptr); r < 0)
        throw Failure(kExitInput, cat("cannot open its audio decoder: ", ffmpegError(r)));
    if (s.decoder->ch_layout.nb_channels <= 0 || s.decoder->sample_rate <= 0)
        throw Failure(kExitInput, "its audio does not say its channels or sample rate");
    if (s.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        // The channel count is saved first because uninit clears it. The default layout for that
        // count then stands in, such as stereo for 2, giving the resampler named channels to work
        // with.
        const int n = s.decoder->ch_layout.nb_channels;
        av_channel_layout_uninit(&s.decoder->ch_layout);
        av_channel_layout_default(&s.decoder->ch_layout, n);
    }

    // The codec the container is given, and its samples.
    const std::string_view container = format.oformat->name;
    const bool deep = deepSamples(s.decoder->sample_fmt, par.bits_per_raw_sample);
    const AVCodec* encoder = nullptr;
    AVSampleFormat samples = AV_SAMPLE_FMT_S16;
    int rate = s.decoder->sample_rate;
    bool stereoAtMost = false;
    if (container == "webm") {
        encoder = avcodec_find_encoder_by_name("libopus");
        rate = 48000, samples = AV_SAMPLE_FMT_FLT;
        // Vorbis keeps the 48 kHz rate set for Opus; what changes is the sample format, to planar
        // float.
        if (encoder == nullptr)
            encoder = avcodec_find_encoder_by_name("libvorbis"), samples = AV_SAMPLE_FMT_FLTP;
        stereoAtMost = true;
    } else if (container == "mov") {
        encoder = avcodec_find_encoder_by_name(deep ? "pcm_s24le" : "pcm_s16le");
        // FFmpeg has no 24-bit sample format; such samples travel in the upper bits of 32-bit
        // ones.
        samples = deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    } else {
        encoder = avcodec_find_encoder_by_name("flac");
        samples = deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    }
    if (encoder == nullptr)
        throw Failure(kExitEffect, cat("the FFmpeg libraries here have no audio encoder for ", container));
    s.encoder.reset(avcodec_alloc_context3(encoder));
    if (!s.encoder) throw std::bad_alloc();
    AVCodecContext& enc = *s.encoder;
    enc.sample_fmt = sampleFormatFor(*encoder, samples);
    enc.sample_rate = rate;
    // Six channels become stereo here, while mono and stereo keep their layout.
    if (stereoAtMost && s.decoder->ch_layout.nb_channels > 2)
        enc.ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    else if (av_channel_layout_copy(&enc.ch_layout, &s.decoder->ch_layout) < 0)
        throw std::bad_alloc();
    // Tells the encoder that 24 of the 32 bits in a sample carry signal.
    if (deep && enc.sample_fmt == AV_SAMPLE_FMT_S32) enc.bits_per_raw_sample = 24;
    enc.time_base = AVRational{1, rate};
    if (encoder->id == AV_CODEC_ID_OPUS || encoder->id == AV_CODEC_ID_VORBIS) enc.bit_rate = 160000;
    // Must be set before the encoder is opened: it then puts its headers into the extradata that
    // attach() copies, instead of into the packets.
    if ((format.oformat->flags & AVFMT_GLOBALHEADER) != 0) enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(&enc, encoder, nullptr); r < 0)
        throw Failure(kExitEffect, cat("cannot set up the ", encoder->name, " encoder: ", ffmpegError(r)));
    // An encoder with a fixed frame size sets the chunk, such as 960 samples for Opus at 20 ms.
    // PCM reports 0 and keeps 1024.
    if (enc.frame_size > 0 && (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0)
        s.chunkSamples = enc.frame_size;

    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &enc.ch_layout, enc.sample_fmt, enc.sample_rate, &s.decoder->ch_layout,
                            s.decoder->sample_fmt, s.decoder->sample_rate, 0, nullptr) < 0 ||
        swr == nullptr)
        throw std::bad_alloc();
    // Owned before swr_init(), so that the throw after a failed init still frees it.
    s.swr.reset(swr);
    if (swr_init(swr) < 0) throw Failure(kExitEffect, "cannot set up the audio resampler");
    s.fifo.reset(av_audio_fifo_alloc(enc.sample_fmt, enc.ch_layout.nb_channels, s.chunkSamples));
    if (!s.fifo) throw std::bad_alloc();

    s.disposition = in.disposition;
}

// Keeps the address of `out`, which must stay valid through the last convert(). The disposition
// was saved by the constructor, as the input stream itself is not kept.
void AudioConverter::attach(AVStream& out) {
    if (avcodec_parameters_from_context(out.codecpar, s_->encoder.get()) < 0) throw std::bad_alloc();
    out.time_base = s_->encoder->time_base;
    out.disposition = s_->disposition;
    s_->out = &out;
}

// Defined here because the unique_ptr needs the complete State to delete it.
AudioConverter::~AudioConverter() = default;

const char* AudioConverter::codecName() const {
    // Names the codec, not the encoder behind it: "opus" where libopus does the work.
    return avcodec_get_name(s_->encoder->codec_id);
}

int AudioConverter::damaged() const {
    return s_->damaged;
}

void AudioConverter::convert(const AVPacket* packet, const std::function<void(AVPacket&)>& write) {
    State& s = *s_;
    if (s.flushed) return;
    if (avcodec_send_packet(s.decoder.get(), packet) < 0) {
        ++s.damaged;
        // A refused packet ends the call, but a refused flush goes on, so that samples already
        // held still reach the output.
        if (packet != nullptr) return;
    }
    for (;;) {
        const int r = avcodec_receive_frame(s.decoder.get(), s.decoded.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            ++s.damaged;
            break;
        }
        // The first decoded frame sets the start time and later times follow from the sample
        // count. A timestamp of 500 in 1/1000 starts a 48 kHz output at 24000.
        if (s.nextPts == AV_NOPTS_VALUE) {
            const std::int64_t t = s.decoded->best_effort_timestamp;
            s.nextPts = t == AV_NOPTS_VALUE
                            ? 0
                            : av_rescale_q(t, s.decoder->pkt_timebase, AVRational{1, s.encoder->sample_rate});
        }
        s.hold(s.decoded.get());
        av_frame_unref(s.decoded.get());
        // Encoding after every decoded frame keeps less than one chunk in the FIFO between frames.
        s.encodeHeld(false, write);
    }
    if (packet == nullptr) {
        // Nothing was decoded, so the count still needs a start before any remaining samples are
        // stamped.
        if (s.nextPts == AV_NOPTS_VALUE) s.nextPts = 0;
        // The resampler's tail must enter the FIFO before its remainder is encoded, and the
        // encoder is flushed last because it takes no frames after that.
        s.hold(nullptr);
        s.encodeHeld(true, write);
        s.encode(nullptr, write);
        s.flushed = true;
    }
}

}  // namespace dozkey
