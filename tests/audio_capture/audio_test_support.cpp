/*
 * Gives the audio tests a known sound to play, a real capture thread to record it and a way to
 * read what was logged. RunningCapture fills a SourceBuffer from its own thread, and TonePlayer
 * queues silence or a tone in a PulseAudio sink. Both take their times from MediaClock, so the
 * playing time of a tone can be compared with the capture's start. The pa_stream calls run under
 * the connection's lock, and the stream callbacks only wake a wait() that then checks the stream
 * itself. LogCapture hangs a recording sink on a logger, and rms and peak measure samples.
 */
#include "audio_capture/audio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "core/clock.h"
#include "notify/log.h"
#include "support/process.h"

namespace vastrel::test {

// Needs a lock of its own: the base class guards sink_it_ with its mutex, but records() is called
// from the test's thread without it. It returns a copy, so callers can loop while logging goes on.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> records() const
    {
        std::lock_guard guard(records_lock_);
        return records_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        std::lock_guard guard(records_lock_);
        // The payload only points into the logger's memory for the length of this call, so the
        // text is copied. It is the bare message without time or level, which lets tests compare
        // it exactly.
        records_.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}

private:
    mutable std::mutex records_lock_;
    std::vector<LogRecord> records_;
};

LogCapture::LogCapture(std::string_view target) : target_(target), sink_(std::make_shared<Sink>())
{
    // Added beside the existing sinks, so normal output goes on. The list has no lock of its own,
    // hence the rule about threads in the header.
    log::logger(target_).sinks().push_back(sink_);
}

LogCapture::~LogCapture() { std::erase(log::logger(target_).sinks(), sink_); }

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

int LogCapture::count(spdlog::level::level_enum level, std::string_view text) const
{
    int found = 0;
    for (const auto& record : records()) {
        // The comparisons bind tighter than the question mark, so each record adds 1 or 0.
        found += record.level == level && record.text == text ? 1 : 0;
    }
    return found;
}

int LogCapture::count_containing(spdlog::level::level_enum level, std::string_view part) const
{
    int found = 0;
    for (const auto& record : records()) {
        found += record.level == level && record.text.find(part) != std::string::npos ? 1 : 0;
    }
    return found;
}

