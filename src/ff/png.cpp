/*
 * Makes a PNG from one picture with a codec context that lives for a single call. The size is
 * checked, the encoder opened, the pixels repacked into an RGB24 frame, and the one packet that
 * comes back is copied out as the file's bytes. Every FFmpeg object is put in an owning pointer
 * once allocated, so each early return frees what exists by then.
 */
#include "ff/png.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ff/check.h"
#include "ff/hw.h"
#include "ff/venc.h"

namespace vastrel::ff {
namespace {

struct AvPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The capture's BGRX into the encoder's RGB24; the undefined fourth byte is dropped.
void copy_as_rgb(const uint8_t* bgrx, int32_t stride_bytes, AVFrame& frame)
{
    for (int32_t y = 0; y < frame.height; ++y) {
        // Each side steps by its own row length, as both may be padded. The cast does the
        // multiplication in pointer width, where a large picture does not overflow 32 bits.
        const uint8_t* source = bgrx + static_cast<ptrdiff_t>(y) * stride_bytes;
        uint8_t* target = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        for (int32_t x = 0; x < frame.width; ++x) {
            // Blue comes first in the source and red first in the target: pixel 2 reads bytes 10,
            // 9 and 8 and writes them to 6, 7 and 8.
            target[3 * x] = source[4 * x + 2];
            target[3 * x + 1] = source[4 * x + 1];
            target[3 * x + 2] = source[4 * x];
        }
    }
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const uint8_t* bgrx, int32_t width, int32_t height, int32_t stride_bytes)
{
    if (width < 1 || height < 1 || stride_bytes < width * 4) {
        return fail("no picture to encode: {}x{}, {} bytes a row", width, height, stride_bytes);
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        return fail("this FFmpeg has no PNG encoder");
    }
    auto allocated = check_alloc(avcodec_alloc_context3(codec), "avcodec_alloc_context3");
    if (!allocated) {
        return std::unexpected(allocated.error());
    }
    AvCodecContextPtr context(*allocated);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    // avcodec_open2 refuses an encoder without a time base; a single picture gives its value no
    // meaning.
    context->time_base = AVRational{1, 1};
    if (auto opened = check_av(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2"); !opened) {
        return std::unexpected(opened.error());
    }

    auto frame_allocated = check_alloc(av_frame_alloc(), "av_frame_alloc");
    if (!frame_allocated) {
        return std::unexpected(frame_allocated.error());
    }
    AvFramePtr frame(*frame_allocated);
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    // Needs the format and size set above. Alignment 0 lets FFmpeg choose, so linesize can exceed
    // width * 3.
    if (auto buffer = check_av(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer"); !buffer) {
        return std::unexpected(buffer.error());
    }
    copy_as_rgb(bgrx, stride_bytes, *frame);

    auto packet_allocated = check_alloc(av_packet_alloc(), "av_packet_alloc");
    if (!packet_allocated) {
        return std::unexpected(packet_allocated.error());
    }
    std::unique_ptr<AVPacket, AvPacketDeleter> packet(*packet_allocated);
    if (auto sent = check_av(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame"); !sent) {
        return std::unexpected(sent.error());
    }
    // The PNG encoder hands back a picture's packet at once, so no end of stream is sent first.
    if (auto received = check_av(avcodec_receive_packet(context.get(), packet.get()), "avcodec_receive_packet");
        !received) {
        return std::unexpected(received.error());
    }
    return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace vastrel::ff
