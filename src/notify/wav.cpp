/*
 * Parses 16-bit PCM WAV data in two independent ways that share the little-endian readers.
 * read_pcm walks the chunk list from offset 12 and returns a view into the caller's bytes, so that
 * buffer must outlive the result. scale_wav_volume ignores the chunk structure, searches for the
 * tags directly and rewrites the samples in place.
 */
#include "notify/wav.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace vastrel::notify {
namespace {

// Does no bounds check: the caller must know that offset + 1 is inside the span. The low byte
// comes first, so the bytes 34 12 (hex) read as 0x1234.
uint16_t read_u16(std::span<const uint8_t> bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset)
{
    return static_cast<uint32_t>(read_u16(bytes, offset)) | static_cast<uint32_t>(read_u16(bytes, offset + 2)) << 16;
}

bool tag_at(std::span<const uint8_t> bytes, size_t offset, std::string_view tag)
{
    return offset + 4 <= bytes.size() && std::equal(tag.begin(), tag.end(), bytes.begin() + offset);
}

// Offset of the first occurrence of a four-byte tag, scanning byte by byte.
std::optional<size_t> find_tag(std::span<const uint8_t> bytes, std::string_view tag)
{
    const auto found = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    if (found == bytes.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - bytes.begin());
}

constexpr uint16_t format_pcm = 1;

}  // namespace

Result<PcmView> read_pcm(std::span<const uint8_t> wav)
{
    if (!tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) {
        return fail("not a RIFF/WAVE file");
    }
    std::optional<PcmView> format;
    for (size_t offset = 12; offset + 8 <= wav.size();) {
        const uint32_t size = read_u32(wav, offset + 4);
        const size_t body = offset + 8;
        // A chunk may claim more bytes than the file holds, so its size is cut to what is left.
        // The step to the next chunk still uses the claimed size, which then ends the loop.
        const size_t available = std::min<size_t>(size, wav.size() - body);
        if (tag_at(wav, offset, "fmt ")) {
            // The last field read below is the two bytes at body + 14, so 16 bytes must be
            // present.
            if (available < 16) {
                return fail("the fmt chunk is too short");
            }
            if (read_u16(wav, body) != format_pcm || read_u16(wav, body + 14) != 16) {
                return fail("not 16-bit PCM");
            }
            format = PcmView{.channels = read_u16(wav, body + 2), .sample_rate = read_u32(wav, body + 4), .samples = {}};
            if (format->channels == 0 || format->sample_rate == 0) {
                return fail("no channels or no sample rate");
            }
        } else if (tag_at(wav, offset, "data")) {
            if (!format) {
                return fail("the data chunk comes before the fmt chunk");
            }
            // Only whole frames are returned. In stereo a frame is 4 bytes, so 1003 available
            // bytes give 1003 - 1003 % 4 = 1000.
            const size_t frame_bytes = size_t{2} * format->channels;
            format->samples = wav.subspan(body, available - available % frame_bytes);
            return *format;
        }
        // Chunks are padded to an even size.
        offset = body + size + (size & 1);
    }
    return fail("no data chunk");
}

void scale_wav_volume(std::span<uint8_t> wav, uint32_t volume_percent)
{
    // The cap at 100 keeps the scaled value within int16_t, so the narrowing below loses nothing.
    const int32_t volume = static_cast<int32_t>(std::min<uint32_t>(volume_percent, 100));
    const auto fmt = find_tag(wav, "fmt ");
    // Counted from the tag, 4 bytes of tag, 4 of size and 16 of fields make 24, the end of the
    // last field read here.
    if (!fmt || wav.size() - *fmt < 24 || read_u16(wav, *fmt + 8) != format_pcm || read_u16(wav, *fmt + 22) != 16) {
        return;
    }
    const auto data = find_tag(wav, "data");
    if (!data || wav.size() < *data + 8) {
        return;
    }
    // A single byte left over at the end is not a sample and stays as it is.
    for (size_t offset = *data + 8; offset + 2 <= wav.size(); offset += 2) {
        const auto sample = static_cast<int16_t>(read_u16(wav, offset));
        // Integer division truncates toward zero, so -3 at 50 % becomes -1.
        const auto scaled = static_cast<uint16_t>(static_cast<int16_t>(sample * volume / 100));
        wav[offset] = static_cast<uint8_t>(scaled & 0xff);
        wav[offset + 1] = static_cast<uint8_t>(scaled >> 8);
    }
}

}  // namespace vastrel::notify
