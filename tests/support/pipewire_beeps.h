#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "support/beep_track.h"

namespace vastrel::test {

// Plays a beep track through a native PipeWire stream to the default sink. PipeWire's
// own graph clock tells when each written sample leaves the sink; the PulseAudio
// protocol's clock, as pipewire-pulse serves it, drifts against it by tens of
// milliseconds within seconds.
class PipeWireBeeps {
public:
    explicit PipeWireBeeps(BeepTrack track);
    ~PipeWireBeeps();
    PipeWireBeeps(const PipeWireBeeps&) = delete;
    PipeWireBeeps& operator=(const PipeWireBeeps&) = delete;

    // The CLOCK_MONOTONIC instant (ns) at which beep `index` starts to leave the sink,
    // once the stream has written it.
    std::optional<int64_t> beep_instant_ns(std::size_t index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vastrel::test
