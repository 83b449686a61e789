#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vastrel::test {

// The sound of the sync scene: mono 48 kHz silence with a short 1 kHz beep starting at
// each of `starts` (sample positions).
struct BeepTrack {
    static constexpr int rate = 48000;
    static constexpr int beep_samples = rate * 60 / 1000;
    static constexpr double beep_frequency = 1000;

    std::vector<int64_t> starts;

    float sample_at(int64_t position) const
    {
        for (const int64_t start : starts) {
            if (position >= start && position < start + beep_samples) {
                const double t = static_cast<double>(position - start) / rate;
                return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * beep_frequency * t));
            }
        }
        return 0.0f;
    }
};

}  // namespace vastrel::test
