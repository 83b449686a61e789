/*
 * Probes the services of the test desktop directly: the X server through xcb, PulseAudio through
 * pactl, and the notification server through notify-send and dunstctl. The fixture skips each test
 * when there is no desktop, so a plain machine reports skips, not failures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <xcb/xcb.h>

#include "support/process.h"

namespace vastrel {
namespace {

class TestDesktop : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_desktop()) {
            GTEST_SKIP() << "needs scripts/test-desktop";
        }
    }
};

TEST_F(TestDesktop, XServerGivesAScreenGrab)
{
    int screen_number = 0;
    // xcb_connect returns an object even when it fails, so the error check below decides, not a
    // null test, and xcb_disconnect is due either way.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screen_number),
                                                                            xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);

    auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 64, 32, ~0u);
    // The reply is malloc'ed by xcb and ours to free. With no error pointer passed, a failed grab
    // shows only as null.
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(connection.get(), cookie, nullptr), std::free);
    ASSERT_NE(image, nullptr);
    // Four bytes a pixel, as for a 32-bit pixmap format: 64 * 32 * 4 = 8192.
    EXPECT_EQ(xcb_get_image_data_length(image.get()), 64 * 32 * 4);
}

TEST_F(TestDesktop, PulseAudioAnswersWithTheTestDevices)
{
    const auto info = test::run({"pactl", "info"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Default Sink: desktop"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Default Source: test_mic"), std::string::npos) << info.out;

    const auto sources = test::run({"pactl", "list", "sources"});
    EXPECT_NE(sources.out.find("Description: Test Microphone"), std::string::npos);
}

TEST_F(TestDesktop, NotificationServerShowsNotifications)
{
    ASSERT_EQ(test::run({"notify-send", "--app-name=smoke", "smoke title", "smoke body"}).status, 0);
    // dunst keeps a notification in its history once it is closed.
    ASSERT_EQ(test::run({"dunstctl", "close-all"}).status, 0);
    std::string history;
    // The history may lag behind the close, so it is polled: up to 50 rounds of 50 ms, about 2.5 s
    // plus the calls. The empty string ensures a first query.
    for (int attempt = 0; attempt < 50 && history.find("smoke title") == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        history = test::run({"dunstctl", "history"}).out;
    }
    EXPECT_NE(history.find("smoke title"), std::string::npos) << history;
    EXPECT_NE(history.find("smoke body"), std::string::npos);
}

}  // namespace
}  // namespace vastrel
