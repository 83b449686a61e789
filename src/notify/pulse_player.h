#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace vastrel::notify {

// Plays a complete 16-bit PCM WAV file on the default PulseAudio sink as an event
// sound and returns once the server has played it out. Runs its own main loop on the
// calling thread, so it may be called from any thread.
Result<> play_wav(std::span<const uint8_t> wav);

}  // namespace vastrel::notify
