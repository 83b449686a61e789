#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "video/display.h"

namespace vastrel::test {

// A monitor as the device lists report it, with only what the tray shows.
inline video::MonitorInfo monitor(std::string name, int32_t width, int32_t height)
{
    video::MonitorInfo info;
    info.name = std::move(name);
    info.width = width;
    info.height = height;
    return info;
}

}  // namespace vastrel::test
