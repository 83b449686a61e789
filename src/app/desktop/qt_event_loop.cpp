#include "app/desktop/qt_event_loop.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <xcb/xcb.h>

#include "notify/log.h"
#include "video/session_type.h"

namespace vastrel {
namespace {

constexpr int tick_interval_ms = 1000;

// The write end is used by the signal handler, which may only write to it.
int signal_pipe[2] = {-1, -1};

void on_termination_signal(int)
{
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

Result<int> install_termination_signals()
{
    static const Result<int> read_end = []() -> Result<int> {
        if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return fail("signal pipe: {}", std::strerror(errno));
        }
        struct sigaction action {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        return signal_pipe[0];
    }();
    return read_end;
}

// A server that goes away under a socket being written to (the X display, the sound or
// notification server) raises SIGPIPE, whose default ends the program with its backlog.
// An empty handler turns it into the write's EPIPE, which every caller handles; unlike
// ignoring it, a handler is reset on exec, so the programs opened for the user start
// with the default.
void on_broken_pipe(int) {}

void install_broken_pipe_handler()
{
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

// Qt calls exit() from the UI thread when the display connection breaks; the process
// exit handler then finishes the controller's work instead of letting the process go
// down with a clip half written.
std::atomic<bool> loop_running{false};
pthread_t ui_thread;
std::function<void()> display_lost_handler;

void on_process_exit()
{
    if (!loop_running.exchange(false) || !pthread_equal(pthread_self(), ui_thread)) {
        return;
    }
    log::warn(log::app, "the display connection was lost");
    if (display_lost_handler) {
        display_lost_handler();
    }
    std::_Exit(0);
}

bool x_display_reachable()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// The compositor's socket: $WAYLAND_DISPLAY, relative to $XDG_RUNTIME_DIR unless absolute.
bool wayland_display_reachable()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = name != nullptr && *name != '\0' ? name : "wayland-0";
    if (!path.starts_with('/')) {
        if (runtime == nullptr) {
            return false;
        }
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool reachable = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

}  // namespace

struct QtEventLoop::State {
    int argc = 1;
    char name[8] = "vastrel";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    // The context of wake-up calls: they run on the thread this object lives on.
    std::unique_ptr<QObject> wake_target;
};

QtEventLoop::QtEventLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

QtEventLoop::~QtEventLoop() = default;

Result<std::unique_ptr<QtEventLoop>> QtEventLoop::create()
{
    // Qt aborts the process when it cannot connect; an error is the better answer.
    if (video::session_type_from_environment() == video::SessionType::wayland) {
        if (!wayland_display_reachable()) {
            return fail("cannot connect to the Wayland display");
        }
        // Qt's own choice goes by XDG_SESSION_TYPE only; XWayland would be the fallback.
        setenv("QT_QPA_PLATFORM", "wayland;xcb", 0);
    } else if (!x_display_reachable()) {
        return fail("cannot connect to the display");
    }
    auto state = std::make_unique<State>();
    state->application = std::make_unique<QApplication>(state->argc, state->argv);
    // The program has no window; closing a message box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    state->wake_target = std::make_unique<QObject>();
    (void)install_termination_signals();
    install_broken_pipe_handler();
    return std::unique_ptr<QtEventLoop>(new QtEventLoop(std::move(state)));
}

std::function<void()> QtEventLoop::waker(std::function<void()> on_wake)
{
    QObject* target = state_->wake_target.get();
    auto shared = std::make_shared<const std::function<void()>>(std::move(on_wake));
    return [target, shared] { QMetaObject::invokeMethod(target, [shared] { (*shared)(); }, Qt::QueuedConnection); };
}

bool QtEventLoop::tray_host_available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtEventLoop::run(const std::function<void()>& on_tick, std::function<void()> on_display_lost)
{
    // Installed at creation, so a signal during start-up ends the loop as soon as it runs.
    auto signal_fd = install_termination_signals();
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (signal_fd) {
        signal_notifier = std::make_unique<QSocketNotifier>(*signal_fd, QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, [fd = *signal_fd] {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0) {
            }
            QCoreApplication::quit();
        });
    } else {
        log::warn(log::app, "{}", signal_fd.error().to_string());
    }

    QTimer timer;
    timer.setInterval(tick_interval_ms);
    QObject::connect(&timer, &QTimer::timeout, on_tick);
    timer.start();

    static std::once_flag exit_handler_installed;
    std::call_once(exit_handler_installed, [] { std::atexit(on_process_exit); });
    display_lost_handler = std::move(on_display_lost);
    ui_thread = pthread_self();
    loop_running = true;
    QApplication::exec();
    loop_running = false;
    display_lost_handler = nullptr;
}

void QtEventLoop::quit() { QCoreApplication::quit(); }

}  // namespace vastrel
