/*
 * Runs synthetic stereo audio through AacEncoder and judges the result by its stream parameters,
 * its packets and the audio that FFmpeg decodes from them. In the round-trip tests, encode() fills
 * and submits one frame at a time while a sink gathers the packets, then decode() opens a decoder
 * from the encoder's description and returns one vector per channel. The measuring helpers then
 * compare a stretch of that audio with the input. Windows start well after the first decoded
 * sample, and each test checks the decoded length before indexing into it.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ff/aenc.h"

namespace vastrel::ff {
namespace {

// avcodec_free_context wants the address of a pointer so it can null it. The by-value parameter
// supplies one, and unique_ptr has already given up its own copy.
struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Decoded stereo audio, one vector per channel.
struct Decoded {
    std::vector<float> left;
    std::vector<float> right;
};

// Decodes the packets with FFmpeg's AAC decoder, as a player of the clip would.
Decoded decode(const StreamDescription& stream, const std::vector<AvPacketPtr>& packets)
{
    Decoded decoded;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    EXPECT_GE(avcodec_parameters_to_context(context.get(), stream.parameters.get()), 0);
    // Packet timestamps count in the encoder's time base, and the decoder has to be told that unit
    // separately from the codec parameters.
    context->pkt_timebase = stream.time_base;
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    // Reads until the decoder has no more frames for the input so far. It runs after each packet,
    // because a decoder with unread output may refuse the next one.
    const auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
            // FLTP is planar: data[0] holds all left samples and data[1] all right ones, so
            // nothing needs de-interleaving.
            const auto* left = reinterpret_cast<const float*>(frame->data[0]);
            const auto* right = reinterpret_cast<const float*>(frame->data[1]);
            decoded.left.insert(decoded.left.end(), left, left + frame->nb_samples);
            decoded.right.insert(decoded.right.end(), right, right + frame->nb_samples);
        }
    };
    for (const auto& packet : packets) {
        EXPECT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
        drain();
    }
    // A null packet puts the decoder in draining mode, so the last drain() also collects frames it
    // was still holding back.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return decoded;
}

// Encodes `frames` frames produced by `fill` (which gets the frame index and the
// interleaved buffer) and returns the packets in the order the sink got them.
template <typename Fill>
std::vector<AvPacketPtr> encode(AacEncoder& encoder, int64_t first_pts, int frames, Fill fill)
{
    std::vector<AvPacketPtr> packets;
    const PacketSink sink = [&](AvPacketPtr packet) { packets.push_back(std::move(packet)); };
    // One buffer serves all frames, so `fill` must write every sample or values from the frame
    // before remain.
    std::vector<float> mix(2 * static_cast<std::size_t>(encoder.frame_size()));
    for (int index = 0; index < frames; ++index) {
        fill(index, mix);
        // Timestamps advance by samples per channel, not by floats: from 480'000 with frames of
        // 1024 the next is 481'024. The error text is only evaluated when the check fails.
        const auto encoded = encoder.encode(first_pts + int64_t{index} * encoder.frame_size(), mix, sink);
        EXPECT_TRUE(encoded.has_value()) << encoded.error().to_string();
    }
    return packets;
}

// Root mean square over the half-open range [from, to). The range must be non-empty, as an empty
// one divides zero by zero, and `to` must not exceed the size.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from the upward zero crossings, interpolated between samples.
double frequency(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        // Strictly below zero, then at or above it: a sample of exactly 0 is counted once, and the
        // divisor below cannot be zero.
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Straight line between the two samples: −0.1 followed by 0.3 gives −0.1 / −0.4 =
            // 0.25, a quarter of a sample after i − 1.
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) {
                first = at;
            }
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N − 1 periods. At 1 kHz a period is 48 samples, so 500 crossings span
    // 499 · 48 = 23'952 samples and give 1000 Hz. With fewer than two there is no period to
    // measure, and 0 fails the callers' checks.
    return crossings < 2 ? 0.0 : (crossings - 1) * 48'000.0 / (last - first);
}

// Factor 20 because the argument is a ratio of amplitudes: 0.5 gives about −6 dB. A silent channel
// gives minus infinity, which fails any tolerance.
double decibels(double amplitude_ratio)
{
    return 20.0 * std::log10(amplitude_ratio);
}

TEST(AacEncoder, OpensForFortyEightKilohertzStereoAtTheBitRate)
{
    auto encoder = AacEncoder::open(192'000);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
    EXPECT_EQ(encoder->frame_size(), 1024);
    const auto stream = encoder->describe();
    ASSERT_TRUE(stream.has_value());
    const AVCodecParameters& parameters = *stream->parameters;
    EXPECT_EQ(parameters.codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(parameters.sample_rate, 48'000);
    EXPECT_EQ(parameters.ch_layout.nb_channels, 2);
    EXPECT_EQ(parameters.bit_rate, 192'000);
    EXPECT_GT(parameters.extradata_size, 0) << "MP4 needs the codec configuration up front";
    // With a time base of 1/48'000, one timestamp tick is one sample per channel.
    EXPECT_EQ(stream->time_base.num, 1);
    EXPECT_EQ(stream->time_base.den, 48'000);
}

TEST(AacEncoder, FirstFrameIsBufferedWithoutAPacket)
{
    auto encoder = AacEncoder::open(192'000);
    ASSERT_TRUE(encoder.has_value());
    const auto packets = encode(*encoder, 0, 1, [](int, std::vector<float>& mix) { std::ranges::fill(mix, 0.25f); });
    EXPECT_TRUE(packets.empty());
}

TEST(AacEncoder, RefusesAPartialFrame)
{
    auto encoder = AacEncoder::open(192'000);
    ASSERT_TRUE(encoder.has_value());
    // 100 floats are 50 stereo frames, where a full frame takes 2 · 1024 = 2048 floats.
    const std::vector<float> short_mix(100, 0.0f);
    EXPECT_FALSE(encoder->encode(0, short_mix, [](AvPacketPtr) {}).has_value());
}

struct SineCase {
    double hertz;
    double left_amplitude;
    double right_amplitude;
    uint32_t bit_rate;
};

class AacSine : public testing::TestWithParam<SineCase> {};

// A sine comes back at its frequency and level, in packets a muxer can take.
TEST_P(AacSine, DecodesToTheSameFrequencyAndLevel)
{
    const auto [hertz, left_amplitude, right_amplitude, bit_rate] = GetParam();
    auto encoder = AacEncoder::open(bit_rate);
    ASSERT_TRUE(encoder.has_value());
    const int n = encoder->frame_size();
    // A start ten seconds in (480'000 / 48'000) shows that the caller's timestamps are carried
    // through instead of counted from zero.
    constexpr int64_t first_pts = 480'000;
    const auto packets = encode(*encoder, first_pts, 94, [&](int index, std::vector<float>& mix) {
        for (int i = 0; i < n; ++i) {
            // Time runs on across frames, so the sine has no phase jump at frame borders that
            // would disturb level or frequency.
            const double t = static_cast<double>(index * n + i) / 48'000.0;
            const double wave = std::sin(2.0 * std::numbers::pi * hertz * t);
            mix[2 * static_cast<std::size_t>(i)] = static_cast<float>(left_amplitude * wave);
            mix[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(right_amplitude * wave);
        }
    });

    // 94 frames go in, about two seconds. encode() does not flush, so packets still inside the
    // encoder are missing and the bound leaves room for them.
    ASSERT_GT(packets.size(), 80u);
    // FFmpeg marks a missing timestamp with this same minimum value, so a first packet without a
    // pts fails the strict comparison too.
    int64_t previous_pts = std::numeric_limits<int64_t>::min();
    for (const auto& packet : packets) {
        EXPECT_GT(packet->pts, previous_pts);
        EXPECT_EQ(packet->dts, packet->pts);
        EXPECT_EQ(packet->duration, n);
        EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
        previous_pts = packet->pts;
    }
    // With n = 1024 the first pts must lie between 478'976 and 480'000.
    EXPECT_GE(packets.front()->pts, first_pts - n) << "only the priming delay may precede the first frame";
    EXPECT_LE(packets.front()->pts, first_pts);

    const auto stream = encoder->describe();
    ASSERT_TRUE(stream.has_value());
    const Decoded decoded = decode(*stream, packets);
    ASSERT_GT(decoded.left.size(), 48'000u);
    // Half a second from the middle, clear of the encoder's start-up.
    constexpr std::size_t from = 24'000;
    // The 24'000 samples hold a whole number of periods for each tested frequency, 50 at 100 Hz
    // and 2'500 at 5 kHz, so the RMS is not skewed by a partial period.
    constexpr std::size_t to = 48'000;
    EXPECT_NEAR(frequency(decoded.left, from, to), hertz, hertz * 0.001);
    // A sine's RMS is its amplitude over √2: 0.5 gives about 0.354. The 0.5 dB allowed below is
    // roughly 6 % in amplitude.
    const double expected_left = left_amplitude / std::numbers::sqrt2;
    const double expected_right = right_amplitude / std::numbers::sqrt2;
    EXPECT_NEAR(decibels(rms(decoded.left, from, to) / expected_left), 0.0, 0.5);
    EXPECT_NEAR(decibels(rms(decoded.right, from, to) / expected_right), 0.0, 0.5);
}

// Unequal amplitudes expose swapped or blended channels: 0.8 against 0.1 is 18 dB apart, far
// outside the tolerance.
INSTANTIATE_TEST_SUITE_P(Cases, AacSine,
                         testing::Values(SineCase{1'000.0, 0.5, 0.5, 192'000}, SineCase{440.0, 0.8, 0.1, 192'000},
                                         SineCase{5'000.0, 0.25, 0.5, 128'000},
                                         SineCase{100.0, 0.05, 0.05, 96'000}));

// A mix beyond full scale is limited to ±1.0 before encoding: constant 1.7 and −3.0
// come back as 1.0 and −1.0.
TEST(AacEncoder, ClipsTheMixToFullScale)
{
    auto encoder = AacEncoder::open(192'000);
    ASSERT_TRUE(encoder.has_value());
    const auto packets = encode(*encoder, 0, 40, [](int, std::vector<float>& mix) {
        for (std::size_t i = 0; i < mix.size(); i += 2) {
            mix[i] = 1.7f;
            mix[i + 1] = -3.0f;
        }
    });
    const auto stream = encoder->describe();
    ASSERT_TRUE(stream.has_value());
    const Decoded decoded = decode(*stream, packets);
    ASSERT_GT(decoded.left.size(), 30'000u);
    double left_sum = 0;
    double right_sum = 0;
    // Averaging 20'000 samples evens out coding ripple around the constant level, and the first
    // 10'000 are skipped as start-up. An unclipped left channel would average near 1.7, far beyond
    // the 0.06 allowed.
    for (std::size_t i = 10'000; i < 30'000; ++i) {
        left_sum += decoded.left[i];
        right_sum += decoded.right[i];
    }
    EXPECT_NEAR(left_sum / 20'000, 1.0, 0.06);
    EXPECT_NEAR(right_sum / 20'000, -1.0, 0.06);
}

// NaN and infinities from a device reach the encoder as silence or full scale, and
// the frames after them sound as if nothing had happened.
TEST(AacEncoder, NonFiniteSamplesDoNotPoisonLaterFrames)
{
    auto encoder = AacEncoder::open(192'000);
    ASSERT_TRUE(encoder.has_value());
    const int n = encoder->frame_size();
    constexpr int broken_frame = 20;
    const auto packets = encode(*encoder, 0, 94, [&](int index, std::vector<float>& mix) {
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(index * n + i) / 48'000.0;
            const auto wave = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1'000.0 * t));
            mix[2 * static_cast<std::size_t>(i)] = wave;
            mix[2 * static_cast<std::size_t>(i) + 1] = wave;
        }
        if (index == broken_frame) {
            // Each step of four floats covers two stereo frames: NaN then minus infinity on the
            // left, plus infinity then a huge finite value on the right.
            for (std::size_t i = 0; i < mix.size(); i += 4) {
                mix[i] = std::numeric_limits<float>::quiet_NaN();
                mix[i + 1] = std::numeric_limits<float>::infinity();
                mix[i + 2] = -std::numeric_limits<float>::infinity();
                mix[i + 3] = 1e30f;
            }
        }
    });
    const auto stream = encoder->describe();
    ASSERT_TRUE(stream.has_value());
    const Decoded decoded = decode(*stream, packets);
    ASSERT_GT(decoded.left.size(), 80u * static_cast<std::size_t>(n));
    // Checks the whole output, including the broken frame itself, since a single NaN would also
    // turn the RMS below into NaN.
    for (std::size_t i = 0; i < decoded.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(decoded.left[i]) && std::isfinite(decoded.right[i])) << "sample " << i;
    }
    // The window starts twenty frames after the broken one, so it measures lasting damage and not
    // the disturbed frame.
    const std::size_t from = 40 * static_cast<std::size_t>(n);
    const std::size_t to = 80 * static_cast<std::size_t>(n);
    EXPECT_NEAR(decibels(rms(decoded.left, from, to) / (0.5 / std::numbers::sqrt2)), 0.0, 0.5);
    EXPECT_NEAR(decibels(rms(decoded.right, from, to) / (0.5 / std::numbers::sqrt2)), 0.0, 0.5);
    EXPECT_NEAR(frequency(decoded.left, from, to), 1'000.0, 1.0);
}

}  // namespace
}  // namespace vastrel::ff
