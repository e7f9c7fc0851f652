// Owners of the FFmpeg libraries' objects, for std::unique_ptr: each gives
// its object back to the library on every path.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace dozkey {

// An input opened by avformat_open_input().
struct InputFormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// An output made by avformat_alloc_output_context2(), its file closed too.
struct OutputFormatFreer {
    void operator()(AVFormatContext* f) const {
        if (f->pb != nullptr) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace dozkey
