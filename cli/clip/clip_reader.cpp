#include "clip_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "clip_av.h"
#include "exit_codes.h"
#include "picture_limits.h"
#include "sequence.h"
#include "text.h"
#include "yuv_convert.h"

namespace dozkey {

namespace {

// Whether the process is short of memory. FFmpeg says ENOMEM both when the
// system refuses memory and when a damaged file claims a size beyond what
// FFmpeg allocates at all (its own bound, INT_MAX bytes, refused without
// asking the system): where a gigabyte of address space can still be had,
// it is the file. A mapping, not malloc(), which a compiler may leave out
// with its free().
bool memoryIsShort() {
    constexpr std::size_t kProbe = std::size_t(1) << 30;
    void* probe =
        ::mmap(nullptr, kProbe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return true;
    ::munmap(probe, kProbe);
    return false;
}

}  // namespace

std::string ffmpegError(int code) {
    if (code == AVERROR(ENOMEM) && memoryIsShort()) throw std::bad_alloc();
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

namespace {

// The FFmpeg demuxers that read pictures, not clips: image2 (a picture
// named by its extension) and the image pipes (png_pipe, exr_pipe, ...),
// ico and fits, which OpenImageIO reads as images; and those that show text
// files (ANSI art, a .txt) as video.
bool readsPictures(std::string_view demuxer) {
    constexpr std::string_view kPipe = "_pipe";
    if (demuxer == "image2" || (demuxer.size() > kPipe.size() && demuxer.ends_with(kPipe))) return true;
    for (const std::string_view text : {"tty", "bin", "xbin", "adf", "idf", "ico", "fits"})
        if (demuxer == text) return true;
    return false;
}

// The demuxers whose files name other files or addresses to read (playlists,
// lists of files, manifests, session descriptions, scripts): a clip is read from the
// one file given, never from what a text file found under any name points at.
bool readsOtherFiles(std::string_view demuxer) {
    for (const std::string_view list : {"hls", "applehttp", "concat", "dash", "imf", "sdp", "rtp", "rtsp",
                                        "sap", "webm_dash_manifest", "avisynth", "vapoursynth"})
        if (demuxer == list) return true;
    return false;
}

// Whether `path`, which the mov demuxer takes, is an HEIF picture (HEIC,
// AVIF), which OpenImageIO reads: its file type box names a picture brand.
bool isHeifPicture(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 12> head{};
    if (!file.read(head.data(), head.size())) return false;
    if (std::string_view(head.data() + 4, 4) != "ftyp") return false;
    const std::string_view brand(head.data() + 8, 4);
    for (const std::string_view picture : {"heic", "heix", "mif1", "msf1", "avif"})
        if (brand == picture) return true;
    return false;
}

// The demuxer the FFmpeg libraries take `path`'s first bytes (up to
// kProbeBytes) best with (nullptr: none), and its score; false when the
// file cannot be opened.
bool probeFormat(const std::filesystem::path& path, const AVInputFormat*& format, int& score) {
    av_log_set_level(AV_LOG_QUIET);
    format = nullptr;
    score = 0;
    AVIOContext* io = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&io, path.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    constexpr unsigned kProbeBytes = 1u << 20;
    score = av_probe_input_buffer2(io, &format, path.c_str(), nullptr, 0, kProbeBytes);
    avio_closep(&io);
    return true;
}

}  // namespace

bool isClipPath(const std::filesystem::path& path) {
    const auto byName = [&] {
        return hasExtension(path, {".mov", ".mp4", ".m4v", ".mxf", ".mkv", ".webm", ".avi", ".mts", ".m2ts",
                                   ".ts", ".mpg", ".mpeg", ".ogv", ".flv", ".y4m", ".nut", ".gif"});
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return byName();
    // The score of the demuxer that takes the file's first bytes best. A raw
    // MJPEG stream scores half of what a matching extension gives (25), an
    // MPEG program stream barely more; below that, a few bytes that happen
    // to look like MP3 or a raw stream would make any file a clip.
    constexpr int kLeastScore = AVPROBE_SCORE_EXTENSION / 2;
    int score = 0;
    const AVInputFormat* format = nullptr;
    // Unreadable: the reader of its kind says why.
    if (!probeFormat(path, format, score)) return byName();
    if (score < kLeastScore || format == nullptr) return false;
    const std::string_view name = format->name;
    // A playlist is the clip reader's to refuse, saying why.
    if (readsOtherFiles(name)) return true;
    if (name.starts_with("mov") && isHeifPicture(path)) return false;
    if (!readsPictures(name)) return true;
    // A raw MJPEG stream begins as a JPEG picture does: it is the pictures
    // after the first that make it a clip.
    if (name != "jpeg_pipe") return false;
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, path.c_str(), format, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    const std::unique_ptr<AVFormatContext, InputFormatCloser> open(raw);
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    int pictures = 0;
    while (packet && pictures < 2 && av_read_frame(raw, packet.get()) >= 0) {
        ++pictures;
        av_packet_unref(packet.get());
    }
    return pictures > 1;
}

namespace {

// An image sequence read as a clip: its frames' files, in order.
struct ImageSequence {
    std::string pattern;  // as the image2 demuxer takes it: "%04d" for the number, "%%" for '%'
    int first = 0, count = 0;
    std::string rate;  // frames a second
};

// Refuses `path`, which `demuxer` reads as a list of what to read.
[[noreturn]] void refuseList(const std::filesystem::path& path, const char* demuxer) {
    throw Failure(kExitInput,
                  cat("cannot read ", inQuotes(path), ": it is a list of other files or addresses to read (",
                      demuxer, "), not a clip; give the clip itself"));
}

std::unique_ptr<AVFormatContext, InputFormatCloser> openFormat(const std::filesystem::path& path,
                                                               const std::optional<ImageSequence>& sequence) {
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    const AVInputFormat* format = nullptr;
    if (sequence) {
        format = av_find_input_format("image2");
        av_dict_set(&options, "pattern_type", "sequence", 0);
        av_dict_set(&options, "start_number", std::to_string(sequence->first).c_str(), 0);
        av_dict_set(&options, "framerate", sequence->rate.c_str(), 0);
    } else {
        // Looked at before any demuxer opens the file: a playlist's opens
        // what it names as it is opened.
        int score = 0;
        const AVInputFormat* found = nullptr;
        if (probeFormat(path, found, score) && found != nullptr && readsOtherFiles(found->name))
            refuseList(path, found->name);
    }
    // Files only: no network address, pipe or other protocol, whatever a
    // demuxer is told to open.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int r =
        avformat_open_input(&raw, sequence ? sequence->pattern.c_str() : path.c_str(), format, &options);
    av_dict_free(&options);
    if (r < 0) throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": ", ffmpegError(r)));
    std::unique_ptr<AVFormatContext, InputFormatCloser> opened(raw);
    if (readsOtherFiles(raw->iformat->name)) refuseList(path, raw->iformat->name);
    return opened;
}

// The PNG sequence `path` names ("keyed.####.png"), its frames on disk
// without a gap, at `rate`; nothing when `path` names one file.
std::optional<ImageSequence> imageSequenceOf(const std::filesystem::path& path, const std::string& rate) {
    const std::optional<FramePattern> pattern = parseFramePattern(path.string());
    if (!pattern) return std::nullopt;
    if (!hasExtension(path, {".png"}))
        throw Failure(kExitUsage,
                      cat("an image sequence is written as a clip from PNG frames (as dozkey writes "
                          "them, straight colour), not ",
                          inQuotes(path)));
    AVRational parsed{0, 1};
    if (av_parse_video_rate(&parsed, rate.c_str()) < 0 || parsed.num <= 0 || parsed.den <= 0)
        throw Failure(kExitUsage,
                      cat("--rate takes frames a second (25, 30000/1001, 29.97), not ", inQuotes(rate)));
    // 23.976, 29.97 and 59.94 are the NTSC rates 24000/1001, 30000/1001 and
    // 60000/1001, as editors take them, not the decimals' own rationals.
    for (const int ntsc : {24, 30, 60})
        if (av_cmp_q(parsed, AVRational{ntsc * 999, 1000}) == 0) parsed = AVRational{ntsc * 1000, 1001};
    const std::vector<int> frames = discoverFrames(*pattern, path.native(), false);
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i] != frames[i - 1] + 1)
            throw Failure(kExitInput,
                          cat("cannot read ", inQuotes(path), ": frame ", std::to_string(frames[i - 1] + 1),
                              " (", inQuotes(pattern->path(frames[i - 1] + 1)),
                              ") is missing; a clip is made from frames without a gap"));
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) out.append(c == '%' ? "%%" : std::string(1, c));
        return out;
    };
    ImageSequence sequence;
    sequence.pattern = cat(escaped(pattern->head), "%0", std::to_string(std::max(1, pattern->padding)), "d",
                           escaped(pattern->tail));
    sequence.first = frames.front();
    sequence.count = int(frames.size());
    sequence.rate = cat(std::to_string(parsed.num), "/", std::to_string(parsed.den));
    return sequence;
}

