#include "test_media.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fmt/format.h>

#include "support/process.h"

namespace vastrel::test {

void paint_moving_picture(AVFrame& frame, int64_t index)
{
    const int width = frame.width;
    const int height = frame.height;
    const int block_x = static_cast<int>((index * 16) % std::max(1, width - 64));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        for (int x = 0; x < width; ++x) {
            const bool block = x >= block_x && x < block_x + 64 && y >= 32 && y < 96;
            row[x] = block ? 235 : static_cast<uint8_t>(16 + (x + y + index * 3) % 200);
        }
    }
    const bool nv12 = frame.format == AV_PIX_FMT_NV12;
    for (int y = 0; y < height / 2; ++y) {
        if (nv12) {
            uint8_t* row = frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1];
            for (int x = 0; x < width / 2; ++x) {
                row[2 * x] = static_cast<uint8_t>(64 + (x + index) % 128);
                row[2 * x + 1] = static_cast<uint8_t>(64 + (y + index) % 128);
            }
        } else {
            uint8_t* u = frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1];
            uint8_t* v = frame.data[2] + static_cast<ptrdiff_t>(y) * frame.linesize[2];
            for (int x = 0; x < width / 2; ++x) {
                u[x] = static_cast<uint8_t>(64 + (x + index) % 128);
                v[x] = static_cast<uint8_t>(64 + (y + index) % 128);
            }
        }
    }
}

namespace {

void check(int code, const char* what)
{
    if (code < 0) {
        throw std::runtime_error(fmt::format("{} failed: {}", what, code));
    }
}

}  // namespace

void write_mp4(const std::filesystem::path& path, const StreamDescription& stream,
               const std::vector<EncodedPacket>& packets)
{
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()), "avformat_alloc_output_context2");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(raw, [](AVFormatContext* c) {
        avio_closep(&c->pb);
        avformat_free_context(c);
    });
    AVStream* video = avformat_new_stream(output.get(), nullptr);
    check(video ? 0 : -1, "avformat_new_stream");
    check(avcodec_parameters_copy(video->codecpar, stream.parameters.get()), "avcodec_parameters_copy");
    video->time_base = stream.time_base;
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
    check(avformat_write_header(output.get(), nullptr), "avformat_write_header");
    for (const EncodedPacket& packet : packets) {
        const AVPacket view = packet.view();
        AVPacket* copy = av_packet_clone(&view);
        copy->stream_index = 0;
        av_packet_rescale_ts(copy, stream.time_base, video->time_base);
        const int written = av_interleaved_write_frame(output.get(), copy);
        av_packet_free(&copy);
        check(written, "av_interleaved_write_frame");
    }
    check(av_write_trailer(output.get()), "av_write_trailer");
}

std::string probe_stream(const std::filesystem::path& path, const std::string& entries)
{
    return run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + entries, "-of",
                "default=noprint_wrappers=1", path.string()})
        .out;
}

std::vector<DecodedFrame> decode_frames(const std::filesystem::path& path, int fps)
{
    // "key_frame,pts_time" per frame; the muxer picks its own time base, so the
    // presentation time is turned back into a frame slot.
    const std::string text = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "frame=pts_time,key_frame", "-of", "csv=p=0", path.string()})
                                 .out;
    std::vector<DecodedFrame> frames;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        frames.push_back({std::llround(std::stod(line.substr(comma + 1)) * fps), line.substr(0, comma) == "1"});
    }
    return frames;
}

DecodedLuma decode_luma(const std::filesystem::path& path, int width, int height)
{
    // One picture per packet: by default ffmpeg would repeat pictures to fill the slots a
    // slow machine skipped.
    const Finished decoded = run({"ffmpeg", "-nostdin", "-v", "warning", "-i", path.string(), "-fps_mode", "passthrough",
                                  "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    DecodedLuma luma{{}, decoded.err};
    if (decoded.status != 0) {
        luma.warnings += fmt::format("ffmpeg ended with status {}", decoded.status);
    }
    // Planar 4:2:0 as decoded, so that no range conversion touches the luma.
    const size_t luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t frame_bytes = luma_bytes * 3 / 2;
    for (size_t at = 0; at + frame_bytes <= decoded.out.size(); at += frame_bytes) {
        luma.frames.emplace_back(decoded.out.begin() + static_cast<ptrdiff_t>(at),
                                 decoded.out.begin() + static_cast<ptrdiff_t>(at + luma_bytes));
    }
    return luma;
}

double luma_psnr(const std::vector<uint8_t>& decoded, const AVFrame& picture)
{
    double squared_error = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const double difference = static_cast<double>(decoded[static_cast<size_t>(y * picture.width + x)]) -
                                      picture.data[0][static_cast<ptrdiff_t>(y) * picture.linesize[0] + x];
            squared_error += difference * difference;
        }
    }
    const double mean = squared_error / (static_cast<double>(picture.width) * picture.height);
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

std::filesystem::path temp_dir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / fmt::format("vastrel-{}-{}", name, getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace vastrel::test
