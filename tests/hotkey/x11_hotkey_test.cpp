#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <future>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "app/hotkeys/save_hotkey.h"
#include "app/hotkeys/x11_hotkey.h"
#include "app/hotkeys/x11_key_grab.h"
#include "notify/log.h"
#include "support/key_presses.h"
#include "support/lacking.h"
#include "support/log_capture.h"
#include "support/notifications.h"
#include "support/process.h"
#include "support/wait_for.h"

namespace vastrel {
namespace {

constexpr HotkeyCombination alt_f10{hotkey_alt, XK_F10};

// Key presses through XTEST, as the X server's own keyboard would make them.
void xdotool(const std::vector<std::string>& arguments)
{
    const auto finished = test::press_keys(arguments);
    ASSERT_EQ(finished.status, 0) << finished.err;
}

bool lock_is_on(const std::string& name)
{
    const std::string state = test::run({"xset", "q"}).out;
    const auto at = state.find(name + ":");
    // For "Caps Lock:   on" the search steps over the name and the colon, skips the blanks and
    // compares two characters. "off" gives "of" there and does not match.
    return at != std::string::npos && state.compare(state.find_first_not_of(' ', at + name.size() + 1), 2, "on") == 0;
}

class X11HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr || !test::have_program("xdotool") || !test::have_program("xset")) {
            GTEST_SKIP() << "needs the display and xdotool of scripts/test-desktop";
        }
        auto created = X11Hotkey::create([this] { ++presses_; });
        ASSERT_TRUE(created.has_value()) << created.error().to_string();
        hotkey_ = std::move(*created);
    }

    // Waits until the callback has counted `count` presses in all, then a little more,
    // so that a press counted too many shows.
    int presses_after_reaching(int count)
    {
        // The result of the wait is not looked at: after a timeout the count returned is too low,
        // and the caller's comparison fails.
        test::wait_for([&] { return presses_.load() >= count; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return presses_.load();
    }

    // Declared before the hotkey, so it is destroyed after it and the callback does not outlive
    // its counter. It is atomic because the presses are counted outside the test's own thread.
    std::atomic<int> presses_{0};
    std::unique_ptr<X11Hotkey> hotkey_;
};

TEST_F(X11HotkeyTest, EachPressOfTheCombinationCallsOnceAndOthersDoNot)
{
    // The other keys use the same key with a different modifier, one too few, one too many, or
    // none, so a grab that ignored modifiers would show.
    const struct {
        std::string text;
        std::string keys;
        std::string other_keys;
    } cases[] = {
        {"Alt+F10", "alt+F10", "ctrl+F10"},
        {"Ctrl+Shift+S", "ctrl+shift+s", "ctrl+s"},
        {"F9", "F9", "shift+F9"},
        {"Super+PrintScreen", "super+Print", "Print"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(register_save_hotkey(*hotkey_, c.text).has_value()) << c.text;
        presses_ = 0;
        xdotool({"key", c.keys});
        EXPECT_EQ(presses_after_reaching(1), 1) << c.text;
        xdotool({"key", c.other_keys});
        xdotool({"key", c.keys});
        // One press before, none from the other keys and one after make 2. Had the other keys
        // counted, this would be 3.
        EXPECT_EQ(presses_after_reaching(2), 2) << c.text;
        hotkey_->unregister_hotkey();
        xdotool({"key", c.keys});
        // The count is already 2, so the wait ends at once and only the extra pause gives a wrong
        // third press time to show.
        EXPECT_EQ(presses_after_reaching(2), 2) << c.text << " after unregistering";
    }
}

TEST_F(X11HotkeyTest, WorksWhateverLockIsOn)
{
    ASSERT_TRUE(hotkey_->register_hotkey(alt_f10).has_value());
    // A lock that is on adds its own modifier bit to each key press, and an X grab matches
    // modifiers exactly. Each lock is therefore tried alone and both together.
    const std::vector<std::vector<std::string>> lock_sets = {{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
    int expected = 0;
    for (const auto& locks : lock_sets) {
        for (const auto& lock : locks) {
            xdotool({"key", lock});
        }
        EXPECT_TRUE(lock_is_on(locks.front() == "Caps_Lock" ? "Caps Lock" : "Num Lock"));
        xdotool({"key", "alt+F10"});
        EXPECT_EQ(presses_after_reaching(++expected), expected) << locks.front();
        // Each press toggles a lock, so pressing the same keys again turns them off before the
        // next set.
        for (const auto& lock : locks) {
            xdotool({"key", lock});
        }
    }
    EXPECT_FALSE(lock_is_on("Caps Lock"));
    EXPECT_FALSE(lock_is_on("Num Lock"));
}

TEST_F(X11HotkeyTest, HoldingTheKeysGivesOnePress)
{
    ASSERT_TRUE(hotkey_->register_hotkey(alt_f10).has_value());
    xdotool({"keydown", "alt+F10"});
    // Well past the server's auto-repeat delay, so that the key repeats meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    xdotool({"keyup", "alt+F10"});
    EXPECT_EQ(presses_after_reaching(1), 1);
    // A second press after the release must count again, so repeats are not kept out by ignoring
    // the key for good.
    xdotool({"key", "alt+F10"});
    EXPECT_EQ(presses_after_reaching(2), 2);
}

// A passive grab by another X client of one combination with exact modifiers.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {}
    // The server drops the grabs of a client whose connection closes, so destroying the object
    // frees the combination.
    ~OtherClient() { xcb_disconnect(connection_); }

    bool grab(uint32_t keysym, uint16_t modifiers)
    {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
        xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // The checked request waits for the server's answer: no error means that the grab was
        // granted, while a combination held by another client gives BadAccess.
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 0, root, modifiers, keycodes[0], XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC));
        const bool granted = error == nullptr;
        std::free(error);
        std::free(keycodes);
        xcb_key_symbols_free(symbols);
        return granted;
    }

private:
    xcb_connection_t* connection_;
};

TEST_F(X11HotkeyTest, CombinationHeldByAnotherClientIsNotAvailableUntilItsGone)
{
    const bool check_toast = test::have_notification_server();
    const auto notifications = check_toast ? std::make_optional<test::NotificationsSince>() : std::nullopt;
    auto other = std::make_unique<OtherClient>();
    ASSERT_TRUE(other->grab(XK_F10, XCB_MOD_MASK_1));
    {
        test::LogCapture log(log::app);
        EXPECT_EQ(register_save_hotkey(*hotkey_, "Alt+F10"), std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[warning] hotkey Alt+F10 is not available: another program "
                                                        "has grabbed these keys (X error BadAccess)"});
    }
    if (check_toast) {
        const auto shown = notifications->shown_at_least(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, "The hotkey Alt+F10 cannot be used");
        EXPECT_EQ(shown[0].body, "Set another one in the configuration.");
    }
    other.reset();
    EXPECT_EQ(register_save_hotkey(*hotkey_, "Alt+F10"), alt_f10);
    xdotool({"key", "alt+F10"});
    EXPECT_EQ(presses_after_reaching(1), 1);
}

