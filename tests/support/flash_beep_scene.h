#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace vastrel::test {

// A scene for measuring audio/video sync: a window over the whole display turns white
// at the very instant a short beep leaves the sound server's default sink, every
// `period_ms`, starting `first_ms` after the scene starts. The beep is timed by the
// server's own playback clock, the flash follows it: PulseAudio's stream clock, or on a
// PipeWire desktop (VASTREL_SOUND_SERVER=pipewire) the graph's clock of a native stream.
class FlashBeepScene {
public:
    FlashBeepScene(int first_ms, int period_ms, int count);
    ~FlashBeepScene();

    // Blocks until every beep has played.
    void wait();
    // How often the PulseAudio beep stream ran dry; after that its clock no longer says
    // when the server played a sample, so the flashes are not timed to the beeps. The
    // native PipeWire stream writes each cycle as it comes and never runs dry.
    int underflows() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Clip times (seconds) where the picture turns bright after being dark.
std::vector<double> flash_times(const std::vector<struct VideoFrame>& frames);
// Clip times (seconds) where a sound starts after at least `quiet_seconds` of silence.
std::vector<double> onset_times(const struct DecodedAudio& audio, double quiet_seconds = 0.3);

}  // namespace vastrel::test
