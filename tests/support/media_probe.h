#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

// Reads clips the way a player does: through ffprobe and ffmpeg.
namespace vastrel::test {

struct StreamInfo {
    std::string type;  // "video", "audio"
    std::string codec;
    int width = 0;
    int height = 0;
    int sample_rate = 0;
    int channels = 0;
    double start_seconds = 0;
    double duration_seconds = 0;
};

struct ClipInfo {
    std::vector<StreamInfo> streams;
    double duration_seconds = 0;
};

ClipInfo probe_clip(const std::filesystem::path& clip);

struct VideoFrame {
    double seconds = 0;
    bool key = false;
    double luma = 0;  // mean of the picture's luma, 0..255
};

// Every decoded frame of the first video stream with its time and mean brightness.
std::vector<VideoFrame> video_frames(const std::filesystem::path& clip);

// What ffmpeg warns about while decoding the first video stream (empty for a clean stream).
std::string video_decode_warnings(const std::filesystem::path& clip);

// One audio track decoded to mono at 48 kHz; sample 0 lies at start_seconds. A track
// with gaps in its timestamps (skipped audio) needs `fill_gaps`, which puts silence in
// them so that every sample stays at its time.
struct DecodedAudio {
    double start_seconds = 0;
    std::vector<float> samples;
};
DecodedAudio decode_audio(const std::filesystem::path& clip, int audio_track, bool fill_gaps = false);

// Amplitude of one frequency in a block of samples (Goertzel), and the block's RMS.
double tone_amplitude(std::span<const float> samples, double frequency, double rate = 48000);
double rms(std::span<const float> samples);

// A still picture (a PNG, or one frame of a clip at `seconds`) decoded by ffmpeg to
// RGB, three bytes a pixel, top row first.
struct DecodedPicture {
    std::string codec;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The colour at (x, y) as 0xRRGGBB.
    uint32_t at(int x, int y) const;
};
DecodedPicture decode_picture(const std::filesystem::path& file, double seconds = 0);

// Whether a decoded 0xRRGGBB colour is near the drawn one: 4:2:0 and limited range move
// each channel a little.
bool near_colour(uint32_t got, uint32_t wanted);
// A colour as RRGGBB, for failure messages.
std::string hex_colour(uint32_t colour);

// "key=value|key=value" lines of ffprobe's compact output.
std::vector<std::map<std::string, std::string>> parse_compact(const std::string& text);

}  // namespace vastrel::test