// Planar Y'CbCr that yuvToRgba() converts: little-endian samples of 8 to 16
// bits in their own planes (no shifts, no shared planes), of the sample size
// of `type`, at most halved across and down. Others go through swscale.
bool convertsDirectly(const AVPixFmtDescriptor& d, SampleType type) {
    constexpr std::uint64_t kOther = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                     AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                                     AV_PIX_FMT_FLAG_BAYER;
    if ((d.flags & kOther) != 0 || (d.flags & AV_PIX_FMT_FLAG_PLANAR) == 0) return false;
    if (d.nb_components < 3 || d.log2_chroma_w > 1 || d.log2_chroma_h > 1) return false;
    const int bits = d.comp[0].depth;
    if (bits < 8 || bits > 16 || (bits > 8) != (type == SampleType::UInt16)) return false;
    for (int c = 0; c < d.nb_components; ++c) {
        const AVComponentDescriptor& comp = d.comp[c];
        if (comp.plane != c || comp.depth != bits || comp.shift != 0 || comp.offset != 0 ||
            comp.step != (bits > 8 ? 2 : 1))
            return false;
    }
    return true;
}

// The planar format that convertsDirectly() takes with the same components,
// bits and subsampling as the Y'CbCr format `d` lays out otherwise (its
// chroma interleaved, as NV12 and P010, or all its samples packed, as
// UYVY 4:2:2), or none. swscale repacks such frames into it sample for
// sample, so that their chroma is interpolated as planar frames' is, at the
// siting the stream gives.
AVPixelFormat planarOf(const AVPixFmtDescriptor& d, SampleType type) {
    constexpr std::uint64_t kOther = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                     AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                                     AV_PIX_FMT_FLAG_BAYER;
    // XYZ is the one other colour model of three components.
    if ((d.flags & kOther) != 0 || d.nb_components < 3 || d.log2_chroma_w > 1 || d.log2_chroma_h > 1 ||
        std::strncmp(d.name, "xyz", 3) == 0)
        return AV_PIX_FMT_NONE;
    const int bits = d.comp[0].depth;
    for (int c = 0; c < d.nb_components; ++c)
        if (d.comp[c].depth != bits) return AV_PIX_FMT_NONE;
    const bool alpha = (d.flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const char* sampling = d.log2_chroma_w == 1 ? (d.log2_chroma_h == 1 ? "420" : "422")
                                                : (d.log2_chroma_h == 1 ? "440" : "444");
    const std::string name =
        cat("yuv", alpha ? "a" : "", sampling, "p", bits > 8 ? cat(std::to_string(bits), "le") : "");
    const AVPixelFormat planar = av_get_pix_fmt(name.c_str());
    const AVPixFmtDescriptor* p = av_pix_fmt_desc_get(planar);
    return p != nullptr && convertsDirectly(*p, type) ? planar : AV_PIX_FMT_NONE;
}

// A colour tag as a file gave it. Demuxers and decoders copy some tags from
// the file unchecked, so a stored value may lie outside its enumeration,
// whose load as the enumeration type is undefined: it is read as the int it
// is stored as, and one outside [0, count) is taken as `unspecified`.
template <class Enum>
int tagOf(const Enum& stored, int count, int unspecified) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &stored, sizeof value);
    return value >= 0 && value < count ? value : unspecified;
}

