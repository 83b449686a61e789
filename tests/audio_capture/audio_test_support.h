#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "audio/capture.h"
#include "audio/pulse/pulse_connection.h"
#include "audio/source_buffer.h"

namespace vastrel::test {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string text;
};

// Collects the lines of one log target while it lives. Attach before the threads
// that log start and let it go after they are joined.
class LogCapture {
public:
    explicit LogCapture(std::string_view target);
    ~LogCapture();

    std::vector<LogRecord> records() const;
    int count(spdlog::level::level_enum level, std::string_view text) const;
    int count_containing(spdlog::level::level_enum level, std::string_view part) const;
    // Polls until a line containing `part` has been logged `times` times; false after `limit`.
    bool wait_for(std::string_view part, int times = 1, std::chrono::seconds limit = std::chrono::seconds(20)) const;

private:
    class Sink;
    std::string target_;
    std::shared_ptr<Sink> sink_;
};

// One capture thread over a real buffer, stopped and joined on destruction.
class RunningCapture {
public:
    RunningCapture(audio::SourceSelection selection, NoiseReduction level = NoiseReduction::off);
    ~RunningCapture() { stop(); }

    void stop();
    // Polls until the first captured chunk is in the buffer; false after 20 s. An idle
    // null sink delivers its first chunk only after its current (long) block.
    bool wait_for_data() const;
    const std::shared_ptr<audio::SourceBuffer>& buffer() const { return buffer_; }
    int64_t t0a() const { return t0a_; }
    // Every sample buffered so far (consumes it), with the position of the first frame.
    std::vector<float> take_samples(int64_t& front_position);

private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<audio::SourceBuffer> buffer_ = std::make_shared<audio::SourceBuffer>(1.0f);
    int64_t t0a_;
    std::jthread thread_;
};

// Plays into one sink through its own connection: silence to keep the stream going,
// and bursts of a tone whose playing time is known on the monotonic clock.
class TonePlayer {
public:
    explicit TonePlayer(const std::string& sink);
    ~TonePlayer();

    // Keeps the stream fed with silence for `duration`.
    void play_silence(std::chrono::milliseconds duration);
    // Queues a 1 kHz tone of `duration` at `amplitude`; returns the clock time at which
    // its first sample is played.
    int64_t play_tone(float amplitude, std::chrono::milliseconds duration);

private:
    void feed(std::size_t frames, float amplitude, std::size_t& phase);

    std::unique_ptr<audio::PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    std::size_t phase_ = 0;
};

// pactl with the given arguments (no shell); fails the test on a non-zero status.
std::string pactl(const std::vector<std::string>& arguments);
// The index of the loaded module whose arguments contain `part`, or empty.
std::string module_index(std::string_view part);

// Root mean square of interleaved samples.
double rms(std::span<const float> samples);
float peak(std::span<const float> samples);

bool pulse_available();

}  // namespace vastrel::test
