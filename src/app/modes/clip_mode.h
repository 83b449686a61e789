#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace vastrel {

// Records for `seconds` with the configuration at `config_path` and saves one clip;
// with `sound` the program's confirmation sound plays one second in, so the clip holds it.
Result<> run_clip_mode(uint64_t seconds, const std::filesystem::path& config_path, bool sound);

}  // namespace vastrel
