#pragma once

// Test support for the recording core: real encoders that fill backlogs, ffprobe output,
// and a child process for faults that must not touch the test process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/packet.h"

namespace vastrel::test {

struct EncodedStream {
    StreamDescription description;
    std::vector<AvPacketPtr> packets;  // in the encoder's order
};

struct VideoSettings {
    const char* encoder = "libx264";
    int width = 160;
    int height = 96;
    int fps = 60;
    int keyframe_interval = 120;
    int64_t bit_rate = 0;  // 0: constant quality
    // The x26x encoders leave packet durations at 0; a recorder's video encoder stamps
    // each packet with its one frame slot.
    bool frame_durations = true;
};

// `frames` frames of moving test picture; a keyframe exactly every keyframe_interval
// frames, no B-frames, pts = frame number in 1/fps.
EncodedStream encode_video(int frames, const VideoSettings& settings = {});

// `seconds` of a stereo tone through FFmpeg's AAC encoder at 48 kHz (1024-sample
// packets, pts in 1/48000 from the first real sample at 0).
EncodedStream encode_audio(double seconds, double frequency = 440);

// A clone of each packet that shares its payload, with pts and dts moved by `shift`.
AvPacketPtr shifted_clone(const AVPacket& packet, int64_t shift);

// `ffprobe -v error <options> -of csv=p=0 <file>` split into lines.
std::vector<std::string> probe_lines(const std::filesystem::path& file, const std::vector<std::string>& options);

// A line of probe_lines whose last field is a packet's flags, with that field reduced to
// the letters of the flags set ("0.000000,K_" reads "0.000000,K", "__" reads ""):
// ffprobe prints a column per flag it knows, '_' where unset, and newer releases know
// more flags ("K_" from FFmpeg 5 is "K__" from FFmpeg 7 for the same packet).
std::string with_set_flags(const std::string& probed_line);

// The four-character types of an MP4 file's top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& file);

// Runs `body` in a forked child and returns the text it produced ("" for none); the
// child's faults (resource limits, lost privileges) stay in the child.
std::string in_child_process(const std::function<std::string()>& body);

}  // namespace vastrel::test
