#include "support/media_probe.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "support/process.h"

namespace vastrel::test {
namespace {

std::string checked_output(const std::vector<std::string>& argv)
{
    auto finished = run(argv);
    if (finished.status != 0) {
        throw std::runtime_error(argv.at(0) + " failed: " + finished.err);
    }
    return finished.out;
}

// A field that is absent, empty or "N/A" reads as 0, so a caller can't tell it from a real zero.
// This is how an audio stream gets width 0 in probe_clip.
double number(const std::map<std::string, std::string>& fields, const std::string& key)
{
    const auto found = fields.find(key);
    if (found == fields.end() || found->second.empty() || found->second == "N/A") {
        return 0;
    }
    return std::stod(found->second);
}

std::string text(const std::map<std::string, std::string>& fields, const std::string& key)
{
    const auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

}  // namespace

// One map for each line that isn't empty: "codec_type=video|width=1920" gives two entries. The
// split is at the first "=", so a value may hold more of them, and a piece without one is dropped.
std::vector<std::map<std::string, std::string>> parse_compact(const std::string& output)
{
    std::vector<std::map<std::string, std::string>> result;
    for (const auto& line : lines_of(output)) {
        if (line.empty()) {
            continue;
        }
        std::map<std::string, std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '|');) {
            const auto equals = field.find('=');
            if (equals != std::string::npos) {
                fields[field.substr(0, equals)] = field.substr(equals + 1);
            }
        }
        result.push_back(std::move(fields));
    }
    return result;
}

uint32_t DecodedPicture::at(int x, int y) const
{
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
}

bool near_colour(uint32_t got, uint32_t wanted)
{
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((got >> shift) & 0xff) - static_cast<int>((wanted >> shift) & 0xff)) > 40) {
            return false;
        }
    }
    return true;
}

std::string hex_colour(uint32_t colour) { return fmt::format("{:06x}", colour); }

DecodedPicture decode_picture(const std::filesystem::path& file, double seconds)
{
    DecodedPicture picture;
    const ClipInfo info = probe_clip(file);
    if (info.streams.empty()) {
        return picture;
    }
    picture.codec = info.streams[0].codec;
    picture.width = info.streams[0].width;
    picture.height = info.streams[0].height;
    const std::string raw = checked_output({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i",
                                            file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                            "-"});
    picture.rgb.assign(raw.begin(), raw.end());
    if (picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
        picture.width = picture.height = 0;
        picture.rgb.clear();
    }
    return picture;
}

ClipInfo probe_clip(const std::filesystem::path& clip)
{
    ClipInfo info;
    const auto streams = parse_compact(checked_output(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,width,height,sample_rate,channels,start_time,duration", "-of",
         "compact=p=0", clip.string()}));
    for (const auto& fields : streams) {
        info.streams.push_back({
            .type = text(fields, "codec_type"),
            .codec = text(fields, "codec_name"),
            .width = static_cast<int>(number(fields, "width")),
            .height = static_cast<int>(number(fields, "height")),
            .sample_rate = static_cast<int>(number(fields, "sample_rate")),
            .channels = static_cast<int>(number(fields, "channels")),
            .start_seconds = number(fields, "start_time"),
            .duration_seconds = number(fields, "duration"),
        });
    }
    // The container's own duration, asked for separately because it can differ from that of the
    // streams.
    const auto format = parse_compact(checked_output(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "compact=p=0", clip.string()}));
    if (!format.empty()) {
        info.duration_seconds = number(format.front(), "duration");
    }
    return info;
}

// Joins two passes over the same clip by frame index: ffprobe gives time and key flag, ffmpeg the
// pixels. Each picture is shrunk to 32x18 grey, 576 bytes, whose mean is the luma.
std::vector<VideoFrame> video_frames(const std::filesystem::path& clip)
{
    constexpr int width = 32;
    constexpr int height = 18;
    const auto frames = parse_compact(checked_output({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                      "-show_entries", "frame=pts_time,key_frame", "-of",
                                                      "compact=p=0", clip.string()}));
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which would
    // break the pairing by index.
    const std::string pixels = checked_output(
        {"ffmpeg", "-v", "error", "-i", clip.string(), "-map", "0:v:0", "-vf",
         "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",format=gray", "-vsync",
         "passthrough", "-f", "rawvideo", "-"});
    const std::size_t frame_bytes = width * height;
    // Guards that pairing: 240 probed frames must come with exactly 138240 bytes.
    if (pixels.size() != frames.size() * frame_bytes) {
        throw std::runtime_error("decoded frames do not match the probed frames");
    }
    std::vector<VideoFrame> result;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        double sum = 0;
        for (std::size_t p = 0; p < frame_bytes; ++p) {
            // Plain char may be signed, and bright pixels would then count as negative.
            sum += static_cast<unsigned char>(pixels[i * frame_bytes + p]);
        }
        result.push_back({number(frames[i], "pts_time"), text(frames[i], "key_frame") == "1",
                          sum / static_cast<double>(frame_bytes)});
    }
    return result;
}

// An empty result means ffmpeg succeeded and printed no warning.
std::string video_decode_warnings(const std::filesystem::path& clip)
{
    const auto finished =
        run({"ffmpeg", "-nostdin", "-v", "warning", "-i", clip.string(), "-map", "0:v:0", "-f", "null", "-"});
    return finished.status == 0 ? finished.err : "ffmpeg failed: " + finished.err;
}

// audio_track counts audio streams only, from 0. The result is mono at 48 kHz whatever the clip
// holds, the rate onset_times assumes when it turns an index into seconds.
DecodedAudio decode_audio(const std::filesystem::path& clip, int audio_track, bool fill_gaps)
{
    const std::string track = "a:" + std::to_string(audio_track);
    const auto stream = parse_compact(checked_output({"ffprobe", "-v", "error", "-select_streams", track,
                                                      "-show_entries", "stream=start_time", "-of", "compact=p=0",
                                                      clip.string()}));
    std::vector<std::string> decode{"ffmpeg", "-v", "error", "-i", clip.string(), "-map", "0:" + track};
    if (fill_gaps) {
        // Fills holes in the timestamps with silence, so that a sample's index keeps matching its
        // time in the clip after a gap.
        decode.insert(decode.end(), {"-af", "aresample=async=1"});
    }
    decode.insert(decode.end(), {"-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    const std::string raw = checked_output(decode);
    DecodedAudio result;
    result.start_seconds = stream.empty() ? 0 : number(stream.front(), "start_time");
    // Bytes beyond the last whole float are left out.
    result.samples.resize(raw.size() / sizeof(float));
    std::memcpy(result.samples.data(), raw.data(), result.samples.size() * sizeof(float));
    return result;
}

// The Goertzel algorithm: a two-term recurrence gathers the energy at one frequency without a full
// transform. At a quarter of the rate the coefficient is about 0; samples 1, 0, -1, 0 leave 0 and
// -2, so power is 4 and the result 2 * 2 / 4 = 1, the sine's peak. The reading is most exact when
// the samples span whole periods.
double tone_amplitude(std::span<const float> samples, double frequency, double rate)
{
    if (samples.empty()) {
        return 0;
    }
    const double omega = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(omega);
    double previous = 0;
    double before = 0;
    for (const float sample : samples) {
        const double current = sample + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    // Rounding can push a power near zero slightly below it, and the square root would then be
    // NaN.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double rms(std::span<const float> samples)
{
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace vastrel::test
