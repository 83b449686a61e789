/*
 * Polls a condition with short pauses on the steady clock; the limit is checked only between
 * calls, so a blocking condition is not interrupted.
 */
#include "support/wait_for.h"

#include <chrono>
#include <thread>

namespace vastrel::test {

bool wait_for(const std::function<bool()>& until_true)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!until_true()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vastrel::test