// A frame's planes as yuvToRgba() reads them, with the chroma siting its
// tag gives (unspecified: co-sited across and centred down, as H.264, HEVC
// and MPEG-2 place 4:2:0 chroma).
template <class Sample>
YuvPlanes<Sample> planesOf(const AVFrame& frame, const AVPixFmtDescriptor& d) {
    YuvPlanes<Sample> planes;
    for (int p = 0; p < 4; ++p) {
        planes.plane[p] = p < d.nb_components ? reinterpret_cast<const Sample*>(frame.data[p]) : nullptr;
        planes.stride[p] = p < d.nb_components ? frame.linesize[p] : 0;
    }
    planes.width = frame.width;
    planes.height = frame.height;
    planes.bits = d.comp[0].depth;
    planes.chromaShiftX = d.log2_chroma_w;
    planes.chromaShiftY = d.log2_chroma_h;
    const int at = tagOf(frame.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    planes.sitingX = at == AVCHROMA_LOC_UNSPECIFIED || at == AVCHROMA_LOC_LEFT ||
                             at == AVCHROMA_LOC_TOPLEFT || at == AVCHROMA_LOC_BOTTOMLEFT
                         ? ChromaSiting::Cosited
                         : ChromaSiting::Centred;
    planes.sitingY =
        at == AVCHROMA_LOC_TOPLEFT || at == AVCHROMA_LOC_TOP ? ChromaSiting::Cosited : ChromaSiting::Centred;
    return planes;
}

}  // namespace

