// The cost of recording a Wayland desktop against the X11 path, at 1280x720 with a
// client drawing 10 pictures a second. Runs inside the Wayland test desktop:
//
//   scripts/test-desktop-wayland build/bench/bench_wayland_capture [seconds=20] [fps=30]
//
// For a moving and a still screen it measures
//   - the capture alone in this process (the newest frame taken once per slot, as the
//     video thread does), on the portal and PipeWire, then on a private Xvfb of the same
//     size with a window moving at the same rate;
//   - the whole program, `vastrel --clip` with sound off, on each of the two;
// and prints CPU seconds per second of recording for the recorder and, apart, for the
// compositor (mutter) or the X server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <xcb/xcb.h>

#include "notify/log.h"
#include "pipeline/screen_source.h"
#include "support/private_xvfb.h"
#include "support/process_usage.h"
#include "video/display.h"

using namespace vastrel;

extern char** environ;

namespace {

constexpr int width = 1280;
constexpr int height = 720;
constexpr int client_fps = 10;

// This process's environment with some variables replaced ("" removes one).
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('=')))) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty()) {
            result.push_back(name + "=" + value);
        }
    }
    return result;
}

// Output goes to `output` (a file), else nowhere.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
            const std::string& output = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The mutter of this desktop: the one serving our WAYLAND_DISPLAY.
pid_t find_compositor()
{
    const std::string display = std::getenv("WAYLAND_DISPLAY");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::ranges::replace(text, '\0', ' ');
        if (text.find("mutter") != std::string::npos && text.find(" " + display + " ") != std::string::npos) {
            return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        }
    }
    return -1;
}

int move_window(const char* display)
{
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) {
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0xffffff, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 640, 360, 80, 360, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, window);
    for (uint32_t step = 0; !xcb_connection_has_error(c); ++step) {
        const uint32_t position[] = {640 + (step % 8) * 80, 360};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / client_fps));
    }
    xcb_disconnect(c);
    return 0;
}

struct Figures {
    double recorder_per_s = 0;
    double server_per_s = 0;
};

// The capture alone, in this process.
Figures capture_only(video::SessionType session, pid_t server, int seconds, uint32_t fps)
{
    auto source = open_screen_source(session, Video{.fps = fps});
    if (!source) {
        fmt::print(stderr, "capture: {}\n", source.error().to_string());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double server_before = bench::process_cpu_seconds(server);
    const double self_before = bench::cpu_seconds();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    auto due = std::chrono::steady_clock::now();
    const auto end = due + std::chrono::seconds(seconds);
    uint64_t checksum = 0;
    while (std::chrono::steady_clock::now() < end) {
        due += period;
        std::this_thread::sleep_until(due);
        if (const video::CapturedFramePtr frame = source->capture.latest_frame()) {
            checksum += frame->pixels[0];
        }
    }
    if (checksum == 1) {
        std::fputc(' ', stderr);
    }
    return {(bench::cpu_seconds() - self_before) / seconds, (bench::process_cpu_seconds(server) - server_before) / seconds};
}

// The whole program: `vastrel --clip` with sound off, its own CPU from its rusage.
Figures whole_program(const std::string& vastrel, const std::vector<std::string>& env, pid_t server, int seconds,
                      uint32_t fps)
{
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("vastrel-bench-{}", getpid());
    std::filesystem::create_directories(dir / "clips");
    std::ofstream(dir / "config.toml") << fmt::format(
        "[output]\ndir = '{}'\n[video]\nfps = {}\nbitrate_mbit = 8\n[audio]\nsystem = false\nmic = false\n",
        (dir / "clips").string(), fps);
    const double server_before = bench::process_cpu_seconds(server);
    const pid_t child =
        spawn({vastrel, "--clip", std::to_string(seconds), (dir / "config.toml").string()}, env);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double server_cpu = bench::process_cpu_seconds(server) - server_before;
    std::filesystem::remove_all(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "vastrel --clip failed ({})\n", status);
    }
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The clip mode also saves at the end; the run is the recording time plus start-up.
    return {cpu / seconds, server_cpu / seconds};
}

void print(const char* what, const char* screen, const char* path, const Figures& f, const char* server)
{
    fmt::print("{:<14} {:<7} {:<8} {:>8.1f} % {:>10.1f} % ({})\n", what, screen, path, 100 * f.recorder_per_s,
               100 * f.server_per_s, server);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "move") {
        return move_window(argv[2]);
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const auto fps = static_cast<uint32_t>(argc > 2 ? std::atoi(argv[2]) : 30);
    if (std::getenv("WAYLAND_DISPLAY") == nullptr || std::getenv("VASTREL_DESKTOP_CONTROL") == nullptr) {
        fmt::print(stderr, "run inside scripts/test-desktop-wayland\n");
        return 2;
    }
    log::set_enabled(false);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string vastrel =
        (std::filesystem::path(self).parent_path().parent_path() / "vastrel").string();
    const std::string client = std::filesystem::path(VASTREL_SOURCE_DIR) / "scripts/wayland-desktop/moving-picture";
    const pid_t mutter = find_compositor();

    // A private Xvfb of the same size for the X11 path.
    const auto started = bench::start_xvfb(width, height);
    if (!started) {
        return 1;
    }
    const auto& [xvfb, display] = *started;
    const auto x_env = environment_with({{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}});
    auto x11_env = x_env;
    x11_env.push_back("DISPLAY=" + display);
    const auto wayland_env = environment_with({});

    fmt::print("{}x{}, client drawing {} pictures a second, recording at {} fps, {} s a run\n", width, height,
               client_fps, fps, seconds);
    fmt::print("{:<14} {:<7} {:<8} {:>10} {:>12}\n", "what", "screen", "path", "recorder", "server");
    for (const bool moving : {true, false}) {
        const char* screen = moving ? "moving" : "still";
        std::vector<std::string> client_command{"/usr/bin/python3", client, "--fps", std::to_string(client_fps)};
        if (!moving) {
            client_command.push_back("--still");
        }
        const auto client_output = std::filesystem::temp_directory_path() / fmt::format("vastrel-bench-client-{}", getpid());
        const pid_t drawing = spawn(client_command, wayland_env, client_output.string());
        const pid_t mover = moving ? spawn({self, "move", display}, x11_env) : -1;
        // The client's start-up paints a lot; the figures begin once its picture is up.
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(client_output);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("drawing") != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::filesystem::remove(client_output);

        print("capture only", screen, "portal", capture_only(video::SessionType::wayland, mutter, seconds, fps),
              "mutter");
        setenv("DISPLAY", display.c_str(), 1);
        print("capture only", screen, "X11", capture_only(video::SessionType::x11, xvfb, seconds, fps), "Xvfb");
        unsetenv("DISPLAY");
        print("vastrel --clip", screen, "portal", whole_program(vastrel, wayland_env, mutter, seconds, fps), "mutter");
        print("vastrel --clip", screen, "X11", whole_program(vastrel, x11_env, xvfb, seconds, fps), "Xvfb");

        kill(drawing, SIGTERM);
        waitpid(drawing, nullptr, 0);
        if (mover > 0) {
            kill(mover, SIGTERM);
            waitpid(mover, nullptr, 0);
        }
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return 0;
}
