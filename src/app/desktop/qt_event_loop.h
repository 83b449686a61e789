#pragma once

#include <functional>
#include <memory>

#include "core/error.h"

namespace vastrel {

// The UI thread's event loop, Qt's: a one-second timer for the controller tick, a
// wake-up that any thread may call, and an end on quit(), SIGTERM or SIGINT.
//
// Qt ends the process itself (exit) when the display connection breaks, as at logout.
// The handler given to run() is then called on the UI thread before the process ends
// with status 0, so that the recording is stopped and a save still being written is
// finished first.
class QtEventLoop {
public:
    // Creates the application object on the calling thread, which becomes the UI thread;
    // fails when the display cannot be reached.
    static Result<std::unique_ptr<QtEventLoop>> create();

    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;
    ~QtEventLoop();

    // A function that any thread may call, as long as this loop exists: each call makes
    // the loop run `on_wake` on the UI thread soon.
    std::function<void()> waker(std::function<void()> on_wake);

    // Whether a tray host (a system tray or a status notifier) is there now.
    bool tray_host_available() const;

    // Runs until quit() or a termination signal, calling on_tick once a second.
    void run(const std::function<void()>& on_tick, std::function<void()> on_display_lost);

    // Ends run() after the event being handled.
    void quit();

private:
    struct State;
    explicit QtEventLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vastrel
