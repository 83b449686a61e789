#pragma once

#include <poll.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/hotkeys/hotkey_facility.h"
#include "core/error.h"

namespace vastrel {

// The system-wide hotkey on an X display: a key grab on the root window, served by a
// thread of its own that waits on the X connection and calls `on_press` once per press.
//
// Threads: the grab and its connection belong to the hotkey thread alone. The caller's
// register and unregister are requests handed to that thread through a queue (one
// mutex, held for a push or a swap) and a wake-up eventfd; the caller waits for the
// answer without holding the lock. A thread that ended on an error answers what it was
// asked with that, and later requests fail at once. `on_press` runs on the hotkey thread.
class X11Hotkey final : public HotkeyFacility {
public:
    // The thread's wait; a test gives one that fails, as no real wait can be made to.
    using PollFunction = int (*)(pollfd* fds, nfds_t count, int timeout);

    // Connects to $DISPLAY and starts the thread; nothing is registered yet.
    static Result<std::unique_ptr<X11Hotkey>> create(std::function<void()> on_press, PollFunction wait = ::poll);

    struct Token {  // only create makes one: the object is not usable before its thread runs
    private:
        Token() = default;
        friend class X11Hotkey;
    };
    X11Hotkey(Token, int wake_fd);

    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;
    // Ends the thread, which releases the grab on its way out.
    ~X11Hotkey() override;

    Result<> register_hotkey(const HotkeyCombination& combination) override;
    void unregister_hotkey() override;

private:
    struct Request {
        std::optional<HotkeyCombination> combination;  // none: unregister
        std::promise<Result<>> answer;
    };

    Result<> ask(std::optional<HotkeyCombination> combination);
    void wake() const;
    std::deque<Request> take_requests();
    // On the hotkey thread as it ends early: fails every request, now and later.
    void end_requests();

    const int wake_fd_;
    std::mutex requests_mutex_;
    std::deque<Request> requests_;
    bool thread_ended_ = false;  // under requests_mutex_
    std::jthread thread_;  // last: stops and joins before the rest goes
};

}  // namespace vastrel
