#include "clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_convert.h"
#include "clip_av.h"
#include "exit_codes.h"
#include "output_file.h"
#include "text.h"
#include "yuv_convert.h"

namespace dozkey {
namespace {

constexpr const char* kWhatToUse =
    "write .mov (ProRes 4444, or --codec qtrle|png), .mkv (FFV1) or .webm (VP9 with alpha)";

// Primaries and transfer that go with a matrix, for an input that named
// only the matrix (or nothing): BT.709's for BT.709, SMPTE 170M's or BT.470
// BG's for BT.601.
void completeTags(ColorTags& tags) {
    if (tags.matrix == AVCOL_SPC_BT709 || tags.matrix == AVCOL_SPC_RGB) {
        if (tags.primaries == AVCOL_PRI_UNSPECIFIED) tags.primaries = AVCOL_PRI_BT709;
        if (tags.transfer == AVCOL_TRC_UNSPECIFIED) tags.transfer = AVCOL_TRC_BT709;
    } else if (tags.matrix == AVCOL_SPC_SMPTE170M || tags.matrix == AVCOL_SPC_BT470BG) {
        if (tags.primaries == AVCOL_PRI_UNSPECIFIED)
            tags.primaries = tags.matrix == AVCOL_SPC_BT470BG ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
        if (tags.transfer == AVCOL_TRC_UNSPECIFIED) tags.transfer = AVCOL_TRC_SMPTE170M;
    }
}

}  // namespace

bool isClipOutputPath(const std::filesystem::path& path) {
    return hasExtension(path, {".mov", ".mkv", ".webm", ".mp4", ".m4v"});
}

const char* clipCodecName(ClipCodec codec) {
    switch (codec) {
        case ClipCodec::ProRes4444: return "ProRes 4444";
        case ClipCodec::Qtrle: return "QuickTime Animation";
        case ClipCodec::Png: return "PNG";
        case ClipCodec::Ffv1: return "FFV1";
        case ClipCodec::Vp9: return "VP9";
    }
    return "";
}

ClipCodec clipCodecFor(const std::filesystem::path& output, const std::string& name) {
    if (hasExtension(output, {".mp4", ".m4v"}))
        throw Failure(kExitUsage, cat("cannot write ", inQuotes(output),
                                      ": MP4 carries no video with alpha that editors read (ProRes and "
                                      "Animation in MP4 are not played, H.264 and HEVC hold no alpha); ",
                                      kWhatToUse));
    std::string n;
    for (const char c : name) n.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    const bool mov = hasExtension(output, {".mov"}), mkv = hasExtension(output, {".mkv"});
    if (n == "h264" || n == "avc" || n == "x264" || n == "libx264" || n == "hevc" || n == "h265" ||
        n == "x265" || n == "libx265")
        throw Failure(kExitUsage, cat("--codec ", name, " holds no alpha as encoded here; ", kWhatToUse));
    if (hasExtension(output, {".webm"})) {
        if (n.empty() || n == "vp9") return ClipCodec::Vp9;
        throw Failure(kExitUsage, cat("WebM holds VP9 with alpha, not --codec ", name, "; ", kWhatToUse));
    }
    if (n.empty()) return mov ? ClipCodec::ProRes4444 : ClipCodec::Ffv1;
    if (n == "prores" || n == "prores4444" || n == "prores_ks") return ClipCodec::ProRes4444;
    if (n == "png") return ClipCodec::Png;
    if ((n == "qtrle" || n == "animation") && mov) return ClipCodec::Qtrle;
    if (n == "ffv1" && mkv) return ClipCodec::Ffv1;
    if (n == "vp9")
        throw Failure(kExitUsage, cat("--codec vp9 goes in .webm (VP9 with alpha); ", kWhatToUse));
    if (n == "qtrle" || n == "animation" || n == "ffv1")
        throw Failure(kExitUsage,
                      cat("--codec ", name, " goes in ", n == "ffv1" ? ".mkv" : ".mov", "; ", kWhatToUse));
    throw Failure(kExitUsage, cat("--codec takes prores, qtrle, png, ffv1 or vp9, not ", inQuotes(name), "; ",
                                  kWhatToUse));
}

struct ClipWriter::State {
    ClipWriteSetup setup;
    std::unique_ptr<TempFile> temp;
    std::unique_ptr<AVFormatContext, OutputFormatFreer> format;
    std::unique_ptr<AVCodecContext, CodecFreer> encoder;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, SwsFreer> sws;
    AVStream* video = nullptr;
    const AVCodec* codec = nullptr;
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    ColorTags tags;
    AVRational aspect{0, 1};
    AVFieldOrder fields = AV_FIELD_UNKNOWN;
    AVRational inputBase{1, 1};
    AVRational frameRate{0, 1};
    std::int64_t firstPts = AV_NOPTS_VALUE;  // of the first frame written (input time base)
    std::int64_t endPts = 0;                 // past the last frame of a part
    // The other streams written: input stream -> output stream, the
    // packets copied or, where the container holds another codec, converted.
    struct Other {
        const AVStream* in = nullptr;
        AVStream* out = nullptr;
        std::unique_ptr<AudioConverter> converter;
        std::int64_t lastDts = AV_NOPTS_VALUE;  // of the packets copied, in the output's time base
    };
    std::vector<Other> copied;
    int dropped = 0;  // copied packets without a time, or out of order
    std::vector<std::string> notes;
    int width = 0, height = 0;
    bool finished = false;

