#include "core/clock.h"

#include <ctime>

namespace vastrel {

int64_t MediaClock::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 128-bit intermediate keeps the product exact for any uptime.
    const __int128 ticks = static_cast<__int128>(ts.tv_sec) * ticks_per_second + ts.tv_nsec / 100;
    return static_cast<int64_t>(ticks);
}

}  // namespace vastrel
