/*
 * Drives the Wayland test desktop from a test by running its control command, starting client
 * programs and reading what they write. Control commands run to their end and hand back their
 * output, which portal_counts() turns into numbers. The two clients and the app run as child
 * processes until their wrapper is destroyed. Progress is seen only by polling a child's output or
 * the app's log, so waits compare totals since the start against a time limit.
 */
#include "wayland_desktop.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vastrel::test {

bool have_wayland_desktop()
{
    return std::getenv("VASTREL_DESKTOP_CONTROL") != nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::string desktop_control(const std::vector<std::string>& arguments)
{
    // A std::string cannot be made from a null pointer, so have_wayland_desktop() must have
    // returned true before this is called.
    std::vector<std::string> argv{std::getenv("VASTREL_DESKTOP_CONTROL")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const Finished finished = run(argv);
    // A failed command marks the test as failed but does not stop it: the caller still gets
    // whatever was printed.
    EXPECT_EQ(finished.status, 0) << arguments.front() << ": " << finished.err;
    return finished.out;
}

std::map<std::string, int> portal_counts()
{
    std::map<std::string, int> counts;
    for (const std::string& line : lines_of(desktop_control({"counts"}))) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        try {
            // The right side is evaluated first, so when stoi throws no zero entry is left under
            // that name.
            counts[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
        } catch (const std::exception&) {
            // a value that is not a count (the last cursor mode's name)
        }
    }
    return counts;
}

DrawingClient::DrawingClient()
    : client_(std::make_unique<Child>(
          std::vector<std::string>{"/usr/bin/python3", VASTREL_SOURCE_DIR "/scripts/wayland-desktop/moving-picture"}))
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (client_->output_so_far().find("drawing") == std::string::npos) {
        if (client_->has_ended() || std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("the drawing client did not start: " + client_->errors_so_far());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

DrawingClient::~DrawingClient() { client_->terminate(); }
void DrawingClient::hold() { client_->kill(SIGUSR1); }
void DrawingClient::move() { client_->kill(SIGUSR2); }

// The top byte of each pixel is masked off, so bgrx must have it zero: 0xff00ff00 in the frame
// matches 0x0000ff00. A frame without pixels gives true.
bool all_pixels_are(const video::CapturedFrame& frame, uint32_t bgrx)
{
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.pixels + static_cast<ptrdiff_t>(y) * frame.stride_bytes;
        for (int32_t x = 0; x < frame.width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, row + 4 * x, 4);
            if ((pixel & 0x00ffffffu) != bgrx) {
                return false;
            }
        }
    }
    return true;
}

WaylandColourWindow::WaylandColourWindow(const std::string& colour, const std::vector<std::string>& sizes)
{
    std::vector<std::string> argv{COLOUR_WINDOW, colour};
    argv.insert(argv.end(), sizes.begin(), sizes.end());
    client_ = std::make_unique<Child>(argv);
    // The client sets its SIGUSR1 handler before entering the event loop that prints this first
    // line. A signal sent earlier could end the process instead of resizing it.
    wait_until_shown(1);
}

WaylandColourWindow::~WaylandColourWindow() { client_->terminate(); }

void WaylandColourWindow::resize()
{
    client_->kill(SIGUSR1);
    // The client prints a line only for a size that differs from the last, so the next size must
    // differ and must exist. Otherwise this throws after 30 seconds.
    wait_until_shown(shown_ + 1);
}

void WaylandColourWindow::wait_until_shown(int times)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (static_cast<int>(lines_of(client_->output_so_far()).size()) < times) {
        if (client_->has_ended() || std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("the colour window was not shown: " + client_->errors_so_far());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    shown_ = times;
}

WaylandApp::WaylandApp(const std::string& settings)
{
    std::filesystem::create_directories(dir_.path() / "data");
    write_config(settings);
    // The desktop's runtime folder stays: the compositor, PipeWire and the bus live there.
    const EnvChanges env{{"XDG_CONFIG_HOME", (dir_.path() / "data").string()},
                         {"XDG_STATE_HOME", (dir_.path() / "state").string()}};
    child_ = std::make_unique<Child>(std::vector<std::string>{VASTREL_BINARY, config().string()}, env);
}

WaylandApp::~WaylandApp() { child_->terminate(); }

void WaylandApp::write_config(const std::string& settings) const
{
    // The temporary stream closes at the end of this statement, so the whole text is written
    // before the app is started or a test waits for a reload.
    std::ofstream(config(), std::ios::trunc) << "[output]\ndir = '" << clips().string() << "'\n" << settings;
}

std::string WaylandApp::log() const { return read_file(dir_.path() / "data" / "vastrel" / "vastrel.log"); }

int WaylandApp::count(const std::string& text) const
{
    int found = 0;
    for (const std::string& line : lines_of(log())) {
        // Counts lines, so a text that appears twice in one line adds one.
        found += line.find(text) != std::string::npos ? 1 : 0;
    }
    return found;
}

// Occurrences count from the start of the log: to see a second recording start, ask for 2. A
// timeout only returns false, so the caller must assert on it.
bool WaylandApp::wait_for(const std::string& text, int occurrences, std::chrono::seconds limit) const
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (count(text) < occurrences) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::filesystem::path> WaylandApp::clip_files() const
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code, a clips folder that does not exist yet gives an empty list instead of
    // an exception. The order of the files is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(clips(), error)) {
        files.push_back(entry.path());
    }
    return files;
}

}  // namespace vastrel::test
