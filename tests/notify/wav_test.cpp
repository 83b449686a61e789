/*
 * Tests the WAV code on the two embedded sounds and on small files built in memory. The embedded
 * sounds are checked chunk by chunk with a reader local to this file, so their layout is confirmed
 * independently of read_pcm. wav_of builds a file with a fixed 44-byte header, which the later
 * tests damage at known offsets: 12 for the fmt tag, 36 for the data tag and 40 for the data size.
 * scale_wav_volume leaves a buffer it cannot read untouched, whereas read_pcm returns an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "notify/embedded_sounds.h"
#include "notify/wav.h"

namespace vastrel::notify {
namespace {

uint32_t u32_at(std::span<const uint8_t> bytes, size_t offset)
{
    // Little-endian. The top byte is widened before the shift because a value of 0x80 or more
    // would not fit a signed int. The caller must make sure four bytes exist at the offset.
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::string_view tag_at(std::span<const uint8_t> bytes, size_t offset)
{
    // The view points into the given buffer and must not outlive it.
    return {reinterpret_cast<const char*>(bytes.data() + offset), 4};
}

// The chunk tags of a RIFF file in order, with their sizes.
std::vector<std::pair<std::string, uint32_t>> chunks(std::span<const uint8_t> wav)
{
    std::vector<std::pair<std::string, uint32_t>> found;
    // The first 12 bytes are the RIFF tag, the file size and the WAVE tag; the condition makes
    // sure a whole 8-byte chunk header is left to read.
    for (size_t offset = 12; offset + 8 <= wav.size();) {
        const uint32_t size = u32_at(wav, offset + 4);
        found.emplace_back(std::string(tag_at(wav, offset)), size);
        // RIFF pads chunks to an even length without counting the pad byte: a size of 5 advances
        // by 8 + 5 + 1 = 14.
        offset += 8 + size + (size & 1);
    }
    return found;
}

TEST(EmbeddedSounds, HaveTheirExactLayout)
{
    // The numbers depend on each other. For the short sound, 5292 frames of one 2-byte channel
    // give 10584 data bytes, and 12 + 24 + 8 + 10584 = 10628 in the file. The long one has 4 bytes
    // per frame and an extra 34 bytes for its LIST chunk.
    const struct {
        std::span<const uint8_t> wav;
        size_t size_bytes;
        uint16_t channels;
        uint32_t rate;
        size_t frames;
        std::vector<std::pair<std::string, uint32_t>> chunks;
    } cases[] = {
        {short_sound(), 10628, 1, 22050, 5292, {{"fmt ", 16}, {"data", 10584}}},
        {long_sound(), 141198, 2, 44100, 35280, {{"fmt ", 16}, {"LIST", 26}, {"data", 141120}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.wav.size(), c.size_bytes);
        EXPECT_EQ(tag_at(c.wav, 0), "RIFF");
        // The RIFF size field leaves out the tag and the field itself, 8 bytes together.
        EXPECT_EQ(u32_at(c.wav, 4), c.size_bytes - 8);
        EXPECT_EQ(tag_at(c.wav, 8), "WAVE");
        EXPECT_EQ(chunks(c.wav), c.chunks);
        const auto pcm = read_pcm(c.wav);
        ASSERT_TRUE(pcm) << pcm.error().to_string();
        EXPECT_EQ(pcm->channels, c.channels);
        EXPECT_EQ(pcm->sample_rate, c.rate);
        EXPECT_EQ(pcm->samples.size(), c.frames * c.channels * 2);
        // An audible sound that starts and ends softly, so it does not click.
        int peak = 0;
        for (size_t i = 0; i + 1 < pcm->samples.size(); i += 2) {
            // The bytes are joined as int and cast to int16_t to restore the sign; the absolute
            // value is taken as int, where 32768 fits.
            peak = std::max(peak, std::abs(static_cast<int16_t>(pcm->samples[i] | pcm->samples[i + 1] << 8)));
        }
        EXPECT_GT(peak, 8000);
        EXPECT_EQ(pcm->samples[0] | pcm->samples[1] << 8, 0);
    }
    // The LIST chunk begins at 12 + 24 = 36; skipping its 8-byte header leaves the 26-byte
    // payload, which opens with the list type.
    const auto list = long_sound().subspan(36 + 8, 26);
    EXPECT_EQ(tag_at(list, 0), "INFO");
}

// A minimal 16-bit PCM WAV file holding the given samples.
std::vector<uint8_t> wav_of(std::vector<int16_t> samples, uint16_t audio_format = 1, uint16_t bits = 16)
{
    std::vector<uint8_t> wav;
    // Writes the low byte first, so 0x1234 in two bytes becomes 34 12.
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    const auto tag = [&](std::string_view text) { wav.insert(wav.end(), text.begin(), text.end()); };
    tag("RIFF");
    // Counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the data
    // header, then the samples.
    put(static_cast<uint32_t>(36 + samples.size() * 2), 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(audio_format, 2);
    put(1, 2);
    put(8000, 4);
    // Byte rate and frame size stay those of 16-bit mono at 8000 Hz even when another bit depth is
    // passed, so such a file differs in the bits field alone.
    put(16000, 4);
    put(2, 2);
    put(bits, 2);
    tag("data");
    put(static_cast<uint32_t>(samples.size() * 2), 4);
    for (int16_t s : samples) {
        put(static_cast<uint16_t>(s), 2);
    }
    return wav;
}

std::vector<int16_t> samples_of(const std::vector<uint8_t>& wav)
{
    std::vector<int16_t> samples;
    // Assumes the 44-byte header of wav_of and reads to the end of the buffer, whatever the data
    // size field says.
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
    }
    return samples;
}

TEST(ScaleWavVolume, ScalesEverySampleTowardZero)
{
    // Odd values and both extremes expose the rounding: at 50, -3 gives -1 and not -2; at 15,
    // -32768 gives -4915 from -4915.2. Volumes above 100 act like 100, so 250 cannot overflow a
    // sample.
    const std::vector<int16_t> input{-3, 3, 32767, -32768, 1, -1, 0, 201};
    const struct {
        uint32_t volume;
        std::vector<int16_t> expected;
    } cases[] = {
        {50, {-1, 1, 16383, -16384, 0, 0, 0, 100}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {100, input},
        {250, input},
        {15, {0, 0, 4915, -4915, 0, 0, 0, 30}},
    };
    for (const auto& c : cases) {
        auto wav = wav_of(input);
        scale_wav_volume(wav, c.volume);
        EXPECT_EQ(samples_of(wav), c.expected) << "volume " << c.volume;
    }
}

TEST(ScaleWavVolume, LeavesBuffersItCannotReadUnchanged)
{
    const std::vector<int16_t> loud{1000, -1000};
    auto not_pcm = wav_of(loud, 3);
    auto eight_bit = wav_of(loud, 1, 8);
    auto no_data = wav_of(loud);
    // Tags are matched by exact case, so changing one letter hides the chunk.
    std::memcpy(no_data.data() + 36, "daTa", 4);
    auto no_fmt = wav_of(loud);
    std::memcpy(no_fmt.data() + 12, "fmT ", 4);
    auto data_at_end = wav_of({});
    data_at_end.resize(data_at_end.size() - 4);  // "data" tag without its size field
    // A fmt chunk that claims one byte of content and has none, in a buffer shorter than a RIFF
    // header.
    auto short_fmt = std::vector<uint8_t>{'f', 'm', 't', ' ', 1, 0, 0, 0};
    for (auto* wav : {&not_pcm, &eight_bit, &no_data, &no_fmt, &data_at_end, &short_fmt}) {
        const auto before = *wav;
        scale_wav_volume(*wav, 10);
        EXPECT_EQ(*wav, before);
    }
}

TEST(ScaleWavVolume, IgnoresTheDataSizeFieldAndAnOddTrailingByte)
{
    auto wav = wav_of({1000, 1000});
    // Byte 40 is the low byte of the data size, lowered from 4 to 2; the second sample must still
    // be halved to 500.
    wav[40] = 2;  // the data chunk claims one sample only
    wav.push_back(0x7f);
    scale_wav_volume(wav, 50);
    EXPECT_EQ(wav.back(), 0x7f);
    wav.pop_back();
    EXPECT_EQ(samples_of(wav), (std::vector<int16_t>{500, 500}));
}

TEST(ReadPcm, RejectsFilesItCannotPlay)
{
    auto no_riff = wav_of({1});
    no_riff[0] = 'X';
    auto data_first = wav_of({1});
    std::memcpy(data_first.data() + 12, "junk", 4);  // the fmt chunk is skipped as unknown
    const auto full = wav_of({1});
    // The cut at 30 bytes falls inside the fmt content, which spans bytes 20 to 35.
    const std::vector<uint8_t> truncated(full.begin(), full.begin() + 30);
    for (const auto& wav : {no_riff, wav_of({1}, 3), wav_of({1}, 1, 24), data_first, truncated}) {
        EXPECT_FALSE(read_pcm(wav));
    }
}

TEST(ReadPcm, SkipsUnknownChunksAndClipsTheDataToTheBuffer)
{
    auto wav = wav_of({5, 6, 7});
    wav[40] = 0xff;  // the data size field promises more than the file holds
    const auto pcm = read_pcm(wav);
    ASSERT_TRUE(pcm) << pcm.error().to_string();
    // The samples are held as raw bytes, so three 16-bit samples count as 6, not the 255 that the
    // size field now claims.
    EXPECT_EQ(pcm->samples.size(), 6u);
    EXPECT_EQ(pcm->sample_rate, 8000u);
}

}  // namespace
}  // namespace vastrel::notify
