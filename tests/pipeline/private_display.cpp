/*
 * Starts a separate Xvfb server on the first display number from 140 to 199 that has neither a
 * socket nor a lock file, and returns once xdpyinfo can connect to it.
 */
#include "private_display.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vastrel::test {

PrivateDisplay::PrivateDisplay()
{
    for (int number = 140; number < 200; ++number) {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        name_ = ":" + std::to_string(number);
        server_ = std::make_unique<Child>(std::vector<std::string>{
            "Xvfb", name_, "-screen", "0", "640x480x24", "-nolisten", "tcp", "+extension", "RANDR", "+extension",
            "DAMAGE", "+extension", "XFIXES", "+extension", "MIT-SHM"});
        // A started process does not accept connections at once, so it is probed up to 100 times
        // with 100 ms pauses, at least 10 s, before the constructor throws.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (run({"xdpyinfo", "-display", name_}).status == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("Xvfb did not start on " + name_);
    }
    throw std::runtime_error("no free display number");
}

}  // namespace vastrel::test
