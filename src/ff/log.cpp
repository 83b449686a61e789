/*
 * Routes FFmpeg's messages into the program's own log: once install_log_bridge has set level and
 * callback, the callback filters, formats and trims each message and logs it at info level.
 */
#include "ff/log.h"

#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "notify/log.h"
#include "core/utf8.h"

namespace vastrel::ff {

void ffmpeg_log_callback(void* context, int level, const char* format, va_list arguments)
{
    // Larger numbers are less severe. A custom callback gets messages of every level, so the
    // filter has to be here.
    if (level > av_log_get_level()) {
        return;
    }
    // Called from inside FFmpeg, on any of its threads: nothing may escape.
    try {
        // Longer messages are cut to 1023 bytes.
        char line[1024] = {};
        int print_prefix = 1;
        av_log_format_line2(context, level, format, arguments, line, sizeof line, &print_prefix);
        std::string text = lossy_utf8(std::string_view(line));
        const auto end = text.find_last_not_of(" \t\n\r\f\v");
        if (end == std::string::npos) {
            return;
        }
        text.erase(end + 1);
        if (log::info_enabled()) {
            log::info(log::ff_log, "ffmpeg: {}", text);
        }
    } catch (...) {
    }
}

void install_log_bridge()
{
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(ffmpeg_log_callback);
}

}  // namespace vastrel::ff
