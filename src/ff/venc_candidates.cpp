/*
 * Builds the ordered list of encoder names to try from the adapter's vendor, the settings and the
 * picture size. The CPU adapter takes a fixed software list; other adapters combine API suffixes
 * with codec names. The functions keep no state.
 */
#include "ff/venc_candidates.h"

#include <string_view>

namespace vastrel::ff {
namespace {

// The maximum frame size and macroblock rate of H.264 level 5.2: larger or faster
// pictures leave H.264 out.
constexpr uint64_t h264_max_macroblocks = 36'864;
constexpr uint64_t h264_max_macroblock_rate = 2'073'600;

std::vector<std::string_view> vendor_suffixes(uint32_t vendor_id, Encoder encoder)
{
    switch (encoder) {
    case Encoder::nvenc:
        return {"nvenc"};
    case Encoder::amf:
        // AMD's Linux encoders are reached through VAAPI when AMF is absent.
        return {"amf", "vaapi"};
    // Both APIs are listed whatever the vendor, which decides only their order.
    default:
        if (vendor_id == nvidia_vendor_id) {
            return {"nvenc", "vaapi"};
        }
        return {"vaapi", "nvenc"};
    }
}

std::vector<std::string_view> hardware_codecs(Codec codec, uint32_t width, uint32_t height, uint32_t fps)
{
    switch (codec) {
    case Codec::h264:
        return {"h264"};
    case Codec::hevc:
        return {"hevc"};
    case Codec::av1:
        return {"av1"};
    default: {
        // Partial blocks count as whole: 1920x1080 gives 120 x 68 = 8,160. 3840x2160 gives 32,400,
        // which at 60 fps is 1,944,000 per second and keeps H.264; at 120 fps it is dropped.
        const uint64_t macroblocks = uint64_t{(width + 15) / 16} * uint64_t{(height + 15) / 16};
        if (macroblocks <= h264_max_macroblocks && macroblocks * fps <= h264_max_macroblock_rate) {
            return {"av1", "h264", "hevc"};
        }
        return {"av1", "hevc"};
    }
    }
}

std::vector<std::string> cpu_candidates(Codec codec)
{
    switch (codec) {
    case Codec::h264:
        return {"libx264"};
    case Codec::hevc:
        return {"libx265"};
    case Codec::av1:
        return {"libsvtav1"};
    default:
        // H.264 comes first here, while the hardware list prefers AV1.
        return {"libx264", "libsvtav1"};
    }
}

}  // namespace

std::vector<std::string> encoder_candidates(uint32_t vendor_id, Codec codec, Encoder encoder, uint32_t width,
                                            uint32_t height, uint32_t fps)
{
    if (vendor_id == cpu_vendor_id) {
        return cpu_candidates(codec);
    }
    std::vector<std::string> names;
    // The suffix is the outer loop, so one API is tried with each codec before the next API:
    // av1_vaapi, h264_vaapi, hevc_vaapi, then av1_nvenc.
    for (std::string_view suffix : vendor_suffixes(vendor_id, encoder)) {
        for (std::string_view name : hardware_codecs(codec, width, height, fps)) {
            names.push_back(std::string(name) + "_" + std::string(suffix));
        }
    }
    return names;
}

bool is_cpu_encoder(std::string_view name) { return name.starts_with("lib"); }

}  // namespace vastrel::ff