struct ClipReader::State {
    std::filesystem::path path;
    std::optional<ImageSequence> sequence;
    std::unique_ptr<AVFormatContext, InputFormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> decoder;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, SwsFreer> sws;
    AVPixelFormat swsFormat = AV_PIX_FMT_NONE;
    // Frames of a Y'CbCr layout yuvToRgba() does not read, repacked planar.
    std::unique_ptr<SwsContext, SwsFreer> repack;
    AVPixelFormat repackFormat = AV_PIX_FMT_NONE;
    std::unique_ptr<AVFrame, FrameFreer> planar{av_frame_alloc()};
    int video = -1;
    // The frame size at opening; the decoder's own follows the stream.
    int width = 0, height = 0;
    std::vector<int> others;  // indices of the streams handed on (audio)
    int swsMatrix = SWS_CS_ITU709;
    bool fullRange = false;
    ColorTags used;
    std::string note;
    SampleType type = SampleType::UInt8;
    std::optional<int> count;
    int produced = 0;      // frames returned so far
    int videoPackets = 0;  // video packets read so far
    bool flushed = false;
    std::vector<std::shared_ptr<AVPacket>> pending;  // other streams' packets since the last frame
    std::int64_t lastPts = AV_NOPTS_VALUE, step = 0;
    bool variable = false;

    // One frame's time at the stream's rate, in its time base (at least a tick).
    std::int64_t frameTicks() const {
        const AVStream* st = format->streams[video];
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) return 1;
        return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base));
    }
    std::int64_t startPts() const {
        const AVStream* st = format->streams[video];
        return st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    }

    [[noreturn]] void fail(const std::string& why, int at) const {
        throw Failure(kExitInput,
                      cat("cannot read ", inQuotes(path), " at frame ", std::to_string(at), ": ", why));
    }
    [[noreturn]] void fail(const std::string& why) const { fail(why, produced); }

    // The frame a video packet belongs to, by its timestamp (counted from
    // the stream's start at its frame rate), else by its place among the
    // packets read.
    int frameOf(const AVPacket& p) const {
        const AVStream* st = format->streams[video];
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        const std::int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        if (t == AV_NOPTS_VALUE || rate.num <= 0) return videoPackets;
        const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        const std::int64_t n = av_rescale_q_rnd(t - start, st->time_base, av_inv_q(rate),
                                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        return int(std::clamp<std::int64_t>(n, 0, INT_MAX));
    }
};

