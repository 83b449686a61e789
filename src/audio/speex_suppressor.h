#pragma once

#include <memory>

#include "audio/suppressor.h"
#include "core/error.h"

namespace vastrel::audio {

// The suppressor built on SpeexDSP's preprocessor (denoise on, 480-sample frames).
Result<std::unique_ptr<Suppressor>> open_speex_suppressor();

}  // namespace vastrel::audio
