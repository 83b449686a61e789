#pragma once

#include <cstdarg>

namespace vastrel::ff {

// Forwards FFmpeg's warnings and errors into the log as "ffmpeg: {line}".
void ffmpeg_log_callback(void* context, int level, const char* format, va_list arguments);

// Sets FFmpeg's level to warning and installs the callback.
void install_log_bridge();

}  // namespace vastrel::ff