    [[noreturn]] void fail(ExitCode code, const std::string& why) const {
        throw Failure(code, cat("cannot write ", inQuotes(setup.output), ": ", why));
    }

    // An encoder of the stream's settings on `threads` threads.
    std::unique_ptr<AVCodecContext, CodecFreer> openEncoder(int threads) const {
        std::unique_ptr<AVCodecContext, CodecFreer> enc(avcodec_alloc_context3(codec));
        if (!enc) throw std::bad_alloc();
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = pixels;
        enc->time_base = inputBase;
        enc->framerate = frameRate;
        enc->sample_aspect_ratio = aspect;
        enc->field_order = fields;
        enc->thread_count = std::max(1, threads);
        enc->color_primaries = AVColorPrimaries(tags.primaries);
        enc->color_trc = AVColorTransferCharacteristic(tags.transfer);
        enc->colorspace = AVColorSpace(tags.matrix);
        enc->color_range = AVColorRange(tags.range);
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (setup.codec == ClipCodec::ProRes4444) {
            av_dict_set(&options, "profile", "4444", 0);
            av_dict_set(&options, "vendor", "apl0", 0);
        } else if (setup.codec == ClipCodec::Vp9) {
            av_dict_set(&options, "crf", "20", 0);
            av_dict_set(&options, "b", "0", 0);
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
        } else if (setup.codec == ClipCodec::Ffv1) {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        const int opened = avcodec_open2(enc.get(), codec, &options);
        av_dict_free(&options);
        if (opened == AVERROR(EAGAIN))  // a thread of the encoder's the system would not start
            throw ResourceFailure(
                cat("cannot start a thread for the ", codec->name, " encoder: ", ffmpegError(opened)));
        if (opened < 0)
            fail(kExitEffect, cat("cannot set up the ", codec->name, " encoder: ", ffmpegError(opened)));
        return enc;
    }

    // ProRes's pixels, always limited range: converted by rgbaToYuva444p10().
    bool convertsDirectly() const { return pixels == AV_PIX_FMT_YUVA444P10LE; }

    // A matte clip: each frame's alpha as grey, filled by fillMatte().
    bool matte() const { return setup.matte; }

    // Fills `target`'s planes with the alpha of `rgba` (of setup.type): the
    // grey formats as it is (rounded to 8 bits for GRAY8 of a 16-bit frame),
    // RGB24 in each of its channels, Y'CbCr as limited-range luma (16-235 at
    // 8 bits, 64-940 at 10) over neutral chroma.
    void fillMatte(const unsigned char* rgba, AVFrame* target) const {
        const bool deep = setup.type == SampleType::UInt16;
        const double top = deep ? 65535.0 : 255.0;
        const auto alphaAt = [&](std::size_t i) -> unsigned {
            return deep ? reinterpret_cast<const std::uint16_t*>(rgba)[i * 4 + 3] : rgba[i * 4 + 3];
        };
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixels);
        const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;  // packed RGB24
        const bool grey = d->nb_components == 1 || rgb;
        const int bits = d->comp[0].depth;
        const bool big = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
        // A grey sample of `a` out of `top`, in `bits` (full range for grey, else luma).
        const auto sample = [&](unsigned a) -> unsigned {
            if (grey && bits == 16) return deep ? a : a * 257u;
            const double low = grey ? 0 : double(16 << (bits - 8)),
                         span = grey ? 255 : double(219 << (bits - 8));
            return unsigned(std::lround(low + a * span / top));
        };
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = target->data[0] + std::ptrdiff_t(y) * target->linesize[0];
            for (int x = 0; x < width; ++x) {
                const unsigned v = sample(alphaAt(std::size_t(y) * std::size_t(width) + std::size_t(x)));
                if (rgb) {
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(v);
                } else if (bits == 8) {
                    row[x] = std::uint8_t(v);
                } else {
                    row[2 * x + (big ? 1 : 0)] = std::uint8_t(v & 0xFF);
                    row[2 * x + (big ? 0 : 1)] = std::uint8_t(v >> 8);
                }
            }
        }
        for (int p = 1; p < 3 && !grey; ++p) {
            const int h = -((-height) >> d->log2_chroma_h), w = -((-width) >> d->log2_chroma_w);
            const unsigned neutral = 1u << (bits - 1);
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = target->data[p] + std::ptrdiff_t(y) * target->linesize[p];
                for (int x = 0; x < w; ++x) {
                    if (bits == 8)
                        row[x] = std::uint8_t(neutral);
                    else
                        reinterpret_cast<std::uint16_t*>(row)[x] = std::uint16_t(neutral);
                }
            }
        }
    }

    // The conversion of RGBA frames of setup.type to the encoder's pixels,
    // with the output's matrix and range; none for convertsDirectly().
    std::unique_ptr<SwsContext, SwsFreer> makeSws() const {
        if (convertsDirectly() || matte()) return nullptr;
        std::unique_ptr<SwsContext, SwsFreer> made(sws_getContext(
            width, height, setup.type == SampleType::UInt16 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA, width,
            height, pixels, SWS_BICUBIC | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
            nullptr, nullptr));
        if (!made) fail(kExitEffect, "cannot set up the conversion to the encoder's pixels");
        const int* table = sws_getCoefficients(colorMatrixOr709(tags.matrix).swscale);
        sws_setColorspaceDetails(made.get(), table, 1, table, tags.range == AVCOL_RANGE_JPEG ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
        return made;
    }

    // Fills `target` (of the encoder's format, buffers made) from `rgba`:
    // ProRes's 4444 pixels by rgbaToYuva444p10() (swscale takes several
    // times as long for them), the others by swscale.
    void convert(SwsContext* context, const unsigned char* rgba, AVFrame* target) const {
        if (av_frame_make_writable(target) < 0) throw std::bad_alloc();
        if (matte()) {
            fillMatte(rgba, target);
        } else if (convertsDirectly()) {
            Yuva444p10Planes planes;
            for (int p = 0; p < 4; ++p) {
                planes.plane[p] = reinterpret_cast<std::uint16_t*>(target->data[p]);
                planes.stride[p] = target->linesize[p];
            }
            const LumaWeights weights = colorMatrixOr709(tags.matrix).weights;
            if (setup.type == SampleType::UInt16)
                rgbaToYuva444p10(reinterpret_cast<const std::uint16_t*>(rgba), width, height, weights,
                                 planes);
            else
                rgbaToYuva444p10(rgba, width, height, weights, planes);
        } else {
            const int bytes = setup.type == SampleType::UInt16 ? 8 : 4;
            const uint8_t* planes[4] = {rgba, nullptr, nullptr, nullptr};
            const int strides[4] = {width * bytes, 0, 0, 0};
            sws_scale(context, planes, strides, 0, height, target->data, target->linesize);
        }
        // Interlaced frames stay so: ProRes codes each field apart.
        target->interlaced_frame = fields != AV_FIELD_PROGRESSIVE && fields != AV_FIELD_UNKNOWN;
        target->top_field_first = fields == AV_FIELD_TT || fields == AV_FIELD_TB;
        target->color_primaries = AVColorPrimaries(tags.primaries);
        target->color_trc = AVColorTransferCharacteristic(tags.transfer);
        target->colorspace = AVColorSpace(tags.matrix);
        target->color_range = AVColorRange(tags.range);
    }

    // The output's time starts at the first frame written.
    void startAt(std::int64_t pts) {
        if (firstPts != AV_NOPTS_VALUE) return;
        firstPts = pts == AV_NOPTS_VALUE ? 0 : pts;
        endPts =
            firstPts + (frameRate.num > 0 ? av_rescale_q(setup.frames, av_inv_q(frameRate), inputBase) : 0);
    }

    // Writes a packet of the video encoder (encoder time base = input's).
    void writeVideo(AVPacket* p) {
        if (p->duration == 0 && frameRate.num > 0)
            p->duration = av_rescale_q(1, av_inv_q(frameRate), inputBase);
        av_packet_rescale_ts(p, inputBase, video->time_base);
        p->stream_index = video->index;
        writePacket(p);
    }

    void writePacket(AVPacket* p) { checkWritten(av_interleaved_write_frame(format.get(), p)); }

    // Fails with the reason of `result` (an FFmpeg call's) or of a write of
    // the file that failed before: the muxers write through a buffer, and
    // some drop the result of a write that failed, which avio keeps in
    // pb->error (as AVERROR(errno): "No space left on device").
    // A result that is no failure of the file's (the muxer refusing what it
    // was given: EINVAL for a timestamp out of order) is the input's to
    // answer for (kExitInput), not the disk's.
    void checkWritten(int result) const {
        if (format->pb != nullptr && format->pb->error < 0) fail(kExitOutput, ffmpegError(format->pb->error));
        if (result < 0) {
            const bool file =
                result == AVERROR(EIO) || result == AVERROR(ENOSPC) || result == AVERROR(EDQUOT) ||
                result == AVERROR(EFBIG) || result == AVERROR(EACCES) || result == AVERROR(EPERM) ||
                result == AVERROR(EROFS) || result == AVERROR(ENOENT) || result == AVERROR(EISDIR);
            if (file) fail(kExitOutput, ffmpegError(result));
            fail(kExitInput, cat("the ", format->oformat->name, " muxer refuses what the input gives it (",
                                 ffmpegError(result), ")"));
        }
    }

    // Writes what the encoder has ready.
    void drain() {
        for (;;) {
            const int r = avcodec_receive_packet(encoder.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0)
                fail(kExitEffect, cat("the ", clipCodecName(setup.codec), " encoder: ", ffmpegError(r)));
            writeVideo(packet.get());
        }
    }
};

