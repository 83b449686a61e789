#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <spa/buffer/buffer.h>
#include <spa/pod/builder.h>

#include "video/picture_copy.h"

namespace vastrel::video {

// What the shared screen's stream and the compositor agree on. The stream offers
// packed 8-bit RGB in either byte order at any size and no more pictures a second than
// the recording takes; once the compositor fixed the format, the stream asks for
// buffers in plain memory with a header and, for metadata cursors, room for the
// pointer's bitmap.

// The largest cursor bitmap the stream takes; compositors send none bigger than asked.
inline constexpr int32_t max_cursor_side = 1024;

// How the bytes of a picture or cursor bitmap in `format` (a spa_video_format) lie;
// none for a format the stream does not take.
std::optional<PixelOrder> pixel_order(uint32_t format);

// The format the compositor fixed, as it named it.
struct ScreenFormat {
    uint32_t format = 0;  // a spa_video_format
    int32_t width = 0;
    int32_t height = 0;
};

// None when `param` is no raw video format.
std::optional<ScreenFormat> parse_screen_format(const spa_pod* param);

// A rectangle of a picture, in pixels.
struct PictureRegion {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PictureRegion&) const = default;
};

// The part of a `width` x `height` buffer that holds the picture: the compositor's crop
// region clamped to the buffer (a shared window comes in a buffer of its monitor's size,
// the window's own picture marked by the crop), or the whole buffer without a region, or
// with one that leaves less than 2x2 pixels.
PictureRegion visible_region(const std::optional<PictureRegion>& crop, int32_t width, int32_t height);

// The crop region a buffer carries, if any.
std::optional<PictureRegion> crop_region(const spa_buffer& buffer);

// The formats offered when the stream connects, built in `builder`.
const spa_pod* offered_formats(spa_pod_builder& builder, uint32_t fps);

// The buffer and metadata parameters that answer a fixed format, built in `builder`;
// `crop` asks for the crop region with each buffer.
std::vector<const spa_pod*> buffer_params(spa_pod_builder& builder, bool metadata_cursor, bool crop);

}  // namespace vastrel::video
