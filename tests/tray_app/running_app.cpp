/*
 * Runs the real program in a folder of its own and watches it from outside, through its log file
 * and clip folder. The constructor prepares the folders and the configuration before it starts the
 * child; the waiting and counting methods then read the log afresh on each call. The free
 * functions build environment changes for the child, press its hotkey and measure its clips.
 */
#include "running_app.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/key_presses.h"

namespace vastrel::test {

RunningApp::RunningApp(const std::string& settings, const EnvChanges& env)
{
    std::filesystem::create_directories(dir_.path() / "data");
    std::filesystem::create_directories(dir_.path() / "run");
    // The XDG rules want a runtime folder that only its owner can enter, whatever the umask gave
    // it.
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    write_config(settings);
    start(env);
}

RunningApp::~RunningApp()
{
    // Empty after stop(), which has ended the program already.
    if (child_) {
        child_->terminate();
    }
}

void RunningApp::write_config(const std::string& settings) const
{
    // A literal TOML string keeps the path as it is.
    std::ofstream(config(), std::ios::trunc) << "[output]\ndir = '" << clips().string() << "'\n" << settings;
}

void RunningApp::start(const EnvChanges& env)
{
    EnvChanges all{{"XDG_CONFIG_HOME", (dir_.path() / "data").string()},
                   {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()}};
    // Assigned after the defaults, so a caller's value wins, even over the two XDG folders.
    for (const auto& [name, value] : env) {
        all[name] = value;
    }
    child_ = std::make_unique<Child>(std::vector<std::string>{VASTREL_BINARY, config().string()}, all);
}

std::string RunningApp::log() const { return read_file(log_path()); }

int RunningApp::count(const std::string& text) const
{
    // Counts lines, not matches: a line that holds the text twice counts once.
    const auto lines = lines_of(log());
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

bool RunningApp::wait_for(const std::string& text, int occurrences, std::chrono::seconds limit) const
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Counts from the start of the log, so text already there returns at once; a second save needs
    // `occurrences` 2.
    while (count(text) < occurrences) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::filesystem::path> RunningApp::clip_files() const
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code, a clip folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(clips(), error)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

Finished RunningApp::stop()
{
    auto finished = child_->terminate();
    // The destructor then has nothing to end; child() must not be used again before start().
    child_.reset();
    return finished;
}

EnvChanges slow_clip_disk()
{
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", SLOW_CLIP_DISK},
            // The slow disk comes before the sanitizer's runtime in a sanitizer build.
            {"ASAN_OPTIONS", std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0"}};
}

EnvChanges wayland_display()
{
    // Both variables must be set, so check on_wayland_test_desktop() first.
    return {{"WAYLAND_DISPLAY", std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + std::getenv("WAYLAND_DISPLAY")}};
}

bool on_wayland_test_desktop()
{
    return std::getenv("VASTREL_DESKTOP_CONTROL") != nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr &&
           std::getenv("XDG_RUNTIME_DIR") != nullptr;
}

void press_save_hotkey(const std::string& display)
{
    EnvChanges env;
    if (!display.empty()) {
        env["DISPLAY"] = display;
    }
    press_keys({"key", "alt+F10"}, env);
}

double clip_seconds(const std::filesystem::path& clip)
{
    const auto probed = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "format=duration",
                             "-of", "csv=p=0", clip.string()});
    try {
        return std::stod(probed.out);
    } catch (const std::exception&) {
        // No number in the output, as when ffprobe fails, makes stod throw.
        return 0;
    }
}

}  // namespace vastrel::test