ClipColorOverride colorOverrideNamed(std::string_view matrix, std::string_view range) {
    ClipColorOverride color;
    if (equalNoCase(matrix, "bt601")) color.matrix = InputMatrix::Bt601;
    if (equalNoCase(matrix, "bt709")) color.matrix = InputMatrix::Bt709;
    if (equalNoCase(range, "limited")) color.range = InputRange::Limited;
    if (equalNoCase(range, "full")) color.range = InputRange::Full;
    return color;
}

ClipReader::ClipReader(const std::filesystem::path& path, const ClipColorOverride& color, int decoderThreads,
                       const std::string& sequenceRate)
    : s_(std::make_unique<State>()) {
    // Failures are reported as dozkey's own messages, naming file and frame.
    av_log_set_level(AV_LOG_QUIET);
    State& s = *s_;
    s.path = path;
    s.sequence = imageSequenceOf(path, sequenceRate.empty() ? kDefaultSequenceRate : sequenceRate);
    if (s.sequence) s.count = s.sequence->count;
    s.format = openFormat(path, s.sequence);
    if (const int r = avformat_find_stream_info(s.format.get(), nullptr); r < 0)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": ", ffmpegError(r)));
    s.video = av_find_best_stream(s.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s.video < 0) throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": it holds no video"));
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        AVStream* st = s.format->streams[i];
        if (int(i) == s.video) continue;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            s.others.push_back(int(i));
        else
            st->discard = AVDISCARD_ALL;
    }
    AVStream* st = s.format->streams[s.video];
    const AVCodecParameters* par = st->codecpar;

    // VP8 and VP9 with alpha: libvpx's decoders keep the alpha that WebM
    // carries beside each frame; the built-in ones drop it.
    const AVCodec* codec = nullptr;
    const AVDictionaryEntry* alphaMode = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
    if (alphaMode != nullptr && std::string_view(alphaMode->value) == "1") {
        if (par->codec_id == AV_CODEC_ID_VP9) codec = avcodec_find_decoder_by_name("libvpx-vp9");
        if (par->codec_id == AV_CODEC_ID_VP8) codec = avcodec_find_decoder_by_name("libvpx");
    }
    if (codec == nullptr) codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": no decoder for its video (",
                                      avcodec_get_name(par->codec_id), ")"));
    s.decoder.reset(avcodec_alloc_context3(codec));
    if (!s.decoder || avcodec_parameters_to_context(s.decoder.get(), par) < 0)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": cannot set up its decoder"));
    s.decoder->thread_count = std::max(1, decoderThreads);
    s.decoder->pkt_timebase = st->time_base;
    // A damaged packet is a failure, not a grey frame.
    s.decoder->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
    // The decoder refuses a frame larger than dozkey keys before taking its
    // memory, as the image reader does with a header's size.
    s.decoder->max_pixels = kMaxImagePixels;
    if (const int r = avcodec_open2(s.decoder.get(), codec, nullptr); r < 0) {
        // The decoder's frame threads are started here; EAGAIN is the
        // system refusing one, as pthread_create() says it.
        if (r == AVERROR(EAGAIN))
            throw ResourceFailure(
                cat("cannot start a thread for the ", codec->name, " decoder: ", ffmpegError(r)));
        throw Failure(kExitInput, cat("cannot read ", inQuotes(path), ": ", ffmpegError(r)));
    }

    if (s.decoder->width <= 0 || s.decoder->height <= 0)
        throw Failure(kExitInput,
                      cat("cannot read ", inQuotes(path), ": its video does not say its frame size"));
    checkPictureSize(path, "its video", s.decoder->width, s.decoder->height);
    s.width = s.decoder->width;
    s.height = s.decoder->height;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(s.decoder->pix_fmt);
    if (desc == nullptr)
        throw Failure(kExitInput,
                      cat("cannot read ", inQuotes(path), ": its video has no known pixel format"));
    s.type = desc->comp[0].depth > 8 ? SampleType::UInt16 : SampleType::UInt8;
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3;

    // The colour: matrix and range from the tags, the user's word over them.
    const int transfer = tagOf(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    const auto space = AVColorSpace(tagOf(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED));
    const int range = tagOf(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    s.used = ColorTags{tagOf(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED), transfer, int(space),
                       range};
    const bool hdr = transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
    const bool wide = space == AVCOL_SPC_BT2020_NCL || space == AVCOL_SPC_BT2020_CL;
    if ((hdr || wide) && !color.matrix)
        throw Failure(kExitInput,
                      cat(inQuotes(path), " is ", wide ? "BT.2020" : "", wide && hdr ? " " : "",
                          hdr ? (transfer == AVCOL_TRC_SMPTE2084 ? "HDR (PQ)" : "HDR (HLG)") : "",
                          " video; dozkey keys BT.601 and BT.709 video and does no tone mapping. Convert it "
                          "to BT.709 first, or give --input-matrix bt709 (or bt601) to key its code values "
                          "as that matrix"));
    // s.used.matrix: the matrix converted by, a tag of the shared table (or,
    // for RGB, none); swscale is set from it.
    if (color.matrix) {
        s.used.matrix = *color.matrix == InputMatrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    } else if (!rgb && colorMatrixOf(space) == nullptr) {
        if (space != AVCOL_SPC_UNSPECIFIED && space != AVCOL_SPC_RESERVED)
            throw Failure(kExitInput,
                          cat(inQuotes(path), " uses the colour matrix ", av_color_space_name(space),
                              ", which dozkey does not convert; give --input-matrix bt709 or bt601 "
                              "to key it as one of those"));
        const bool hd = par->height > 576;
        s.used.matrix = hd ? AVCOL_SPC_BT709 : par->height > 480 ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
        s.note = cat(inQuotes(path), " does not say its colour matrix; taken as ", hd ? "BT.709" : "BT.601",
                     " (", std::to_string(par->height), " lines; --input-matrix bt601|bt709 says otherwise)");
    }
    s.swsMatrix = colorMatrixOr709(s.used.matrix).swscale;
    const bool jpegFormat = s.decoder->pix_fmt == AV_PIX_FMT_YUVJ420P ||
                            s.decoder->pix_fmt == AV_PIX_FMT_YUVJ422P ||
                            s.decoder->pix_fmt == AV_PIX_FMT_YUVJ444P;
    if (color.range)
        s.fullRange = *color.range == InputRange::Full;
    else
        s.fullRange = range == AVCOL_RANGE_JPEG || (range != AVCOL_RANGE_MPEG && jpegFormat);
    if (color.range || s.used.range == AVCOL_RANGE_UNSPECIFIED)
        s.used.range = s.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (rgb) s.used.matrix = AVCOL_SPC_RGB, s.used.range = AVCOL_RANGE_JPEG;
    // A header's frame count is taken only where the container's index
    // lists as many frames (MOV, MP4): an AVI header may claim 2^30 frames
    // of a clip of five, and nothing may be sized or awaited by that. Other
    // clips are counted by their packets (frameCount()).
    if (st->nb_frames > 0 && st->nb_frames <= INT_MAX &&
        avformat_index_get_entries_count(st) == st->nb_frames)
        s.count = int(st->nb_frames);
}

ClipReader::~ClipReader() = default;

int ClipReader::width() const {
    return s_->width;
}
int ClipReader::height() const {
    return s_->height;
}
SampleType ClipReader::type() const {
    return s_->type;
}
AVStream* ClipReader::videoStream() const {
    return s_->format->streams[s_->video];
}
bool ClipReader::progressive() const {
    return videoStream()->codecpar->field_order == AV_FIELD_PROGRESSIVE;
}
std::vector<AVStream*> ClipReader::otherStreams() const {
    std::vector<AVStream*> streams;
    for (const int i : s_->others) streams.push_back(s_->format->streams[i]);
    return streams;
}
ColorTags ClipReader::colorUsed() const {
    return s_->used;
}
const std::string& ClipReader::note() const {
    return s_->note;
}

double ClipReader::startSeconds() const {
    const AVStream* st = videoStream();
    return st->start_time == AV_NOPTS_VALUE ? 0.0 : double(st->start_time) * av_q2d(st->time_base);
}

std::string ClipReader::timecode() const {
    const auto of = [](const AVDictionary* d) -> std::string {
        const AVDictionaryEntry* e = av_dict_get(d, "timecode", nullptr, 0);
        return e != nullptr ? e->value : "";
    };
    std::string tc = of(videoStream()->metadata);
    if (tc.empty()) tc = of(s_->format->metadata);
    for (unsigned i = 0; tc.empty() && i < s_->format->nb_streams; ++i)
        tc = of(s_->format->streams[i]->metadata);
    return tc;
}

int ClipReader::firstNumber() const {
    return s_->sequence ? s_->sequence->first : 0;
}

int ClipReader::frameCount() {
    State& s = *s_;
    if (!s.count) {
        const auto format = openFormat(s.path, s.sequence);
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        int n = 0;
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == s.video) ++n;
            av_packet_unref(packet.get());
        }
        s.count = n;
    }
    return *s.count;
}

