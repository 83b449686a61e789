/*
 * Runs a key grab on a thread of its own and makes it look synchronous to callers. A caller queues
 * a request with a promise, writes to the eventfd and waits on the future; the thread wakes from
 * poll, answers the queued requests, checks for a stop and then reports presses. The mutex guards
 * the queue and the flag that the thread has ended, while the grab itself is touched by the thread
 * alone.
 */
#include "app/hotkeys/x11_hotkey.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/hotkeys/x11_key_grab.h"
#include "notify/log.h"

namespace vastrel {

X11Hotkey::X11Hotkey(Token, int wake_fd) : wake_fd_(wake_fd) {}

Result<std::unique_ptr<X11Hotkey>> X11Hotkey::create(std::function<void()> on_press, PollFunction wait)
{
    auto opened = X11KeyGrab::open();
    if (!opened) {
        return std::unexpected(std::move(opened.error()).context("hotkey"));
    }
    // Non-blocking, so that the read that drains it can never stall the thread.
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        return fail("eventfd: {}", std::strerror(errno));
    }
    auto hotkey = std::make_unique<X11Hotkey>(Token(), wake_fd);
    // Started after the object is complete, as the thread uses it through a bare pointer. That
    // pointer stays valid because the destructor joins the thread before any member goes.
    hotkey->thread_ = std::jthread([self = hotkey.get(), grab = std::move(*opened),
                                    on_press = std::move(on_press), wait](std::stop_token stop) mutable {
        pthread_setname_np(pthread_self(), "hotkey");
        bool reported_broken = false;
        for (;;) {
            // A broken connection reads as always ready; only requests can wake the thread then.
            pollfd fds[2] = {{self->wake_fd_, POLLIN, 0}, {grab.broken() ? -1 : grab.fd(), POLLIN, 0}};
            // poll skips a negative descriptor, which is how a broken connection is left out. An
            // interrupted wait is no error: the pass goes on and finds whatever there is.
            if (wait(fds, 2, -1) < 0 && errno != EINTR) {
                log::error(log::app, "hotkey: poll: {}", std::strerror(errno));
                self->end_requests();
                return;
            }
            if (fds[0].revents != 0) {
                // Reading resets the eventfd's counter, so several wake-ups may merge into one;
                // that is why the whole queue is taken below and not one request per wake-up.
                uint64_t count = 0;
                [[maybe_unused]] const auto drained = read(self->wake_fd_, &count, sizeof count);
            }
            for (Request& request : self->take_requests()) {
                if (request.combination) {
                    request.answer.set_value(grab.grab(*request.combination));
                } else {
                    grab.ungrab();
                    request.answer.set_value({});
                }
            }
            if (stop.stop_requested()) {
                grab.ungrab();
                return;
            }
            // Done on every pass, whatever woke the thread: the round trips of a grab can move key
            // events into xcb's own queue, and the descriptor then no longer reports them.
            for (int presses = grab.take_presses(); presses > 0; --presses) {
                on_press();
            }
            if (grab.broken() && !reported_broken) {
                reported_broken = true;
                log::warn(log::app, "hotkey: the connection to the X display is broken");
            }
        }
    });
    return hotkey;
}

X11Hotkey::~X11Hotkey()
{
    // The stop flag alone does not interrupt poll. It is set before the wake-up, so the woken
    // thread is sure to see it.
    thread_.request_stop();
    wake();
    thread_.join();
    // Closed only after the join, since the thread polls and reads this descriptor until it ends.
    close(wake_fd_);
}

Result<> X11Hotkey::register_hotkey(const HotkeyCombination& combination) { return ask(combination); }

void X11Hotkey::unregister_hotkey() { (void)ask(std::nullopt); }

// Blocks until the hotkey thread answers, so it must not be called from on_press: that thread
// would be waiting for itself.
Result<> X11Hotkey::ask(std::optional<HotkeyCombination> combination)
{
    Request request{combination, {}};
    // The future has to be taken before the request, promise included, is moved into the queue.
    auto answer = request.answer.get_future();
    {
        std::lock_guard lock(requests_mutex_);
        // Checked under the same lock that end_requests holds to set it. A request is therefore
        // either refused here or in the queue that end_requests empties, and no caller waits
        // forever.
        if (thread_ended_) {
            return fail("the hotkey thread has ended");
        }
        requests_.push_back(std::move(request));
    }
    wake();
    return answer.get();
}

void X11Hotkey::end_requests()
{
    std::deque<Request> unanswered;
    {
        std::lock_guard lock(requests_mutex_);
        thread_ended_ = true;
        unanswered.swap(requests_);
    }
    // Answered outside the lock, as the requests are now in a local queue.
    for (Request& request : unanswered) {
        request.answer.set_value(fail("the hotkey thread has ended"));
    }
}

void X11Hotkey::wake() const
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
}

std::deque<X11Hotkey::Request> X11Hotkey::take_requests()
{
    std::deque<Request> taken;
    std::lock_guard lock(requests_mutex_);
    taken.swap(requests_);
    return taken;
}

}  // namespace vastrel