ClipWriter::ClipWriter(const ClipWriteSetup& setup, const ClipReader& input) : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.setup = setup;
    const AVStream* in = input.videoStream();
    s.inputBase = in->time_base;
    s.frameRate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
    s.width = input.width();
    s.height = input.height();
    const bool webm = hasExtension(setup.output, {".webm"}), mov = hasExtension(setup.output, {".mov"});

    s.temp = std::make_unique<TempFile>(setup.output);
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr,
                                   webm  ? "webm"
                                   : mov ? "mov"
                                         : "matroska",
                                   s.temp->path().c_str());
    if (raw == nullptr) s.fail(kExitOutput, "cannot set up the container");
    s.format.reset(raw);

    const char* encoderName = "";
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    const bool deep = setup.type == SampleType::UInt16;
    switch (setup.codec) {
        case ClipCodec::ProRes4444: encoderName = "prores_ks", pixels = AV_PIX_FMT_YUVA444P10LE; break;
        case ClipCodec::Qtrle: encoderName = "qtrle", pixels = AV_PIX_FMT_ARGB; break;
        case ClipCodec::Png:
            encoderName = "png", pixels = deep ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGBA;
            break;
        case ClipCodec::Ffv1:
            encoderName = "ffv1", pixels = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_BGRA;
            break;
        case ClipCodec::Vp9: encoderName = "libvpx-vp9", pixels = AV_PIX_FMT_YUVA420P; break;
    }
    // A matte clip holds grey: the codec's grey format, or its Y'CbCr
    // without alpha.
    if (setup.matte) {
        switch (setup.codec) {
            case ClipCodec::ProRes4444: pixels = AV_PIX_FMT_YUV444P10LE; break;
            case ClipCodec::Qtrle: pixels = AV_PIX_FMT_RGB24; break;  // its encoder has no grey
            case ClipCodec::Png: pixels = deep ? AV_PIX_FMT_GRAY16BE : AV_PIX_FMT_GRAY8; break;
            case ClipCodec::Ffv1: pixels = deep ? AV_PIX_FMT_GRAY16LE : AV_PIX_FMT_GRAY8; break;
            case ClipCodec::Vp9: pixels = AV_PIX_FMT_YUV420P; break;
        }
    }
    s.codec = avcodec_find_encoder_by_name(encoderName);
    if (s.codec == nullptr)
        s.fail(kExitEffect, cat("the FFmpeg libraries here have no ", encoderName, " encoder"));
    s.pixels = pixels;
    // The pixel aspect: the container's, else the stream's own (an MPEG-2
    // program stream says it only in its video, 16:15 for PAL 4:3).
    s.aspect = in->sample_aspect_ratio.num > 0 ? in->sample_aspect_ratio : in->codecpar->sample_aspect_ratio;
    s.fields = in->codecpar->field_order;
    const bool yuv = setup.codec == ClipCodec::ProRes4444 || setup.codec == ClipCodec::Vp9;
    s.tags = input.colorUsed();
    if (!yuv) s.tags.matrix = setup.matte ? AVCOL_SPC_UNSPECIFIED : AVCOL_SPC_RGB;
    // RGB frames (a PNG sequence, an Animation clip) into Y'CbCr: converted
    // with BT.709's matrix, and so tagged.
    if (yuv && (s.tags.matrix == AVCOL_SPC_RGB || s.tags.matrix == AVCOL_SPC_UNSPECIFIED))
        s.tags.matrix = AVCOL_SPC_BT709;
    s.tags.range = yuv ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    completeTags(s.tags);
    // An intra-only codec's frames are encoded on the clip render's
    // encoding threads, one encoder each; this one then only describes the
    // stream.
    s.encoder = s.openEncoder(encodesInParallel() ? 1 : setup.threads);
    AVCodecContext* enc = s.encoder.get();

    s.video = avformat_new_stream(s.format.get(), nullptr);
    if (s.video == nullptr) throw std::bad_alloc();
    avcodec_parameters_from_context(s.video->codecpar, enc);
    s.video->time_base = in->time_base;
    s.video->avg_frame_rate = in->avg_frame_rate;
    s.video->r_frame_rate = in->r_frame_rate;
    s.video->sample_aspect_ratio = s.aspect;
    // The rotation a phone records (the display matrix): MOV carries it
    // in its track header; Matroska and WebM, as the FFmpeg libraries
    // write them, hold none.
    if (std::size_t size = 0;
        const std::uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
        const double degrees = size >= 9 * sizeof(std::int32_t)
                                   ? av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix))
                                   : 0.0;
        const std::string turn =
            cat(std::to_string(int(std::lround(degrees < 0 ? degrees + 360 : degrees))), "°");
        if (mov) {
            std::uint8_t* copy = av_stream_new_side_data(s.video, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (copy == nullptr) throw std::bad_alloc();
            std::memcpy(copy, matrix, size);
        } else if (std::isfinite(degrees) && std::lround(degrees) % 360 != 0) {
            s.notes.push_back(cat(inQuotes(setup.output),
                                  " holds no rotation: its frames are as the input stores them, not "
                                  "turned as the input is shown (its display matrix: ",
                                  turn, "); write .mov to keep it"));
        }
    }
    if (const AVFieldOrder fields = s.fields; fields != AV_FIELD_PROGRESSIVE && fields != AV_FIELD_UNKNOWN) {
        const bool top = fields == AV_FIELD_TT || fields == AV_FIELD_TB;
        s.notes.push_back(cat("the input is interlaced (", top ? "top" : "bottom", " field first): ",
                              setup.fieldsApart
                                  ? "each field is keyed apart, as a picture of half the height (--fields "
                                    "separate)"
                                  : "each frame is keyed whole, its two fields together (edges may blur "
                                    "across them; --fields separate keys them apart)",
                              "; the output keeps the field order"));
    }
    if (setup.codec == ClipCodec::Vp9 && !setup.matte) av_dict_set(&s.video->metadata, "alpha_mode", "1", 0);

    // The timecode, moved on to the first frame written.
    if (const std::string tc = input.timecode(); !tc.empty()) {
        AVTimecode timecode{};
        std::string text = tc;
        if (setup.firstFrame > 0 && s.frameRate.num > 0 &&
            av_timecode_init_from_string(&timecode, s.frameRate, tc.c_str(), nullptr) == 0) {
            std::array<char, AV_TIMECODE_STR_SIZE> buffer{};
            text = av_timecode_make_string(&timecode, buffer.data(), setup.firstFrame);
        }
        av_dict_set(&s.format->metadata, "timecode", text.c_str(), 0);
    }

    // The audio: copied where the container holds its codec, else
    // converted to one it holds; left out, with a note, only where it
    // cannot be decoded or no encoder is at hand.
    const char* containerName = webm ? "WebM" : mov ? "MOV" : "Matroska";
    if (setup.dropAudio && !input.otherStreams().empty())
        s.notes.emplace_back("the audio is left out (--audio drop)");
    for (const AVStream* other : setup.dropAudio ? std::vector<AVStream*>{} : input.otherStreams()) {
        const AVCodecID id = other->codecpar->codec_id;
        const std::string which =
            cat("audio stream ", std::to_string(other->index), " (", avcodec_get_name(id), ")");
        // The MOV muxer names Opus, FLAC and Vorbis among its codecs, then
        // refuses them outside MP4.
        const bool holds = webm ? id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS
                                : avformat_query_codec(s.format->oformat, id, FF_COMPLIANCE_NORMAL) == 1 &&
                                      !(mov && (id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_FLAC ||
                                                id == AV_CODEC_ID_VORBIS));
        std::unique_ptr<AudioConverter> converter;
        if (!holds) {
            try {
                converter = std::make_unique<AudioConverter>(*other, *s.format);
            } catch (const Failure& f) {
                s.notes.push_back(cat(containerName, " holds no ", avcodec_get_name(id), " audio and ", which,
                                      " cannot be converted (", f.what(), "); it is left out"));
                continue;
            }
        }
        AVStream* out = avformat_new_stream(s.format.get(), nullptr);
        if (out == nullptr) throw std::bad_alloc();
        if (converter) {
            converter->attach(*out);
            s.notes.push_back(cat(containerName, " holds no ", avcodec_get_name(id), " audio: ", which,
                                  " is converted to ", converter->codecName(),
                                  " (write .mkv to keep it as it is)"));
        } else {
            avcodec_parameters_copy(out->codecpar, other->codecpar);
            out->codecpar->codec_tag = 0;
            out->time_base = other->time_base;
            out->disposition = other->disposition;
        }
        av_dict_copy(&out->metadata, other->metadata, 0);
        s.copied.push_back({other, out, std::move(converter)});
    }

    if (const int r = avio_open(&s.format->pb, s.temp->path().c_str(), AVIO_FLAG_WRITE); r < 0)
        s.fail(kExitOutput, ffmpegError(r));
    AVDictionary* muxing = nullptr;
    // The colour tags as a 'colr' atom as well; ProRes readers look there.
    if (mov) av_dict_set(&muxing, "movflags", "+write_colr", 0);
    const int header = avformat_write_header(s.format.get(), &muxing);
    av_dict_free(&muxing);
    s.checkWritten(header);

    s.sws = s.makeSws();
    s.frame->format = pixels;
    s.frame->width = s.width;
    s.frame->height = s.height;
    if (av_frame_get_buffer(s.frame.get(), 0) < 0) throw std::bad_alloc();
}

