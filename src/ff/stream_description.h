#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/error.h"
#include "core/packet.h"

namespace vastrel::ff {

// What an opened encoder tells about its output stream, as the backlog and the muxer
// keep it.
Result<StreamDescription> describe_stream(const AVCodecContext& encoder);

}  // namespace vastrel::ff