// Counts from the start of the capture, not from this call, and at any level, so lines logged
// earlier count too. A limit of zero returns false without looking.
bool LogCapture::wait_for(std::string_view part, int times, std::chrono::seconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int found = 0;
        for (const auto& record : records()) {
            found += record.text.find(part) != std::string::npos ? 1 : 0;
        }
        if (found >= times) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

RunningCapture::RunningCapture(audio::SourceSelection selection, NoiseReduction level)
    : t0a_(MediaClock::now())
{
    audio::CaptureInputs inputs{std::move(selection), level, buffer_, t0a_};
    // The closure holds its own references to the flag and the buffer. It is mutable because a
    // const closure could not move its captures into run_capture. The thread starts last, when the
    // members it uses are set.
    thread_ = std::jthread([inputs = std::move(inputs), stop = audio::StopFlag(stop_)]() mutable {
        audio::run_capture(std::move(inputs), std::move(stop));
    });
}

void RunningCapture::stop()
{
    // The flag has to be set before the join, which would otherwise wait for a capture that has no
    // reason to end. A second call, such as the destructor's after an explicit stop(), finds
    // nothing to join.
    stop_->store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RunningCapture::wait_for_data() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (buffer_->length() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<float> RunningCapture::take_samples(int64_t& front_position)
{
    front_position = buffer_->front_position();
    // The length is read once and sets how much is taken, so samples that arrive after that are
    // left for the next call.
    std::vector<float> samples(buffer_->length());
    buffer_->mix_into(front_position, samples);
    return samples;
}

namespace {
// Two channels of 4 bytes make 8 bytes a frame.
constexpr std::size_t frame_bytes = 2 * sizeof(float);
void signal_connection(pa_stream*, void* connection) { audio::PulseConnection::signal(connection); }
void signal_done(pa_stream*, int, void* connection) { audio::PulseConnection::signal(connection); }
}  // namespace

TonePlayer::TonePlayer(const std::string& sink)
{
    auto connection = audio::PulseConnection::connect("vastrel test player");
    if (!connection) {
        throw std::runtime_error(connection.error().to_string());
    }
    connection_ = std::move(*connection);
    // feed() and play_tone() count on 48000 Hz stereo float, so a change here must be made there
    // too.
    const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    audio::PulseConnection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "test tone", &sample_spec, nullptr);
    // Set before connecting, so no state change goes by without a wake-up.
    pa_stream_set_state_callback(stream_, signal_connection, connection_.get());
    pa_buffer_attr attributes{};
    // The largest uint32_t leaves a value to the server; only the queue length is chosen here.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = 960 * frame_bytes;  // 20 ms queued ahead
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attributes, flags, nullptr, nullptr) < 0) {
        throw std::runtime_error("pa_stream_connect_playback failed");
    }
    // Also ends when the stream fails, which would otherwise never become ready. That is why the
    // state is checked again below.
    auto ready = connection_->wait([&] {
        const auto state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        throw std::runtime_error("the test tone's stream did not start");
    }
}

TonePlayer::~TonePlayer()
{
    audio::PulseConnection::Lock lock(*connection_);
    // Removed before the disconnect, whose own state change would otherwise still call back with
    // the connection.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

// The caller must hold the connection's lock. One period is 48 frames, so phase 12 gives the full
// amplitude and phase 24 is back at zero; both channels get the same value.
void TonePlayer::feed(std::size_t frames, float amplitude, std::size_t& phase)
{
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i, ++phase) {
        const auto value = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * phase / 48000.0));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    // With no free callback PulseAudio copies the data, so the local vector may go right after.
    pa_stream_write(stream_, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void TonePlayer::play_silence(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        {
            // Held only for the write and released before the sleep, so the connection can work in
            // between. The 5 ms pause is well below the 20 ms queue.
            audio::PulseConnection::Lock lock(*connection_);
            const std::size_t writable = pa_stream_writable_size(stream_);
            if (writable >= frame_bytes) {
                std::size_t phase = 0;
                feed(writable / frame_bytes, 0.0f, phase);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int64_t TonePlayer::play_tone(float amplitude, std::chrono::milliseconds duration)
{
    audio::PulseConnection::Lock lock(*connection_);
    // Fresh timing from the server, then the latency of the end of the queue, which is
    // where the tone goes.
    pa_operation* update = pa_stream_update_timing_info(stream_, signal_done, connection_.get());
    // The lock is kept from here to the write, so no other feed can lengthen the queue after the
    // latency is measured.
    auto updated = connection_->wait([&] { return pa_operation_get_state(update) != PA_OPERATION_RUNNING; });
    pa_operation_unref(update);
    if (!updated) {
        throw std::runtime_error(updated.error().to_string());
    }
    pa_usec_t latency_usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency_usec, &negative) < 0) {
        throw std::runtime_error("no playback latency");
    }
    // Microseconds times 10 gives the clock's ticks: a latency of 20000 us adds 200000 ticks.
    const int64_t played_at = MediaClock::now() + (negative != 0 ? -1 : 1) * static_cast<int64_t>(latency_usec) * 10;
    // 48 frames a millisecond, so 300 ms are 14400 frames. They are queued in one write and this
    // returns long before they are played.
    const auto frames = static_cast<std::size_t>(duration.count()) * 48;
    phase_ = 0;
    feed(frames, amplitude, phase_);
    return played_at;
}

std::string pactl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = run(argv);
    // An ASSERT cannot be used in a function that returns a value, so the output is returned even
    // after a failure.
    EXPECT_EQ(result.status, 0) << "pactl failed: " << result.err;
    return result.out;
}

std::string module_index(std::string_view part)
{
    std::istringstream lines(pactl({"list", "short", "modules"}));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(part) != std::string::npos) {
            // The short list puts the index before the first tab.
            return line.substr(0, line.find('\t'));
        }
    }
    return {};
}

double rms(std::span<const float> samples)
{
    // Avoids dividing zero by zero.
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

float peak(std::span<const float> samples)
{
    float largest = 0.0f;
    for (const float sample : samples) {
        // Negative swings count as well: 0.2 and -0.5 give 0.5.
        largest = std::max(largest, std::abs(sample));
    }
    return largest;
}

// Only the variable's presence counts; its value is not read here.
bool pulse_available() { return std::getenv("VASTREL_PULSE_SCRIPT") != nullptr; }

}  // namespace vastrel::test
