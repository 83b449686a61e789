#pragma once

#include <optional>
#include <utility>

#include "core/error.h"

namespace vastrel {

// The proof that this process is the only tray instance of the user: an exclusive
// lock on a file, released by the kernel when the process ends however it ends.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(int locked_fd) : fd_(locked_fd) {}
    SingleInstanceLock(SingleInstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

private:
    int fd_;
};

// Locks "vastrel-single-instance.lock" in $XDG_RUNTIME_DIR (the data folder without
// it). Nothing when another process holds the lock; that has been logged at info
// level as "vastrel is already running".
Result<std::optional<SingleInstanceLock>> ensure_single_instance();

}  // namespace vastrel
