#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vastrel::ff {

// How an encoder takes its pictures: VAAPI surfaces uploaded from system memory, or
// system-memory frames directly (NVENC, AMF and the CPU encoders).
enum class EncoderFamily { nvenc, amf, vaapi, cpu };

EncoderFamily encoder_family(std::string_view name);

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

// The private options of one encoder, in the order they are set.
EncoderOptions encoder_options(std::string_view name);

}  // namespace vastrel::ff
