#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace vastrel::notify {

// The playable part of a 16-bit PCM WAV file.
struct PcmView {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    std::span<const uint8_t> samples;  // interleaved 16-bit little-endian
};

// Walks the RIFF chunks of a complete WAV file; only 16-bit PCM is accepted.
Result<PcmView> read_pcm(std::span<const uint8_t> wav);

// Scales every 16-bit sample after the first "data" tag by volume_percent / 100
// (values above 100 act as 100). The buffer is left alone unless its first "fmt "
// tag announces 16-bit PCM; the chunk sizes are not trusted, so the scan runs to the
// end of the buffer.
void scale_wav_volume(std::span<uint8_t> wav, uint32_t volume_percent);

}  // namespace vastrel::notify
