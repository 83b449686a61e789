#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"

namespace vastrel::ff {

inline constexpr uint32_t nvidia_vendor_id = 0x10DE;
// The CPU pseudo-adapter, which offers software encoders only.
inline constexpr uint32_t cpu_vendor_id = 0;

// The FFmpeg encoder names to try on one adapter, best first.
std::vector<std::string> encoder_candidates(uint32_t vendor_id, Codec codec, Encoder encoder, uint32_t width,
                                            uint32_t height, uint32_t fps);

// Whether `name` is one of the software encoders of the CPU adapter.
bool is_cpu_encoder(std::string_view name);

}  // namespace vastrel::ff