ClipWriter::~ClipWriter() = default;

const std::vector<std::string>& ClipWriter::notes() const {
    return s_->notes;
}

void ClipWriter::write(const unsigned char* rgba, std::int64_t pts, std::int64_t duration,
                       const std::vector<std::shared_ptr<AVPacket>>& others) {
    State& s = *s_;
    AVFrame* frame = s.frame.get();
    s.convert(s.sws.get(), rgba, frame);
    s.startAt(pts);
    frame->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - s.firstPts;
    frame->pkt_duration = duration;
    if (const int r = avcodec_send_frame(s.encoder.get(), frame); r < 0)
        s.fail(kExitEffect, cat("the ", clipCodecName(s.setup.codec), " encoder: ", ffmpegError(r)));
    s.drain();
    writeOthers(others);
}

bool ClipWriter::encodesInParallel() const {
    return s_->setup.codec == ClipCodec::ProRes4444 || s_->setup.codec == ClipCodec::Png;
}

void ClipWriter::writeEncoded(AVPacket& packet, const std::vector<std::shared_ptr<AVPacket>>& others) {
    State& s = *s_;
    s.startAt(packet.pts);
    if (packet.pts != AV_NOPTS_VALUE) packet.pts -= s.firstPts;
    if (packet.dts != AV_NOPTS_VALUE) packet.dts -= s.firstPts;
    s.writeVideo(&packet);
    writeOthers(others);
}

