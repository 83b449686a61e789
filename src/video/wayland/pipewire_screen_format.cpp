/*
 * Translates between PipeWire's format, buffer and metadata descriptions and the plain types of
 * the capture code. One half builds the pods the stream sends, first the formats on offer and then
 * the buffer and metadata requests; the other half reads back the fixed format and the crop region
 * of a buffer. Built pods lie in the caller's builder storage, so the returned pointers are good
 * only as long as that storage is.
 */
#include "video/wayland/pipewire_screen_format.h"

#include <algorithm>
#include <cstdint>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

namespace vastrel::video {
namespace {

// An int, as the parameter's pod wants it.
constexpr int cursor_meta_bytes(int32_t side)
{
    // The cursor and bitmap headers plus 4 bytes a pixel: a side of 64 adds 16,384 bytes, and the
    // largest side of 1024 adds 4,194,304, which still fits an int.
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

}  // namespace

std::optional<PixelOrder> pixel_order(uint32_t format)
{
    // Variants with alpha and with an undefined fourth byte give the same order, as only the
    // places of red and blue differ.
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return PixelOrder::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return PixelOrder::rgbx;
    default:
        return std::nullopt;
    }
}

std::optional<ScreenFormat> parse_screen_format(const spa_pod* param)
{
    spa_video_info_raw info{};
    uint32_t media_type = 0;
    uint32_t media_subtype = 0;
    // The media type is checked before the raw video fields are read, because those exist only in
    // a raw video format. The pixel format itself is passed on unchecked; pixel_order tells
    // whether it can be read.
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        return std::nullopt;
    }
    return ScreenFormat{info.format, static_cast<int32_t>(info.size.width), static_cast<int32_t>(info.size.height)};
}

const spa_pod* offered_formats(spa_pod_builder& builder, uint32_t fps)
{
    const spa_rectangle default_size{1280, 720};
    const spa_rectangle min_size{1, 1};
    const spa_rectangle max_size{16384, 16384};
    // A rate of 0/1 stands for a variable rate: pictures come when the screen changes, and the
    // maximum rate below sets the limit.
    const spa_fraction no_rate{0, 1};
    const spa_fraction max_rate{fps, 1};
    const spa_fraction min_rate{1, 1};
    // In a choice the first value is the default and the alternatives follow, so BGRx appears
    // twice and the count is 5 for four formats. The rate range needs `fps` to be at least 1, or
    // its maximum would lie below its minimum.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&no_rate), SPA_FORMAT_VIDEO_maxFramerate,
        // Never more pictures than the recording takes.
        SPA_POD_CHOICE_RANGE_Fraction(&max_rate, &min_rate, &max_rate)));
}

std::vector<const spa_pod*> buffer_params(spa_pod_builder& builder, bool metadata_cursor, bool crop)
{
    // Plain memory only: without a GPU no compositor offers mappable DMA buffers.
    std::vector<const spa_pod*> params;
    // Asks for 4 buffers and accepts 2 to 16. The data types are a bit mask, and these two are the
    // ones StreamBuffer can read.
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))));
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header))))));
    if (metadata_cursor) {
        params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursor_meta_bytes(64), cursor_meta_bytes(1), cursor_meta_bytes(max_cursor_side)))));
    }
    if (crop) {
        params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_region))))));
    }
    return params;
}

PictureRegion visible_region(const std::optional<PictureRegion>& crop, int32_t width, int32_t height)
{
    const PictureRegion whole{0, 0, width, height};
    if (!crop) {
        return whole;
    }
    // The position is clamped first, so that the size can be limited to what remains right of and
    // below it. In a 1920 pixel wide buffer, a crop at x 1800 with width 300 becomes 120 wide; one
    // at x 2000 becomes 0 wide and yields the whole buffer.
    const int32_t x = std::clamp(crop->x, 0, width);
    const int32_t y = std::clamp(crop->y, 0, height);
    const PictureRegion clamped{x, y, std::clamp(crop->width, 0, width - x), std::clamp(crop->height, 0, height - y)};
    return clamped.width >= 2 && clamped.height >= 2 ? clamped : whole;
}

std::optional<PictureRegion> crop_region(const spa_buffer& buffer)
{
    const auto* crop = static_cast<const spa_meta_region*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (crop == nullptr || !spa_meta_region_is_valid(crop)) {
        return std::nullopt;
    }
    // The sizes are unsigned, so they are capped before the cast to keep them from turning
    // negative.
    return PictureRegion{crop->region.position.x, crop->region.position.y,
                         static_cast<int32_t>(std::min<uint32_t>(crop->region.size.width, INT32_MAX)),
                         static_cast<int32_t>(std::min<uint32_t>(crop->region.size.height, INT32_MAX))};
}

}  // namespace vastrel::video
