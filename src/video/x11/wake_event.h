#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

namespace vastrel::video {

// An eventfd beside the X connection in a capture thread's poll, so that a stop request
// wakes the thread at once.
class WakeEvent {
public:
    WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    ~WakeEvent()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal() const
    {
        const eventfd_t one = 1;
        [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

}  // namespace vastrel::video