TEST_F(X11HotkeyTest, RefusedGrabLeavesNoneOfItsVariantsBehind)
{
    // The other client holds only the Caps Lock variant, so some of ours would succeed.
    auto other = std::make_unique<OtherClient>();
    ASSERT_TRUE(other->grab(XK_F10, XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK));
    EXPECT_FALSE(hotkey_->register_hotkey(alt_f10).has_value());
    other.reset();
    // With the other client gone, only variants left over from the refused registration could
    // stand in the way of this grab.
    auto third = X11KeyGrab::open();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->grab(alt_f10).has_value());
}

TEST_F(X11HotkeyTest, UnregisteringAndDestroyingReleaseTheGrab)
{
    // Destroying comes last because it leaves hotkey_ empty, and the round before still needs it.
    for (const bool destroy : {false, true}) {
        ASSERT_TRUE(hotkey_->register_hotkey(alt_f10).has_value());
        if (destroy) {
            hotkey_.reset();
        } else {
            hotkey_->unregister_hotkey();
        }
        auto other = X11KeyGrab::open();
        ASSERT_TRUE(other.has_value());
        EXPECT_TRUE(other->grab(alt_f10).has_value()) << (destroy ? "destroyed" : "unregistered");
    }
}

// A poll that fails once asked to, as a real one fails on a kernel error.
std::atomic<bool> poll_fails{false};
// Has the signature of poll so that X11Hotkey::create can take it in its place. The flag is atomic
// because the test sets it while the hotkey's thread reads it.
int failing_poll(pollfd* fds, nfds_t count, int timeout)
{
    if (poll_fails) {
        errno = EINVAL;
        return -1;
    }
    return poll(fds, count, timeout);
}

