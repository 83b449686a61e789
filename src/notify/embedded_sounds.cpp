#include "notify/embedded_sounds.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string_view>
#include <vector>

// Both sounds are synthesised once, on first use, into complete WAV files.
namespace vastrel::notify {
namespace {

// A bell-like note: a short linear attack against clicks, then a cubic decay to zero.
double note(double t, double length, double frequency)
{
    if (t < 0 || t >= length) {
        return 0;
    }
    constexpr double attack = 0.004;
    const double rise = t < attack ? t / attack : 1.0;
    const double left = 1.0 - t / length;
    const double fall = left * left * left;
    const double phase = 2 * std::numbers::pi * frequency * t;
    return rise * fall * (0.8 * std::sin(phase) + 0.2 * std::sin(2 * phase));
}

int16_t to_sample(double value)
{
    const double scaled = value * 32767.0;
    const double clamped = scaled > 32767.0 ? 32767.0 : (scaled < -32768.0 ? -32768.0 : scaled);
    return static_cast<int16_t>(clamped >= 0 ? clamped + 0.5 : clamped - 0.5);
}

struct Writer {
    std::vector<uint8_t> bytes;

    void tag(std::string_view text)
    {
        for (char c : text) {
            bytes.push_back(static_cast<uint8_t>(c));
        }
    }
    void u16(uint16_t value)
    {
        bytes.push_back(static_cast<uint8_t>(value & 0xff));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value)
    {
        u16(static_cast<uint16_t>(value & 0xffff));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void sample(double value) { u16(static_cast<uint16_t>(to_sample(value))); }

    void fmt_chunk(uint16_t channels, uint32_t rate)
    {
        tag("fmt ");
        u32(16);
        u16(1);  // PCM
        u16(channels);
        u32(rate);
        u32(rate * channels * 2);
        u16(static_cast<uint16_t>(channels * 2));
        u16(16);
    }
};

constexpr size_t short_frames = 5292;
constexpr uint32_t short_rate = 22050;
constexpr size_t short_size = 12 + 24 + 8 + short_frames * 2;

// Two notes a fifth apart (A5, E6), the second entering shortly after the first.
std::vector<uint8_t> make_short_sound()
{
    Writer w;
    w.bytes.reserve(short_size);
    w.tag("RIFF");
    w.u32(short_size - 8);
    w.tag("WAVE");
    w.fmt_chunk(1, short_rate);
    w.tag("data");
    w.u32(short_frames * 2);
    constexpr double length = static_cast<double>(short_frames) / short_rate;
    for (size_t i = 0; i < short_frames; ++i) {
        const double t = static_cast<double>(i) / short_rate;
        w.sample(0.45 * note(t, length, 880.0) + 0.35 * note(t - 0.06, length - 0.06, 1318.5));
    }
    return std::move(w.bytes);
}

constexpr size_t long_frames = 35280;
constexpr uint32_t long_rate = 44100;
// INFO list: "INFO", then one INAM entry holding "vastrel bonus" and its terminator.
constexpr std::string_view long_name("vastrel bonus\0", 14);
constexpr size_t list_size = 4 + 8 + long_name.size();
constexpr size_t long_size = 12 + 24 + 8 + list_size + 8 + long_frames * 4;

// A rising C major arpeggio whose notes alternate between the left and right side and
// ring on under each other.
std::vector<uint8_t> make_long_sound()
{
    Writer w;
    w.bytes.reserve(long_size);
    w.tag("RIFF");
    w.u32(long_size - 8);
    w.tag("WAVE");
    w.fmt_chunk(2, long_rate);
    w.tag("LIST");
    w.u32(list_size);
    w.tag("INFO");
    w.tag("INAM");
    w.u32(static_cast<uint32_t>(long_name.size()));
    w.tag(long_name);
    w.tag("data");
    w.u32(long_frames * 4);
    constexpr std::array<double, 4> pitches{1046.5, 1318.5, 1568.0, 2093.0};
    constexpr double step = 0.15;
    constexpr double total = static_cast<double>(long_frames) / long_rate;
    for (size_t i = 0; i < long_frames; ++i) {
        const double t = static_cast<double>(i) / long_rate;
        double left = 0;
        double right = 0;
        for (size_t k = 0; k < pitches.size(); ++k) {
            const double start = step * static_cast<double>(k);
            const double value = 0.3 * note(t - start, total - start, pitches[k]);
            const double pan = k % 2 == 0 ? 0.7 : 0.3;
            left += value * pan;
            right += value * (1 - pan);
        }
        w.sample(left);
        w.sample(right);
    }
    return std::move(w.bytes);
}

static_assert(short_size == 10628 && long_size == 141198);

}  // namespace

// Never destroyed: a detached sound thread may still be copying one when the process
// exits.
std::span<const uint8_t> short_sound()
{
    static const auto& wav = *new std::vector<uint8_t>(make_short_sound());
    return wav;
}

std::span<const uint8_t> long_sound()
{
    static const auto& wav = *new std::vector<uint8_t>(make_long_sound());
    return wav;
}

}  // namespace vastrel::notify
