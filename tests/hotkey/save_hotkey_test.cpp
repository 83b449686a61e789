#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include "app/hotkeys/save_hotkey.h"
#include "notify/log.h"
#include "support/log_capture.h"
#include "support/notifications.h"

namespace vastrel {
namespace {

// Stands in for the X server's answer to a grab, so that every outcome can be chosen;
// the real refusal by another client is in the X11 hotkey tests.
class AnsweringFacility final : public HotkeyFacility {
public:
    explicit AnsweringFacility(std::optional<std::string> refusal) : refusal_(std::move(refusal)) {}

    Result<> register_hotkey(const HotkeyCombination& combination) override
    {
        // Recorded before the answer is chosen, so a refused request counts as asked too.
        asked.push_back(combination);
        if (refusal_) {
            return fail("{}", *refusal_);
        }
        return {};
    }
    void unregister_hotkey() override {}

    std::vector<HotkeyCombination> asked;

private:
    std::optional<std::string> refusal_;
};

class RegisterSaveHotkey : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_notification_server()) {
            GTEST_SKIP() << "needs the session bus and dunst of scripts/test-desktop";
        }
    }
};

TEST_F(RegisterSaveHotkey, RegistersWhatTheTextSaysWithoutComplaint)
{
    const std::vector<std::pair<std::string, HotkeyCombination>> cases = {
        {"Alt+F10", {hotkey_alt, XK_F10}},
        {" alt + f10 ", {hotkey_alt, XK_F10}},
        {"Win+Shift+S", {hotkey_super | hotkey_shift, XK_s}},
        {"Windows+PrintScreen", {hotkey_super, XK_Print}},
        {"F9", {0, XK_F9}},
    };
    const test::NotificationsSince notifications;
    for (const auto& [text, combination] : cases) {
        test::LogCapture log(log::app);
        AnsweringFacility facility(std::nullopt);
        EXPECT_EQ(register_save_hotkey(facility, text), combination) << text;
        EXPECT_EQ(facility.asked, std::vector{combination}) << text;
        EXPECT_TRUE(log.lines().empty()) << text;
    }
    EXPECT_TRUE(notifications.shown().empty());
}

TEST_F(RegisterSaveHotkey, TextThatDoesNotReadWarnsAndShowsTheTextAsWritten)
{
    for (const std::string text : {"Alt+", "Alt+F10+X", "F10+Alt", "Ctrl+Shift", "", " Alt + Foo "}) {
        test::LogCapture log(log::app);
        const test::NotificationsSince notifications;
        AnsweringFacility facility(std::nullopt);
        EXPECT_EQ(register_save_hotkey(facility, text), std::nullopt) << text;
        EXPECT_TRUE(facility.asked.empty()) << text;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[warning] hotkey \"" + text + "\" is not valid"});
        const auto shown = notifications.shown_at_least(1);
        ASSERT_EQ(shown.size(), 1u) << text;
        EXPECT_EQ(shown[0].summary, "The hotkey " + text + " cannot be used");
        EXPECT_EQ(shown[0].body, "Set another one in the configuration.");
    }
}

TEST_F(RegisterSaveHotkey, RefusedCombinationWarnsWithTheFacilitysReason)
{
    test::LogCapture log(log::app);
    const test::NotificationsSince notifications;
    AnsweringFacility facility("another program has grabbed these keys");
    EXPECT_EQ(register_save_hotkey(facility, "alt + F10"), std::nullopt);
    EXPECT_EQ(facility.asked.size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[warning] hotkey alt + F10 is not available: another program has grabbed these keys"});
    const auto shown = notifications.shown_at_least(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "The hotkey alt + F10 cannot be used");
    EXPECT_EQ(shown[0].body, "Set another one in the configuration.");
}

}  // namespace
}  // namespace vastrel
