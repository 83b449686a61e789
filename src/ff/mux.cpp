/*
 * Turns packets that are already encoded into an MP4 file. `open` checks the path, sets up the
 * streams, then creates the file and writes the header; `write` shifts and rescales one packet at
 * a time; `finish` writes the trailer and closes. The order of the streams given to `open` is the
 * index `write` takes, for the muxer's streams and for source_time_bases_ alike. A null context_
 * marks a spent writer: `finish` and a failed write leave it so, and later calls return an error.
 */
#include "ff/mux.h"

#include "core/utf8.h"
#include "ff/check.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace vastrel::ff {

namespace {

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

}  // namespace

Result<> check_clip_file_name(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    if (!is_valid_utf8(native)) {
        return fail("path is not valid Unicode");
    }
    // A C string ends at the NUL, so "a", NUL, "b.mp4" would otherwise create a file named "a";
    // here it fails with position 1.
    if (const auto nul = native.find('\0'); nul != std::string::npos) {
        return fail("nul byte found in provided data at position: {}", nul);
    }
    return {};
}

void ClipWriter::ContextDeleter::operator()(AVFormatContext* context) const
{
    // avformat_free_context does not close pb. A null pb is accepted, as when `open` failed before
    // avio_open or `finish` has already closed it.
    avio_closep(&context->pb);
    avformat_free_context(context);
}

Result<ClipWriter> ClipWriter::open(const std::filesystem::path& path,
                                    std::span<const StreamDescription> streams)
{
    if (auto checked = check_clip_file_name(path); !checked) {
        return std::unexpected(std::move(checked).error());
    }
    // The explicit protocol keeps a folder name such as "http:x" from being read as a
    // network address.
    const std::string url = "file:" + path.native();

    AVFormatContext* raw_context = nullptr;
    if (auto allocated = check_av(avformat_alloc_output_context2(&raw_context, nullptr, "mp4", url.c_str()),
                                  "avformat_alloc_output_context2");
        !allocated) {
        return std::unexpected(std::move(allocated).error());
    }
    ContextPtr context(raw_context);

    std::vector<AVRational> source_time_bases;
    for (const StreamDescription& description : streams) {
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        if (stream == nullptr) {
            return fail("avformat_new_stream failed");
        }
        if (auto copied = check_av(avcodec_parameters_copy(stream->codecpar, description.parameters.get()),
                                   "avcodec_parameters_copy");
            !copied) {
            return std::unexpected(std::move(copied).error());
        }
        // Players expect HEVC in MP4 tagged "hvc1"; every other codec gets the muxer's default.
        stream->codecpar->codec_tag =
            stream->codecpar->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
        stream->time_base = description.time_base;
        source_time_bases.push_back(description.time_base);
    }

    // Opened only once every stream is set up, so a failure up to here leaves no file behind.
    if (auto opened = check_av(avio_open(&context->pb, url.c_str(), AVIO_FLAG_WRITE), "avio_open"); !opened) {
        return std::unexpected(std::move(opened).error());
    }
    AVDictionary* raw_options = nullptr;
    av_dict_set(&raw_options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(context.get(), &raw_options);
    // avformat_write_header replaces the dictionary with the options it did not use, so ownership
    // is taken after the call and covers a failed header too.
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(raw_options);
    if (auto written = check_av(header, "avformat_write_header"); !written) {
        return std::unexpected(std::move(written).error());
    }
    return ClipWriter(std::move(context), std::move(source_time_bases));
}

Result<> ClipWriter::write(std::size_t stream_index, const AVPacket& packet, int64_t offset)
{
    if (!context_) {
        return fail("the clip file is already closed");
    }
    if (stream_index >= source_time_bases_.size()) {
        return fail("the clip has no stream {}", stream_index);
    }
    AvPacketPtr clone(av_packet_clone(&packet));
    if (!clone) {
        context_.reset();
        return fail("av_packet_clone failed");
    }
    // A missing timestamp must stay AV_NOPTS_VALUE; subtracting would turn it into a number. With
    // offset 60, pts 90 in 1/30 becomes 30, which the rescaling below makes 15360 if the muxer
    // chose 1/15360.
    if (clone->pts != AV_NOPTS_VALUE) {
        clone->pts -= offset;
    }
    if (clone->dts != AV_NOPTS_VALUE) {
        clone->dts -= offset;
    }
    clone->stream_index = static_cast<int>(stream_index);
    // The muxer may have chosen its own time base while writing the header.
    av_packet_rescale_ts(clone.get(), source_time_bases_[stream_index],
                         context_->streams[stream_index]->time_base);
    // The muxer takes over the clone's reference even when it fails; what AvPacketPtr then frees
    // is a blank packet.
    auto written = check_av(av_interleaved_write_frame(context_.get(), clone.get()),
                            "av_interleaved_write_frame");
    if (!written) {
        context_.reset();
    }
    return written;
}

Result<> ClipWriter::finish() &&
{
    if (!context_) {
        return fail("the clip file is already closed");
    }
    // The writer is spent from here on, whatever the result. The file is closed even after a
    // failed trailer, whose error is the one returned.
    ContextPtr context = std::move(context_);
    auto trailer = check_av(av_write_trailer(context.get()), "av_write_trailer");
    // Closing flushes the last buffered bytes; a failure there means a truncated file.
    auto closed = check_av(avio_closep(&context->pb), "avio_closep");
    context.reset();
    if (!trailer) {
        return trailer;
    }
    return closed;
}

}  // namespace vastrel::ff
