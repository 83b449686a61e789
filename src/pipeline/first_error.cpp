/*
 * Keeps the first reported text by moving an atomic state from empty through writing to ready and
 * never back, so a published text no longer changes.
 */
#include "pipeline/first_error.h"

namespace vastrel {

bool FirstError::set(std::string message)
{
    int expected = empty;
    if (!state_.compare_exchange_strong(expected, writing, std::memory_order_acquire)) {
        return false;
    }
    message_ = std::move(message);
    state_.store(ready, std::memory_order_release);
    return true;
}

std::optional<std::string> FirstError::get() const
{
    // The acquire load pairs with the release store in set, which makes the finished string
    // visible before it is copied.
    if (state_.load(std::memory_order_acquire) != ready) {
        return std::nullopt;
    }
    return message_;
}

}  // namespace vastrel
