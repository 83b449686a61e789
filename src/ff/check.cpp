/*
 * Turns negative FFmpeg return codes into errors with FFmpeg's own text; zero and positive codes
 * count as success.
 */
#include "ff/check.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vastrel::ff {

Result<> check_av(int code, std::string_view function)
{
    if (code >= 0) {
        return {};
    }
    char text[128] = {};
    av_strerror(code, text, sizeof text);
    return fail("{}: {} ({})", function, text, code);
}

}  // namespace vastrel::ff
