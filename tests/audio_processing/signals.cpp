/*
 * Supplies test audio and the measurements made on it, all at 48 kHz mono. Speech comes from
 * external programs through a temporary raw file, and noise from a seeded generator. speech_band()
 * chains two passes of one biquad filter, and its result can go to mean_square(), whose ratios
 * decibels() turns into dB.
 */
#include "signals.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::audio::test {

namespace {

// A second-order high- or low-pass (audio EQ cookbook), run over the whole signal.
std::vector<float> biquad(const std::vector<float>& in, bool high_pass, double cutoff_hz)
{
    const double w0 = 2.0 * std::numbers::pi * cutoff_hz / 48'000.0;
    const double q = 1.0 / std::numbers::sqrt2;  // Butterworth
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosw = std::cos(w0);
    const double b0 = high_pass ? (1 + cosw) / 2 : (1 - cosw) / 2;
    // The low-pass passes a constant unchanged: (2 · b0 + b1) / (a0 + a1 + a2) = 2(1 − cosw) / (2
    // − 2cosw) = 1.
    const double b1 = high_pass ? -(1 + cosw) : 1 - cosw;
    const double a0 = 1 + alpha;
    const double a1 = -2 * cosw;
    const double a2 = 1 - alpha;
    std::vector<float> out(in.size());
    // The filter starts from rest, so the first output samples contain its settling.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // b0 also weighs x2, since the outer two feed-forward coefficients are equal in both
        // filter types. Feedback stays in double and only the stored output is rounded to float.
        const double y = (b0 * in[i] + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1;
        x1 = in[i];
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    return out;
}

}  // namespace

std::vector<float> spoken_sentence()
{
    using vastrel::test::have_program;
    using vastrel::test::run;
    if (!have_program("espeak-ng") || !have_program("sox")) {
        return {};
    }
    const vastrel::test::TempDir dir("vastrel-speech");
    const auto wav = (dir.path() / "speech.wav").string();
    const auto raw = (dir.path() / "speech.f32").string();
    std::vector<float> samples;
    // sox runs only if espeak-ng succeeded. If either fails, the result stays empty, just as when
    // a program is missing.
    if (run({"espeak-ng", "-w", wav, "The quick brown fox jumps over the lazy dog. "
                                     "Please keep the last two minutes of my screen."})
                .status == 0 &&
        run({"sox", wav, "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", raw}).status == 0) {
        std::ifstream file(raw, std::ios::binary);
        const auto bytes = std::filesystem::file_size(raw);
        // Whole floats only: leftover bytes at the end of the file are ignored.
        samples.resize(bytes / sizeof(float));
        file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    return samples;
}

std::vector<float> white_noise(std::size_t samples, float rms, uint32_t seed)
{
    std::mt19937 random(seed);
    // With a mean of zero, the standard deviation equals the RMS level.
    std::normal_distribution<float> normal(0.0f, rms);
    std::vector<float> noise(samples);
    for (float& sample : noise) {
        sample = normal(random);
    }
    return noise;
}

double mean_square(const std::vector<float>& samples)
{
    double sum = 0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

std::vector<float> speech_band(const std::vector<float>& samples)
{
    return biquad(biquad(samples, true, 300.0), false, 3'400.0);
}

// Factor 10 because the argument is a ratio of powers, as mean squares are: 0.5 gives about −3 dB.
// Amplitude ratios must be squared first.
double decibels(double power_ratio)
{
    return 10.0 * std::log10(power_ratio);
}

}  // namespace vastrel::audio::test
