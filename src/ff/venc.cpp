/*
 * Opens a video encoder by name and moves pictures through it. A picture comes from `new_picture`,
 * goes through `prepare`, which uploads it for VAAPI, and then to `encode_frame`, which sends it
 * and hands every finished packet to the sink. For an unchanged picture `encode_repeat` lets the
 * repeater write the packet when the stream allows it, and encodes otherwise. Both paths share
 * frames_in_encoder_ and last_keyframe_pts_, which decide whether a repeat may come next. An
 * encoding failure sets failed_, and the destructor then skips its flush.
 */
#include "ff/venc.h"

#include <fmt/format.h>

#include <algorithm>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "ff/api_versions.h"
#include "ff/check.h"
#include "notify/log.h"

namespace vastrel::ff {
namespace {

struct AvDictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

bool offers_format(const AVCodec& codec, AVPixelFormat format)
{
    const auto formats = supported_pixel_formats(codec);
    return std::ranges::find(formats, format) != formats.end();
}

// The CPU encoders without NV12 (libx265, libsvtav1) take planar 4:2:0.
AVPixelFormat picture_format_for(const AVCodec& codec, EncoderFamily family)
{
    // Families other than cpu get NV12 without a look at the list. A CPU encoder that names no
    // formats yields an empty list and so ends up with YUV420P.
    if (family != EncoderFamily::cpu || offers_format(codec, AV_PIX_FMT_NV12)) {
        return AV_PIX_FMT_NV12;
    }
    return AV_PIX_FMT_YUV420P;
}

AVHWDeviceType device_type(AVBufferRef* device)
{
    // A missing device gives NONE, so the caller's one comparison catches both no device and one
    // of the wrong type.
    if (device == nullptr) {
        return AV_HWDEVICE_TYPE_NONE;
    }
    return reinterpret_cast<const AVHWDeviceContext*>(device->data)->type;
}

void fill_context(AVCodecContext& context, const VideoParams& params, AVPixelFormat pix_fmt,
                  AVPixelFormat sw_pix_fmt)
{
    const int fps = static_cast<int>(params.fps);
    context.width = static_cast<int>(params.width);
    context.height = static_cast<int>(params.height);
    // One tick is one frame, so a pts counts frames: at 60 fps, pts 120 is two seconds in, which
    // is also the keyframe distance set below.
    context.time_base = AVRational{1, fps};
    context.framerate = AVRational{fps, 1};
    context.bit_rate = static_cast<int64_t>(params.bit_rate);
    context.rc_max_rate = static_cast<int64_t>(params.bit_rate);
    context.rc_buffer_size = static_cast<int>(params.bit_rate);  // one second of data
    context.gop_size = 2 * fps;
    context.max_b_frames = 0;  // packets in presentation order
    context.pix_fmt = pix_fmt;
    context.sw_pix_fmt = sw_pix_fmt;
    context.color_primaries = AVCOL_PRI_BT709;
    context.color_trc = AVCOL_TRC_BT709;
    context.colorspace = AVCOL_SPC_BT709;
    context.color_range = AVCOL_RANGE_MPEG;
    // Puts the parameter sets in extradata, where the repeater and the MP4 muxer look for them,
    // instead of only in the packets.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

}  // namespace

VideoEncoder::~VideoEncoder()
{
    // Covers a context that was moved away, one that never opened, and one that failed while
    // encoding; none of these is flushed.
    if (!context_ || !avcodec_is_open(context_.get()) || failed_) {
        return;
    }
    if (!any_frame_sent_) {
        // libsvtav1 blocks for good when it is closed without an end of stream, and on an
        // end of stream that no frame came before: it gets one black frame to end.
        if (name_ != "libsvtav1") {
            return;
        }
        auto picture = new_picture();
        if (!picture) {
            return;
        }
        AVFrame& black = **picture;
        paint_black(black);
        black.pts = 0;
        if (avcodec_send_frame(context_.get(), &black) < 0) {
            return;
        }
    }
    // A null frame starts the end of the stream. The packets drained here are dropped, so a caller
    // who wants them passes a null frame to `encode_frame` beforehand; the loop then ends at once.
    avcodec_send_frame(context_.get(), nullptr);
    AvPacketPtr packet(av_packet_alloc());
    while (packet && avcodec_receive_packet(context_.get(), packet.get()) >= 0) {
        av_packet_unref(packet.get());
    }
}

Result<AvFramePtr> VideoEncoder::new_picture() { return pictures_.get_frame(); }

Result<AvFramePtr> VideoEncoder::prepare(AvFramePtr picture)
{
    if (family_ != EncoderFamily::vaapi) {
        return picture;
    }
    auto surface = get_hw_frame(surfaces_.get());
    if (surface) {
        // Only the pixels are transferred: a pts set on the system picture does not reach the
        // surface, so it belongs on the frame returned here. The system picture is freed on
        // return.
        if (auto checked = check_av(av_hwframe_transfer_data(surface->get(), picture.get(), 0),
                                    "av_hwframe_transfer_data");
            !checked) {
            surface = std::unexpected(checked.error());
        }
    }
    // Reported without setting failed_, so the destructor still flushes the codec.
    if (!surface && report_failure_) {
        report_failure_(surface.error());
    }
    return surface;
}

// A null frame flushes the encoder, and does nothing if no frame was ever sent. The lambda gathers
// every way to fail, so that mark_failed runs in one place.
Result<> VideoEncoder::encode_frame(AVFrame* frame, const PacketSink& sink)
{
    if (frame == nullptr && !any_frame_sent_) {
        return {};
    }
    auto result = [&]() -> Result<> {
        if (repeater_ && frame != nullptr) {
            // Repeats bypass the encoder, so its own gop_size count misses them: after 20 encoded
            // pictures and 100 repeats it has counted 20, not 120. The keyframe is therefore
            // chosen from the pts.
            frame->pict_type = keyframe_due(frame->pts) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        }
        if (auto sent = check_av(avcodec_send_frame(context_.get(), frame), "avcodec_send_frame"); !sent) {
            return sent;
        }
        if (frame != nullptr) {
            ++frames_in_encoder_;
            any_frame_sent_ = true;
        }
        while (true) {
            AvPacketPtr packet(av_packet_alloc());
            if (!packet) {
                return fail("av_packet_alloc failed");
            }
            const int code = avcodec_receive_packet(context_.get(), packet.get());
            // Both are normal ends: EAGAIN means the encoder wants another frame first, EOF that a
            // flush is complete.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return {};
            }
            if (auto received = check_av(code, "avcodec_receive_packet"); !received) {
                return received;
            }
            if (packet->duration == 0) {
                packet->duration = 1;  // one frame in the 1/fps time base
            }
            --frames_in_encoder_;
            if (packet->flags & AV_PKT_FLAG_KEY) {
                last_keyframe_pts_ = packet->pts;
            }
            if (repeater_) {
                // Must come before the sink, since the packet's frame number has to account for
                // the repeats already sent. It also runs when there were none, because `repeat` is
                // only valid after it.
                if (auto followed = repeater_->follow(*packet); !followed) {
                    return followed;
                }
            }
            sink(std::move(packet));
        }
    }();
    if (!result) {
        mark_failed(result.error());
    }
    return result;
}

Result<> VideoEncoder::encode_repeat(AVFrame& frame, const PacketSink& sink)
{
    // A frame still inside the encoder would come out after the repeat although it is older, so
    // the count must be 0. There must also be a keyframe to build on, and none due now. Otherwise
    // the frame is encoded, so it has to hold the full picture in either case.
    const bool can_repeat = repeater_ && frames_in_encoder_ == 0 && last_keyframe_pts_ && !keyframe_due(frame.pts);
    if (!can_repeat) {
        return encode_frame(&frame, sink);
    }
    auto packet = repeater_->repeat(frame.pts);
    if (!packet) {
        mark_failed(packet.error());
        return std::unexpected(packet.error());
    }
    sink(std::move(*packet));
    return {};
}

void VideoEncoder::mark_failed(const Error& error)
{
    failed_ = true;
    if (report_failure_) {
        report_failure_(error);
    }
}

Result<> VideoEncoder::set_header(std::span<const uint8_t> header)
{
    // libavcodec frees extradata itself, so it must come from FFmpeg's allocator, with zeroed
    // padding that extradata_size leaves out. The old header is released only after the copy, so a
    // failed allocation keeps it.
    auto* bytes = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (bytes == nullptr) {
        return fail("av_mallocz failed");
    }
    std::ranges::copy(header, bytes);
    av_freep(&context_->extradata);
    context_->extradata = bytes;
    context_->extradata_size = static_cast<int>(header.size());
    return {};
}

Result<VideoEncoder> open_encoder_by_name(const std::string& name, AVBufferRef* device, const VideoParams& params)
{
    return open_encoder_with_options(name, device, params, {});
}

Result<VideoEncoder> open_encoder_with_options(const std::string& name, AVBufferRef* device,
                                               const VideoParams& params, const EncoderOptions& extra)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr) {
        return fail("encoder {} is not in this FFmpeg build", name);
    }
    const EncoderFamily family = encoder_family(name);
    const AVPixelFormat sw_pix_fmt = picture_format_for(*codec, family);
    const int width = static_cast<int>(params.width);
    const int height = static_cast<int>(params.height);

    auto pictures = SystemFramePool::create(sw_pix_fmt, width, height);
    if (!pictures) {
        return std::unexpected(pictures.error());
    }
    // A return before the codec is open destroys this object without a flush, as its destructor
    // checks avcodec_is_open.
    VideoEncoder encoder(name, family, std::move(*pictures));
    AVPixelFormat pix_fmt = sw_pix_fmt;
    if (family == EncoderFamily::vaapi) {
        if (device_type(device) != AV_HWDEVICE_TYPE_VAAPI) {
            return fail("encoder {} needs a VAAPI device", name);
        }
        auto surfaces = create_hw_frames(device, sw_pix_fmt, width, height);
        if (!surfaces) {
            return std::unexpected(surfaces.error());
        }
        encoder.surfaces_ = std::move(*surfaces);
        // The codec now takes VAAPI surfaces, while sw_pix_fmt still tells the layout of the
        // pixels inside them.
        pix_fmt = AV_PIX_FMT_VAAPI;
    }
    if (device != nullptr) {
        auto reference = new_reference(device);
        if (!reference) {
            return std::unexpected(reference.error());
        }
        encoder.device_ = std::move(*reference);
    }

    encoder.context_.reset(avcodec_alloc_context3(codec));
    if (!encoder.context_) {
        return fail("avcodec_alloc_context3 failed");
    }
    AVCodecContext& context = *encoder.context_;
    fill_context(context, params, pix_fmt, sw_pix_fmt);
    if (name == "libsvtav1") {
        // SVT-AV1 rejects a peak rate equal to the target; its constant-rate mode
        // (private options) holds the cap instead.
        context.rc_max_rate = 0;
    }
    // NVENC gets no device: it makes its own CUDA context on the first GPU that can
    // encode this codec, and reads the system-memory pictures from there.
    if (encoder.surfaces_) {
        // The context gets a reference of its own, which libavcodec releases with it; surfaces_
        // keeps the other for `prepare`.
        context.hw_frames_ctx = av_buffer_ref(encoder.surfaces_.get());
        if (context.hw_frames_ctx == nullptr) {
            return fail("av_buffer_ref failed");
        }
    }

    AVDictionary* raw_options = nullptr;
    // The later list wins, as av_dict_set overwrites an existing key: a preset in both lists ends
    // up with the value from `extra`.
    for (const auto& options : {encoder_options(name), extra}) {
        for (const auto& [key, value] : options) {
            av_dict_set(&raw_options, key.c_str(), value.c_str(), 0);
        }
    }
    // Takes the options it knows and leaves the rest in the dictionary. Those are logged below,
    // before the result is checked, and an unknown name alone does not make the opening fail.
    const int opened = avcodec_open2(&context, codec, &raw_options);
    std::unique_ptr<AVDictionary, AvDictionaryDeleter> left_over(raw_options);
    for (const AVDictionaryEntry* entry = av_dict_get(left_over.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX);
         entry != nullptr; entry = av_dict_get(left_over.get(), "", entry, AV_DICT_IGNORE_SUFFIX)) {
        log::warn(log::ff_venc, "{}: option {} was not accepted", name, entry->key);
    }
    if (auto checked = check_av(opened, fmt::format("open {}", name)); !checked) {
        return std::unexpected(checked.error());
    }
    if (name == "libx264") {
        auto repeater = h264::PictureRepeater::for_stream({context.extradata, static_cast<size_t>(context.extradata_size)});
        // A stream the repeater cannot handle is no error: repeater_ stays empty and
        // `encode_repeat` encodes each picture.
        if (repeater) {
            encoder.repeater_ = std::move(*repeater);
        } else {
            log::info(log::ff_venc, "{}: unchanged pictures are encoded again: {}", name, repeater.error().to_string());
        }
    }
    return encoder;
}

}  // namespace vastrel::ff
