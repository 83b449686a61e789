#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::test {

// Settings that keep a recording light on a busy test machine.
inline const std::string light_recording = "[video]\nfps = 15\nbitrate_mbit = 4\n";

// The tray application started with a configuration file of its own: clips go to the
// folder's "clips", the log to its own data folder, the lock to its own runtime folder.
class RunningApp {
public:
    // `settings` follows the [output] section in the file.
    explicit RunningApp(const std::string& settings = light_recording, const EnvChanges& env = {});
    ~RunningApp();

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path config() const { return dir_.path() / "config.toml"; }
    std::filesystem::path clips() const { return dir_.path() / "clips"; }
    std::filesystem::path log_path() const { return dir_.path() / "data" / "vastrel" / "vastrel.log"; }

    // Rewrites the configuration file: the [output] section, then `settings`.
    void write_config(const std::string& settings) const;

    void start(const EnvChanges& env = {});
    std::string log() const;
    // Log lines that contain `text`.
    int count(const std::string& text) const;
    // Waits until `occurrences` lines contain `text`, for at most `limit`.
    bool wait_for(const std::string& text, int occurrences = 1,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;
    std::vector<std::filesystem::path> clip_files() const;
    Child& child() { return *child_; }
    // SIGTERM, then the exit.
    Finished stop();

private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
};

// A disk for clips that takes its time (LD_PRELOAD), so that a test can act while a clip
// is being written.
EnvChanges slow_clip_disk();

// The display of the Wayland test desktop (scripts/test-desktop-wayland), named by its
// full path: RunningApp gives the program a runtime folder of its own, where the
// compositor's socket is not.
EnvChanges wayland_display();
bool on_wayland_test_desktop();

// The save hotkey, pressed on the display in DISPLAY or the one given.
void press_save_hotkey(const std::string& display = "");

// Duration of a clip's video stream in seconds, as ffprobe reads it (0 when it cannot).
double clip_seconds(const std::filesystem::path& clip);

}  // namespace vastrel::test