TEST(X11HotkeyThread, ARegisterAfterTheThreadEndedOnAnErrorFailsInsteadOfWaiting)
{
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs the display of scripts/test-desktop";
    }
    test::LogCapture log(log::app);
    auto created = X11Hotkey::create([] {}, failing_poll);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    std::unique_ptr<X11Hotkey> hotkey = std::move(*created);
    // Set before the wake-up, since a thread already waiting in the real poll sees the flag only
    // at its next call.
    poll_fails = true;
    hotkey->unregister_hotkey();  // wakes the thread, whose next wait fails
    // The log line shows that the thread has met the error, so the request below comes after it
    // and not before.
    EXPECT_TRUE(test::wait_for([&] { return log.count_starting_with("[error] hotkey: poll: ") == 1; }));

    // Asked from a thread of its own, so that a request nobody answers fails the test
    // instead of hanging it.
    auto answer = std::make_shared<std::promise<Result<>>>();
    // The promise is shared with the detached thread, which may still need it after this test has
    // given up and returned.
    auto answered = answer->get_future();
    std::thread([hotkey = hotkey.get(), answer] { answer->set_value(hotkey->register_hotkey(alt_f10)); }).detach();
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "register_hotkey did not answer";
        (void)hotkey.release();  // still in use by the waiting thread
        return;
    }
    const Result<> registered = answered.get();
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error().to_string(), "the hotkey thread has ended");
}

TEST_F(X11HotkeyTest, KeyWithoutAKeyOnTheKeyboardIsRefused)
{
    // The test desktop's keyboard map has no key for F24.
    const auto registered = hotkey_->register_hotkey({hotkey_ctrl, XK_F24});
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error().to_string(), "no key of the keyboard gives F24");
}

// A line of `xmodmap -pke` such as "keycode  76 = F10 F10 …", which also restores it.
std::string keymap_line(const std::string& keysym)
{
    const auto lines = test::lines_of(test::run({"xmodmap", "-pke"}).out);
    // The search takes the line where the symbol comes first after "=". The blank behind it keeps
    // F1 from matching F10.
    const auto found = std::ranges::find_if(
        lines, [&](const std::string& line) { return line.find("= " + keysym + " ") != std::string::npos; });
    return found == lines.end() ? std::string() : *found;
}

std::string keycode_of(const std::string& keymap_line)
{
    // Dropping "keycode" from "keycode  76 = F10 F10" leaves "  76 = F10 F10". stoi skips the
    // blanks and stops after the number, which gives "76".
    return std::to_string(std::stoi(keymap_line.substr(std::string("keycode").size())));
}

TEST_F(X11HotkeyTest, KeyboardMapChangeMovesTheGrabToTheNewKey)
{
    if (!test::have_program("xmodmap") || !test::have_program("setxkbmap")) {
        GTEST_SKIP() << test::lacking("xmodmap and setxkbmap");
    }
    const std::string f10_line = keymap_line("F10");
    const std::string f11_line = keymap_line("F11");
    ASSERT_FALSE(f10_line.empty());
    ASSERT_FALSE(f11_line.empty());
    const struct {
        std::string name;
        HotkeyCombination combination;
        std::vector<std::string> change;
        std::vector<std::string> restore;
        std::string keys;      // xdotool presses whichever key gives the symbol now
        // Named by the symbol that the key gives after the change. Once F10 and F11 are swapped,
        // the key that was F10 answers to F11, so alt+F11 presses the old key.
        std::string old_keys;  // the key that gave it before
    } cases[] = {
        {"an edited map swaps F10 and F11", alt_f10,
         {"xmodmap", "-e", "keycode " + keycode_of(f10_line) + " = F11", "-e",
          "keycode " + keycode_of(f11_line) + " = F10"},
         {"xmodmap", "-e", f10_line, "-e", f11_line}, "alt+F10", "alt+F11"},
        // The German layout swaps Y and Z.
        {"another layout", {hotkey_alt, XK_z}, {"setxkbmap", "de"}, {"setxkbmap", "us"}, "alt+z", "alt+y"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(hotkey_->register_hotkey(c.combination).has_value()) << c.name;
        presses_ = 0;
        ASSERT_EQ(test::run(c.change).status, 0) << c.name;
        // The grab moves when the map change reaches the hotkey's thread; until then a
        // press goes to nobody.
        const bool moved = test::wait_for([&] {
            xdotool({"key", c.keys});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return presses_.load() > 0;
        });
        // The loop above may press more than once before a press counts, so the count reached is
        // taken as the base instead of a fixed 1.
        const int after_move = presses_.load();
        xdotool({"key", c.old_keys});
        const int after_old_key = presses_after_reaching(after_move);
        // Restored before the results are judged, so that the next case starts from the usual map
        // even when this one fails.
        test::run(c.restore);
        EXPECT_TRUE(moved) << c.name;
        EXPECT_EQ(after_old_key, after_move) << c.name;
    }
}

}  // namespace
}  // namespace vastrel