struct ClipPicture::State {
    const ClipWriter::State& writer;
    std::unique_ptr<SwsContext, SwsFreer> sws;
    std::unique_ptr<AVFrame, FrameFreer> frame;
};

ClipPicture::ClipPicture(const ClipWriter& writer)
    : s_(std::make_unique<State>(State{*writer.s_, writer.s_->makeSws(), {}})) {
    s_->frame.reset(av_frame_alloc());
    AVFrame* frame = s_->frame.get();
    if (frame == nullptr) throw std::bad_alloc();
    frame->format = s_->writer.pixels;
    frame->width = s_->writer.width;
    frame->height = s_->writer.height;
    if (av_frame_get_buffer(frame, 0) < 0) throw std::bad_alloc();
}

ClipPicture::~ClipPicture() = default;

void ClipPicture::convert(const unsigned char* rgba) {
    s_->writer.convert(s_->sws.get(), rgba, s_->frame.get());
}

struct ClipFrameEncoder::State {
    const ClipWriter::State& writer;
    std::unique_ptr<AVCodecContext, CodecFreer> encoder;
};

ClipFrameEncoder::ClipFrameEncoder(const ClipWriter& writer)
    : s_(std::make_unique<State>(State{*writer.s_, writer.s_->openEncoder(1)})) {}

