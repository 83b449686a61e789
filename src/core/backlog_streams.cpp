/*
 * Turns the stream descriptions of a backlog into one block of bytes and back. Encoding writes a
 * magic number and a stream count, then for each stream its fixed list of fields and its
 * extradata, and ends with a CRC-32 over all of that. Decoding checks the CRC first, then walks
 * the same layout with a span that shrinks as values are taken, and rebuilds codec parameters for
 * each stream. Numbers are copied as they lie in memory, so writer and reader must share a byte
 * order.
 */
#include "core/backlog_streams.h"

#include <zlib.h>

#include <array>
#include <cstring>

namespace vastrel {

namespace {

constexpr uint64_t streams_magic = 0x3153545352544156;  // "VATRSTS1"

// The fields kept, in file order; each goes as a signed 64-bit value.
constexpr std::size_t field_count = 31;

// The position of a value here is its index in stream_of, so an entry added, removed or moved must
// change both functions and field_count together. The mask is read only for a native channel
// order, because the union holds something else for a custom one.
std::array<int64_t, field_count> fields_of(const StreamDescription& stream)
{
    const AVCodecParameters& p = *stream.parameters;
    return {stream.time_base.num, stream.time_base.den, p.codec_type, p.codec_id, p.codec_tag, p.format,
            p.bit_rate, p.bits_per_coded_sample, p.bits_per_raw_sample, p.profile, p.level, p.width, p.height,
            p.sample_aspect_ratio.num, p.sample_aspect_ratio.den, p.field_order, p.color_range,
            p.color_primaries, p.color_trc, p.color_space, p.chroma_location, p.video_delay,
            p.ch_layout.order, p.ch_layout.nb_channels,
            p.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(p.ch_layout.u.mask) : 0,
            p.sample_rate, p.block_align, p.frame_size, p.initial_padding, p.trailing_padding, p.seek_preroll};
}

// Rebuilds a description from the values in the order of fields_of. The parameters belong to a
// smart pointer from the start, so the early returns free them.
Result<StreamDescription> stream_of(const std::array<int64_t, field_count>& f, std::span<const std::byte> extradata)
{
    AvCodecParametersPtr p(avcodec_parameters_alloc());
    if (!p) {
        return fail("avcodec_parameters_alloc failed");
    }
    const AVRational time_base{static_cast<int>(f[0]), static_cast<int>(f[1])};
    // Timestamps are rescaled and divided by these numbers, so a zero or negative one is refused
    // here.
    if (time_base.num <= 0 || time_base.den <= 0) {
        return fail("the stream's time base is not valid");
    }
    p->codec_type = static_cast<AVMediaType>(f[2]);
    p->codec_id = static_cast<AVCodecID>(f[3]);
    p->codec_tag = static_cast<uint32_t>(f[4]);
    p->format = static_cast<int>(f[5]);
    p->bit_rate = f[6];
    p->bits_per_coded_sample = static_cast<int>(f[7]);
    p->bits_per_raw_sample = static_cast<int>(f[8]);
    p->profile = static_cast<int>(f[9]);
    p->level = static_cast<int>(f[10]);
    p->width = static_cast<int>(f[11]);
    p->height = static_cast<int>(f[12]);
    p->sample_aspect_ratio = {static_cast<int>(f[13]), static_cast<int>(f[14])};
    p->field_order = static_cast<AVFieldOrder>(f[15]);
    p->color_range = static_cast<AVColorRange>(f[16]);
    p->color_primaries = static_cast<AVColorPrimaries>(f[17]);
    p->color_trc = static_cast<AVColorTransferCharacteristic>(f[18]);
    p->color_space = static_cast<AVColorSpace>(f[19]);
    p->chroma_location = static_cast<AVChromaLocation>(f[20]);
    p->video_delay = static_cast<int>(f[21]);
    // Only a native layout comes back from its mask. Another order with a positive channel count
    // becomes FFmpeg's default layout for that count, and with no channels, as for video, the
    // layout stays as allocated.
    if (f[22] == AV_CHANNEL_ORDER_NATIVE) {
        av_channel_layout_from_mask(&p->ch_layout, static_cast<uint64_t>(f[24]));
    } else if (f[23] > 0) {
        av_channel_layout_default(&p->ch_layout, static_cast<int>(f[23]));
    }
    p->sample_rate = static_cast<int>(f[25]);
    p->block_align = static_cast<int>(f[26]);
    p->frame_size = static_cast<int>(f[27]);
    p->initial_padding = static_cast<int>(f[28]);
    p->trailing_padding = static_cast<int>(f[29]);
    p->seek_preroll = static_cast<int>(f[30]);
    if (!extradata.empty()) {
        // Must come from FFmpeg's allocator, since freeing the parameters frees it too. FFmpeg's
        // parsers may read past the end of extradata, hence the zeroed padding, which
        // extradata_size leaves out.
        p->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (p->extradata == nullptr) {
            return fail("av_mallocz failed");
        }
        std::memcpy(p->extradata, extradata.data(), extradata.size());
        p->extradata_size = static_cast<int>(extradata.size());
    }
    return StreamDescription{std::shared_ptr<const AVCodecParameters>(std::move(p)), time_base};
}

void append(std::vector<std::byte>& bytes, const void* data, std::size_t size)
{
    const auto* from = static_cast<const std::byte*>(data);
    bytes.insert(bytes.end(), from, from + size);
}

// Reads the next `size` bytes of `rest` into `to`; false when there are not that many.
bool take(std::span<const std::byte>& rest, void* to, std::size_t size)
{
    if (rest.size() < size) {
        return false;
    }
    std::memcpy(to, rest.data(), size);
    rest = rest.subspan(size);
    return true;
}

uint32_t crc_of(std::span<const std::byte> bytes)
{
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

// The length follows from the layout: one stream with 40 bytes of extradata takes 8 + 8 for magic
// and count, 31 × 8 = 248 for the fields, 8 for the extradata size, 40 for the extradata and 4 for
// the CRC, 316 in all.
std::vector<std::byte> encode_streams(std::span<const StreamDescription> streams)
{
    std::vector<std::byte> bytes;
    append(bytes, &streams_magic, sizeof streams_magic);
    const uint64_t count = streams.size();
    append(bytes, &count, sizeof count);
    for (const StreamDescription& stream : streams) {
        const auto fields = fields_of(stream);
        append(bytes, fields.data(), sizeof fields);
        // A negative size counts as none; cast directly to unsigned it would become a huge length.
        const uint64_t extradata_size = static_cast<uint64_t>(std::max(stream.parameters->extradata_size, 0));
        append(bytes, &extradata_size, sizeof extradata_size);
        append(bytes, stream.parameters->extradata, extradata_size);
    }
    // Computed before it is appended, so the CRC does not cover itself; decode_streams cuts it off
    // before checking.
    const uint32_t crc = crc_of(bytes);
    append(bytes, &crc, sizeof crc);
    return bytes;
}

Result<std::vector<StreamDescription>> decode_streams(std::span<const std::byte> bytes)
{
    uint32_t crc = 0;
    if (bytes.size() < sizeof crc) {
        return fail("the streams file is damaged");
    }
    // Copied out because the last four bytes need not be aligned for a uint32_t.
    std::memcpy(&crc, bytes.data() + bytes.size() - sizeof crc, sizeof crc);
    std::span<const std::byte> rest = bytes.first(bytes.size() - sizeof crc);
    if (crc != crc_of(rest)) {
        return fail("the streams file is damaged");
    }
    uint64_t magic = 0;
    uint64_t count = 0;
    // The order of the tests matters: each take moves `rest` on, so the count is read only after
    // the magic has matched. The count must be 1 to 3.
    if (!take(rest, &magic, sizeof magic) || magic != streams_magic || !take(rest, &count, sizeof count) ||
        count == 0 || count > 3) {
        return fail("the streams file is not one of this program");
    }
    std::vector<StreamDescription> streams;
    for (uint64_t i = 0; i < count; ++i) {
        std::array<int64_t, field_count> fields{};
        uint64_t extradata_size = 0;
        // By the last test `rest` starts at the extradata, so the size is compared with what is
        // really left; without it, first() below could run past the end.
        if (!take(rest, fields.data(), sizeof fields) || !take(rest, &extradata_size, sizeof extradata_size) ||
            extradata_size > rest.size()) {
            return fail("the streams file is damaged");
        }
        auto stream = stream_of(fields, rest.first(extradata_size));
        if (!stream) {
            return std::unexpected(std::move(stream).error());
        }
        rest = rest.subspan(extradata_size);
        streams.push_back(std::move(*stream));
    }
    return streams;
}

}  // namespace vastrel
