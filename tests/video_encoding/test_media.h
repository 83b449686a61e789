#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/packet.h"

namespace vastrel::test {

// Paints a picture that differs from frame to frame (a gradient and a moving block)
// into a 4:2:0 frame (NV12 or YUV420P).
void paint_moving_picture(AVFrame& frame, int64_t index);

// Writes packets into an MP4 file, the way a clip holds them.
void write_mp4(const std::filesystem::path& path, const StreamDescription& stream,
               const std::vector<EncodedPacket>& packets);

// ffprobe's "key=value" lines for the first video stream's entries.
std::string probe_stream(const std::filesystem::path& path, const std::string& entries);

struct DecodedFrame {
    int64_t slot = 0;
    bool key = false;
};
// Every frame ffmpeg decodes from the file, in presentation order.
std::vector<DecodedFrame> decode_frames(const std::filesystem::path& path, int fps);

// The luma plane of every frame ffmpeg decodes from the file, and what the decoder
// warned about (empty for a clean stream).
struct DecodedLuma {
    std::vector<std::vector<uint8_t>> frames;
    std::string warnings;
};
DecodedLuma decode_luma(const std::filesystem::path& path, int width, int height);

// Peak signal-to-noise ratio in dB between a decoded luma plane and a picture's.
double luma_psnr(const std::vector<uint8_t>& decoded, const AVFrame& picture);

// A fresh temporary folder for one test.
std::filesystem::path temp_dir(const std::string& name);

}  // namespace vastrel::test
