#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Real test signals and the few measurements the audio tests make on them.
namespace vastrel::audio::test {

// A sentence spoken by espeak-ng, resampled by sox to 48 kHz mono float; empty when
// either tool is missing.
std::vector<float> spoken_sentence();

// Gaussian white noise of the given RMS level, reproducible from `seed`.
std::vector<float> white_noise(std::size_t samples, float rms, uint32_t seed);

// Mean square of `samples` (0 for none).
double mean_square(const std::vector<float>& samples);

// The part of `samples` in the speech band (300 to 3400 Hz), for band energies.
std::vector<float> speech_band(const std::vector<float>& samples);

double decibels(double power_ratio);

}  // namespace vastrel::audio::test