ClipFrameEncoder::~ClipFrameEncoder() = default;

std::shared_ptr<AVPacket> ClipFrameEncoder::encode(ClipPicture& picture, std::int64_t pts,
                                                   std::int64_t duration) {
    State& s = *s_;
    AVFrame* frame = picture.s_->frame.get();
    frame->pts = pts;
    frame->pkt_duration = duration;
    const auto failed = [&](int code) {
        s.writer.fail(kExitEffect,
                      cat("the ", clipCodecName(s.writer.setup.codec), " encoder: ", ffmpegError(code)));
    };
    if (const int r = avcodec_send_frame(s.encoder.get(), frame); r < 0) failed(r);
    std::shared_ptr<AVPacket> packet(av_packet_alloc(), PacketFreer());
    if (!packet) throw std::bad_alloc();
    if (const int r = avcodec_receive_packet(s.encoder.get(), packet.get()); r < 0) failed(r);
    return packet;
}

void ClipWriter::writeOthers(const std::vector<std::shared_ptr<AVPacket>>& others) {
    State& s = *s_;
    for (const std::shared_ptr<AVPacket>& p : others) {
        for (State::Other& other : s.copied) {
            const AVStream* in = other.in;
            AVStream* out = other.out;
            if (in->index != p->stream_index) continue;
            // Audio of the frames written: all of it for the whole clip,
            // else the packets that start within the range.
            const std::int64_t first =
                av_rescale_q(s.firstPts == AV_NOPTS_VALUE ? 0 : s.firstPts, s.inputBase, in->time_base);
            const std::int64_t end = av_rescale_q(s.endPts, s.inputBase, in->time_base);
            if (!s.setup.wholeClip && (p->pts == AV_NOPTS_VALUE || p->pts < first || p->pts >= end)) break;
            std::unique_ptr<AVPacket, PacketFreer> copy(av_packet_clone(p.get()));
            if (!copy) throw std::bad_alloc();
            if (copy->pts != AV_NOPTS_VALUE) copy->pts -= first;
            if (copy->dts != AV_NOPTS_VALUE) copy->dts -= first;
            copy->pos = -1;
            if (other.converter) {
                other.converter->convert(copy.get(), [&](AVPacket& made) { s.writePacket(&made); });
                break;
            }
            av_packet_rescale_ts(copy.get(), in->time_base, out->time_base);
            copy->stream_index = out->index;
            // A packet without a time, or not after the one before (a damaged
            // stream), would be refused by the muxer: it is passed over.
            if (copy->dts == AV_NOPTS_VALUE) copy->dts = copy->pts;
            const bool strict = (s.format->oformat->flags & AVFMT_TS_NONSTRICT) == 0;
            if (copy->dts == AV_NOPTS_VALUE || (copy->pts != AV_NOPTS_VALUE && copy->pts < copy->dts) ||
                (other.lastDts != AV_NOPTS_VALUE &&
                 (copy->dts < other.lastDts || (strict && copy->dts == other.lastDts)))) {
                ++s.dropped;
                break;
            }
            other.lastDts = copy->dts;
            s.writePacket(copy.get());
            break;
        }
    }
}