bool ClipReader::next(ClipFrame& out, int skipBelow) {
    State& s = *s_;
    AVFrame* frame = s.frame.get();
    for (;;) {
        const int received = avcodec_receive_frame(s.decoder.get(), frame);
        if (received == AVERROR_EOF) {
            if (s.count && s.produced < *s.count)
                s.fail(cat("the file ends after ", std::to_string(s.produced), " of the ",
                           std::to_string(*s.count), " frames its index declares (truncated?)"));
            return false;
        }
        if (received == 0) break;
        if (received != AVERROR(EAGAIN)) s.fail(ffmpegError(received));
        AVPacket* packet = s.packet.get();
        const int read = av_read_frame(s.format.get(), packet);
        if (read == AVERROR_EOF) {
            if (s.flushed) return false;
            s.flushed = true;
            avcodec_send_packet(s.decoder.get(), nullptr);
            continue;
        }
        if (read < 0) s.fail(ffmpegError(read));
        if (packet->stream_index == s.video) {
            const int at = s.frameOf(*packet);
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                av_packet_unref(packet);
                s.fail("its data is cut short or damaged", at);
            }
            ++s.videoPackets;
            const int sent = avcodec_send_packet(s.decoder.get(), packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) s.fail(ffmpegError(sent), at);
        } else {
            std::shared_ptr<AVPacket> kept(av_packet_clone(packet), PacketFreer());
            av_packet_unref(packet);
            if (!kept) throw std::bad_alloc();
            s.pending.push_back(std::move(kept));
        }
    }
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
        av_frame_unref(frame);
        s.fail("its data is damaged");
    }

    out.index = s.produced++;
    out.pts = frame->best_effort_timestamp;
    out.duration = frame->pkt_duration;
    out.type = s.type;
    out.others = std::move(s.pending);
    s.pending.clear();
    if (out.pts == AV_NOPTS_VALUE || (s.lastPts != AV_NOPTS_VALUE && out.pts <= s.lastPts)) {
        // A frame without a timestamp (the last of a short MPEG program
        // stream has none), or one not after the frame before: placed one
        // frame later, as the stream's rate has it. Every output container
        // needs a time for each frame, rising.
        const std::int64_t step = s.step > 0 ? s.step : s.frameTicks();
        out.pts = s.lastPts == AV_NOPTS_VALUE ? s.startPts() : s.lastPts + step;
    } else if (s.lastPts != AV_NOPTS_VALUE) {
        const std::int64_t step = out.pts - s.lastPts;
        if (s.step == 0) s.step = step;
        if (std::llabs(step - s.step) > 1) s.variable = true;
    }
    if (out.duration <= 0) out.duration = s.step > 0 ? s.step : s.frameTicks();
    s.lastPts = out.pts;

    if (out.index < skipBelow) {
        out.pixels.clear();
    } else {
        if (frame->width != width() || frame->height != height()) {
            av_frame_unref(frame);
            s.fail("its size changes within the clip");
        }
        const auto source = AVPixelFormat(frame->format);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
        bool direct = desc != nullptr && convertsDirectly(*desc, s.type);
        const AVFrame* yuv = frame;
        if (const AVPixelFormat planar =
                direct || desc == nullptr ? AV_PIX_FMT_NONE : planarOf(*desc, s.type);
            planar != AV_PIX_FMT_NONE) {
            if (!s.repack || source != s.repackFormat) {
                s.repack.reset(
                    sws_getContext(frame->width, frame->height, source, frame->width, frame->height, planar,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
                if (!s.repack) s.fail(cat("cannot convert its pixel format ", av_get_pix_fmt_name(source)));
                s.repackFormat = source;
                av_frame_unref(s.planar.get());
                s.planar->format = planar;
                s.planar->width = frame->width;
                s.planar->height = frame->height;
                if (av_frame_get_buffer(s.planar.get(), 0) < 0) throw std::bad_alloc();
            }
            sws_scale(s.repack.get(), frame->data, frame->linesize, 0, frame->height, s.planar->data,
                      s.planar->linesize);
            s.planar->chroma_location =
                AVChromaLocation(tagOf(frame->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED));
            yuv = s.planar.get();
            desc = av_pix_fmt_desc_get(planar);
            direct = true;
        }
        if (!direct && (!s.sws || source != s.swsFormat)) {
            s.sws.reset(sws_getContext(
                frame->width, frame->height, source, frame->width, frame->height,
                s.type == SampleType::UInt16 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA,
                SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT,
                nullptr, nullptr, nullptr));
            if (!s.sws) s.fail(cat("cannot convert its pixel format ", av_get_pix_fmt_name(source)));
            // The matrix and range set explicitly; the output is full-range RGB.
            const int* table = sws_getCoefficients(s.swsMatrix);
            sws_setColorspaceDetails(s.sws.get(), table, s.fullRange ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
            s.swsFormat = source;
        }
        const std::size_t bytes = s.type == SampleType::UInt16 ? 8 : 4;
        out.pixels.resize(std::size_t(frame->width) * std::size_t(frame->height) * bytes);
        const auto stride = std::ptrdiff_t(std::size_t(frame->width) * bytes);
        const LumaWeights weights = colorMatrixOr709(s.used.matrix).weights;
        if (direct && s.type == SampleType::UInt16) {
            yuvToRgba(planesOf<std::uint16_t>(*yuv, *desc), weights, s.fullRange,
                      reinterpret_cast<std::uint16_t*>(out.pixels.data()), stride);
        } else if (direct) {
            yuvToRgba(planesOf<std::uint8_t>(*yuv, *desc), weights, s.fullRange, out.pixels.data(), stride);
        } else {
            uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {int(stride), 0, 0, 0};
            sws_scale(s.sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        }
    }
    av_frame_unref(frame);
    return true;
}

std::vector<std::shared_ptr<AVPacket>> ClipReader::takeOthers() {
    std::vector<std::shared_ptr<AVPacket>> taken = std::move(s_->pending);
    s_->pending.clear();
    return taken;
}

std::string ClipReader::variableRateWarning() const {
    if (!s_->variable) return "";
    return cat(inQuotes(s_->path),
               " has a variable frame rate: its frames are keyed and written with their own timestamps, "
               "which some editors do not expect (make it constant first with ffmpeg's -fps_mode cfr)");
}

}  // namespace dozkey
