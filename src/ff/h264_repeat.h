#pragma once

#include <cstdint>
#include <span>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/error.h"
#include "core/packet.h"
#include "ff/h264_stream.h"

namespace vastrel::ff::h264 {

// Repeats of the newest picture of an encoder's H.264 stream, written without the
// encoder: a P picture whose macroblocks are all skipped, so it decodes to exactly the
// picture before it. Encoding an unchanged screen again costs a software encoder
// nearly as much as a moving one; a repeat costs microseconds.
//
// Each repeat is a reference picture and takes the next frame number, so the encoder's
// later pictures are renumbered (`follow`) until its next IDR picture. With a single
// reference frame, what the encoder's next picture predicts from is the repeat, which
// holds the same pixels as the encoder's own last picture.
class PictureRepeater {
public:
    // Fails for a stream a repeat could not follow (see read_stream_params) or one
    // without arithmetic coding.
    static Result<PictureRepeater> for_stream(std::span<const uint8_t> header);

    // Renumbers one encoder packet of Annex B slices after the repeats sent before it.
    Result<> follow(AVPacket& packet);

    // A packet that shows the newest picture again at `pts`. Only valid after a packet
    // of the encoder went through `follow`.
    Result<AvPacketPtr> repeat(int64_t pts);

private:
    explicit PictureRepeater(StreamParams params) : params_(params) {}

    uint32_t max_frame_num() const { return 1u << params_.log2_max_frame_num; }

    StreamParams params_;
    uint32_t repeats_since_idr_ = 0;  // modulo the largest frame number
    uint32_t last_reference_frame_num_ = 0;  // as written
};

}  // namespace vastrel::ff::h264