void ClipWriter::finish() {
    State& s = *s_;
    if (const int r = avcodec_send_frame(s.encoder.get(), nullptr); r < 0 && r != AVERROR_EOF)
        s.fail(kExitEffect, ffmpegError(r));
    s.drain();
    for (State::Other& other : s.copied) {
        if (!other.converter) continue;
        other.converter->convert(nullptr, [&](AVPacket& made) { s.writePacket(&made); });
        if (const int n = other.converter->damaged(); n > 0)
            s.notes.push_back(cat(std::to_string(n), " damaged packet", n == 1 ? "" : "s",
                                  " of audio stream ", std::to_string(other.in->index), " passed over"));
    }
    if (s.dropped > 0)
        s.notes.push_back(cat(std::to_string(s.dropped), " audio packet", s.dropped == 1 ? "" : "s",
                              " without a time or out of order (a damaged stream) passed over"));
    s.checkWritten(av_write_trailer(s.format.get()));
    // avio_closep() flushes what is left in the buffer but reports only the
    // close: what it would write is written and checked first.
    avio_flush(s.format->pb);
    s.checkWritten(0);
    s.checkWritten(avio_closep(&s.format->pb));
    s.temp->commitAs(s.setup.output);
    s.finished = true;
}

}  // namespace dozkey
