#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "video/capture.h"

namespace vastrel::test {

// What the program logs once it records, and settings that keep it light in the
// desktop's software compositor.
inline constexpr const char* recording_line = "[INFO] recording ";
inline const std::string light_recording = "[video]\nfps = 10\nbitrate_mbit = 4\n[audio]\nmic = false\n";

// Whether the Wayland test desktop (scripts/test-desktop-wayland) is around.
bool have_wayland_desktop();

// Runs the desktop's control script (see scripts/test-desktop-wayland) and returns its
// output; a failing command fails the test.
std::string desktop_control(const std::vector<std::string>& arguments);

// Every pixel of `frame` is `bgrx` (the fourth byte aside).
bool all_pixels_are(const video::CapturedFrame& frame, uint32_t bgrx);

// The stand-in portal's counts: select_sources, starts, restored, chooser, cancelled...
std::map<std::string, int> portal_counts();

// The desktop's full-screen test client: four coloured quadrants, a white bar moving
// in the bottom right one at 10 pictures a second.
class DrawingClient {
public:
    DrawingClient();
    ~DrawingClient();
    // Holds the picture still (no new pictures, so the compositor sends no frames).
    void hold();
    void move();

private:
    std::unique_ptr<Child> client_;
};

// A bare window of one colour (tests/wayland/client), focused once shown, as a newly
// opened window is; the stand-in portal shares the focused window when asked for one.
class WaylandColourWindow {
public:
    // `colour` as RRGGBB; the window opens at the first size, each resize() takes the next.
    WaylandColourWindow(const std::string& colour, const std::vector<std::string>& sizes);
    ~WaylandColourWindow();
    // Returns once the picture of the new size is up.
    void resize();

private:
    void wait_until_shown(int times);
    std::unique_ptr<Child> client_;
    int shown_ = 0;
};

// The tray application in the Wayland desktop with a configuration file and a state
// folder of its own (so every instance starts without a kept screen choice).
class WaylandApp {
public:
    explicit WaylandApp(const std::string& settings);
    ~WaylandApp();

    std::filesystem::path config() const { return dir_.path() / "config.toml"; }
    std::filesystem::path clips() const { return dir_.path() / "clips"; }
    std::filesystem::path token_file() const { return dir_.path() / "state" / "vastrel" / "screen-share-token"; }
    void write_config(const std::string& settings) const;
    std::string log() const;
    int count(const std::string& text) const;
    bool wait_for(const std::string& text, int occurrences = 1,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;
    std::vector<std::filesystem::path> clip_files() const;

private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
};

}  // namespace vastrel::test
