// A one-input libavfilter chain ("pp=li", "atadenoise=s=5") on one thread, fed yuv422p frames
// made of a YUY2 picture's bytes. Shared by the benchmark and its amd64 peer program.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

// Turns one packed YUY2 picture into a planar 4:2:2 frame and runs it repeatedly through a filter
// graph built from a text description. The constructor builds the graph and fills the frame; each
// Push then sends that frame in and discards what comes out. Call Push only when ok() is true,
// since a failed setup can leave the frames null.
class FilterChain {
public:
    FilterChain(int w, int h, const uint8_t* yuy2, const char* description) {
        graph_ = avfilter_graph_alloc();
        graph_->nb_threads = 1;
        char args[256];
        std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1", w, h,
                      AV_PIX_FMT_YUV422P);
        if (avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) <
                0)
            return;
        // The names are from the caller's side: "outputs" is the source's open output, which feeds
        // the chain's input, and "inputs" is the sink's.
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        ok_ = avfilter_graph_parse_ptr(graph_, description, &inputs, &outputs, nullptr) >= 0 &&
              avfilter_graph_config(graph_, nullptr) >= 0;
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        in_ = av_frame_alloc();
        out_ = av_frame_alloc();
        in_->width = w;
        in_->height = h;
        in_->format = AV_PIX_FMT_YUV422P;
        ok_ = ok_ && av_frame_get_buffer(in_, 32) >= 0;
        for (int y = 0; ok_ && y < h; ++y) {
            const uint8_t* row = &yuy2[static_cast<size_t>(y) * w * 2];
            // YUY2 stores two pixels in four bytes as Y0 U Y1 V, so x = 1 takes luma from byte 2,
            // and chroma pair 1 takes U from byte 5 and V from byte 7.
            for (int x = 0; x < w; ++x)
                in_->data[0][y * in_->linesize[0] + x] = row[2 * x];
            for (int x = 0; x < w / 2; ++x) {
                in_->data[1][y * in_->linesize[1] + x] = row[4 * x + 1];
                in_->data[2][y * in_->linesize[2] + x] = row[4 * x + 3];
            }
        }
    }
    ~FilterChain() {
        av_frame_free(&in_);
        av_frame_free(&out_);
        // Freeing the graph also frees src_ and sink_, which it owns.
        avfilter_graph_free(&graph_);
    }
    bool ok() const { return ok_; }
    void Push() {
        in_->pts = pts_++;
        in_->data[0][pts_ % 64] ^= 0x11;  // frames differ
        // KEEP_REF leaves in_ holding its buffers; without it the call would take them and reset
        // the frame, and the next Push would have no data.
        if (av_buffersrc_add_frame_flags(src_, in_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return;
        // One input may yield no picture or several, so the sink is drained until it reports an
        // error or has nothing ready.
        while (av_buffersink_get_frame(sink_, out_) >= 0)
            av_frame_unref(out_);
    }

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* in_ = nullptr;
    AVFrame* out_ = nullptr;
    int64_t pts_ = 0;
    bool ok_ = false;
};
