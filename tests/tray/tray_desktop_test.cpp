// The tray end to end in the test desktop: the program's icon embedded in trayer, its
// menu opened with a right click and driven with the keyboard through xdotool, the way
// a user does it; the effects read from the configuration file, the log and the clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <regex>
#include <thread>

#include "config/config.h"
#include "support/process.h"

namespace vastrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until `condition` holds; generous, so that a loaded machine does not fail it.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

std::vector<std::string> xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::lines_of(test::run(argv).out);
}

// The program's windows that are on screen: the embedded icon, and the menus while open.
std::vector<std::string> visible_windows() { return xdotool({"search", "--onlyvisible", "--classname", "vastrel"}); }

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class TrayDesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_desktop() || !test::have_program("xdotool") || !test::have_program("trayer")) {
            GTEST_SKIP() << "needs the test desktop (scripts/test-desktop) with trayer and xdotool";
        }
        fs::remove_all(config_dir());
        fs::remove_all(clip_dir_);
        fs::create_directories(config_dir());
    }

    void TearDown() override
    {
        if (program_) {
            program_->terminate();
        }
    }

    void write_config(const std::string& text) { std::ofstream(config_path_) << text; }

    // Starts the program and waits until its icon sits in the tray and it records.
    void start()
    {
        // The in-process Qt tests may have chosen the offscreen platform for this process.
        program_ = std::make_unique<test::Child>(std::vector<std::string>{VASTREL_BINARY},
                                                 test::EnvChanges{{"QT_QPA_PLATFORM", test::unset_variable}});
        ASSERT_TRUE(eventually([&] { return !visible_windows().empty(); })) << "no tray icon";
        icon_ = visible_windows().front();
        ASSERT_TRUE(eventually([&] { return recordings_started() >= 1; })) << log();
    }

    std::string log() const { return test::read_file(log_file_path()); }
    std::string config_text() const { return test::read_file(config_path_); }
    size_t recordings_started() const { return count_of(log(), "] recording "); }

    // Right click on the icon; the menu is up when a second window of the program shows.
    void open_menu()
    {
        test::run({"xdotool", "mousemove", "--window", icon_, "5", "5", "click", "3"});
        ASSERT_TRUE(eventually([&] { return visible_windows().size() >= 2; })) << "the menu did not open";
    }

    // Keys into the open menu (it holds the keyboard while open).
    void keys(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            test::run({"xdotool", "key", name});
            // A submenu opens with a short delay; keys sent before it is up go astray.
            std::this_thread::sleep_for(300ms);
        }
    }

    // Down n times from the top of the open menu.
    static std::vector<std::string> down(int n, std::vector<std::string> then)
    {
        std::vector<std::string> names(static_cast<size_t>(n), "Down");
        names.insert(names.end(), then.begin(), then.end());
        return names;
    }

    std::vector<fs::path> clips() const
    {
        std::vector<fs::path> found;
        if (fs::is_directory(clip_dir_)) {
            for (const auto& entry : fs::directory_iterator(clip_dir_)) {
                if (entry.path().extension() == ".mp4") {
                    found.push_back(entry.path());
                }
            }
        }
        std::ranges::sort(found);
        return found;
    }

    // "Save clip" is the first item; waits for the new clip's log line.
    fs::path save_clip_from_menu()
    {
        const size_t saved_before = count_of(log(), "] saved ");
        open_menu();
        keys({"Down", "Return"});
        EXPECT_TRUE(eventually([&] { return count_of(log(), "] saved ") > saved_before; })) << log();
        return clips().empty() ? fs::path() : clips().back();
    }

    static std::string video_size(const fs::path& clip)
    {
        const auto probe = test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=width,height", "-of", "csv=p=0", clip.string()});
        return test::lines_of(probe.out).empty() ? "" : test::lines_of(probe.out).front();
    }

    const fs::path config_path_ = default_config_path();
    const fs::path clip_dir_ = fs::path(std::getenv("HOME")) / "Videos" / "vastrel";
    std::unique_ptr<test::Child> program_;
    std::string icon_;
};

TEST_F(TrayDesktopTest, MenuChoicesChangeTheFileSaveAndQuit)
{
    write_config("[backlog]\nseconds = 120\n");
    start();
    ASSERT_FALSE(HasFailure());

    // Backlog length (third item) -> 5 minutes (sixth).
    open_menu();
    keys(down(3, {"Right", "Down", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(eventually([&] { return config_text().find("seconds = 300\n") != std::string::npos; }))
        << config_text();
    EXPECT_TRUE(eventually([&] { return log().find("backlog 300 s") != std::string::npos; })) << log();
    EXPECT_EQ(recordings_started(), 2u);

    const fs::path clip = save_clip_from_menu();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(video_size(clip), "1920,1080");

    // Quit is the last item: Up from the top wraps around to it.
    open_menu();
    keys({"Up", "Return"});
    const test::Finished finished = program_->wait();
    program_.reset();
    EXPECT_EQ(finished.status, 0) << finished.err;
}

TEST_F(TrayDesktopTest, AMicrophoneThatComesAppearsInTheMenuWithoutARestart)
{
    start();
    ASSERT_FALSE(HasFailure());
    const auto loaded = test::run({"pactl", "load-module", "module-null-source", "source_name=usb_mic",
                                   "source_properties=device.description=USB-Mic"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const std::string module = test::lines_of(loaded.out).front();
    // The device watch runs once a second.
    std::this_thread::sleep_for(3s);

    // Microphone (eighth item): Off, Default device, Test Microphone, USB-Mic.
    open_menu();
    keys(down(8, {"Right", "Down", "Down", "Down", "Return"}));
    const bool written =
        eventually([&] { return config_text().find("mic_device = \"USB-Mic\"\n") != std::string::npos; });
    test::run({"pactl", "unload-module", module});
    ASSERT_TRUE(written) << config_text();
    // Only the choice restarted the recording, not the new device.
    EXPECT_TRUE(eventually([&] { return recordings_started() == 2; })) << log();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(recordings_started(), 2u) << log();
}

TEST_F(TrayDesktopTest, TheRecordingFollowsTheConfiguredMonitor)
{
    write_config("[video]\nmonitor = 1\n");
    start();
    ASSERT_FALSE(HasFailure());
    const auto added = test::run({"xrandr", "--setmonitor", "second", "960/254x540/143+960+540", "none"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(eventually([&] {
        return log().find("the configured monitor is attached again, restarting") != std::string::npos;
    })) << log();
    ASSERT_TRUE(eventually([&] { return recordings_started() == 2; })) << log();
    std::this_thread::sleep_for(2s);
    const fs::path on_second = save_clip_from_menu();
    ASSERT_FALSE(on_second.empty());
    EXPECT_EQ(video_size(on_second), "960,540");

    const auto removed = test::run({"xrandr", "--delmonitor", "second"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    ASSERT_TRUE(eventually([&] { return recordings_started() >= 3; })) << log();
    std::this_thread::sleep_for(2s);
    const fs::path on_primary = save_clip_from_menu();
    ASSERT_FALSE(on_primary.empty());
    EXPECT_EQ(video_size(on_primary), "1920,1080");
}

}  // namespace
}  // namespace vastrel
