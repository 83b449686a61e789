// Saving from the controller: one save at a time, and how a finished save is told.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/controller/save_notice.h"
#include "config/config_text.h"
#include "controller_harness.h"

namespace vastrel::test {
namespace {

// Seconds and size round to the nearest whole number, and the size is never shown below 1 MB.
// 251'600'000 bytes are 239.94 MiB and give 240; 300'000 bytes are 0.29 MiB and still give 1. The
// pair 1'572'863 and 1'572'864 sits on either side of exactly 1.5 MiB, where the title changes
// from 1 to 2. Seconds have no such floor: 0.2 gives 0.
TEST(SaveNotice, TitleRoundsSecondsAndMebibytes)
{
    const struct {
        double seconds;
        std::optional<uint64_t> size_bytes;
        const char* title;
    } cases[] = {
        {119.6, 251'600'000, "Clip saved (120 s, 240 MB)"},
        {5.2, 300'000, "Clip saved (5 s, 1 MB)"},
        {0.2, 0, "Clip saved (0 s, 1 MB)"},
        {30.0, 1'572'863, "Clip saved (30 s, 1 MB)"},
        {30.0, 1'572'864, "Clip saved (30 s, 2 MB)"},
        {5.2, std::nullopt, "Clip saved (5 s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clip_saved_title(c.seconds, c.size_bytes), c.title);
    }
}

// The cases fit a draw taken modulo 100 and compared with 5: 104 leaves 4 and plays the bonus, and
// UINT64_MAX leaves 15 and does not. Over 0 to 999 that makes 5 in each hundred, 50 in all.
TEST(SaveNotice, OneDrawInTwentyPlaysTheBonus)
{
    const struct {
        uint64_t draw;
        bool bonus;
    } cases[] = {{0, true}, {4, true}, {5, false}, {99, false}, {104, true}, {UINT64_MAX, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(plays_bonus(c.draw), c.bonus) << c.draw;
    }
    int bonuses = 0;
    for (uint64_t draw = 0; draw < 1000; ++draw) {
        bonuses += plays_bonus(draw) ? 1 : 0;
    }
    EXPECT_EQ(bonuses, 50);
}

class Saving : public ::testing::Test {
protected:
    void start_with(const std::string& text)
    {
        harness.write_config(text);
        harness.controller().start();
    }

    // Declared before the harness, so it is constructed first and destroyed last, and captures
    // lines throughout the harness's life.
    LogCapture app_log{log::app};
    ControllerHarness harness;
};

TEST_F(Saving, WithoutARecordingNothingIsSavedAndTheUserIsTold)
{
    start_with("");
    harness.latest->failure = "video: gone";
    // Set after the first start has succeeded, so it hits the restart that the tick tries once it
    // sees the failure. That leaves the controller with no recording.
    harness.start_failures = {"no monitor"};
    harness.run_ticks(1);
    // Drops whatever the loss of the recording itself showed, so that only the answer to the
    // hotkey is counted below.
    harness.toasts.clear();

    harness.channel->send(AppEvent::Hotkey{harness.now()});
    harness.controller().drain_events();
    EXPECT_FALSE(harness.controller().save_running());
    EXPECT_EQ(app_log.count("[warning] no clip saved: recording is not running"), 1u);
    ASSERT_EQ(harness.toasts.size(), 1u);
    EXPECT_EQ(harness.toasts[0], (ShownToast{"The clip was not saved", "Recording is not running.", std::nullopt}));
}

TEST_F(Saving, ASecondRequestWhileSavingIsIgnoredAndOneAfterItSavesAgain)
{
    start_with("");
    // Both requests are queued before the one drain, so the second is handled while the first save
    // still counts as running, however quickly that save fails.
    harness.channel->send(AppEvent::Hotkey{harness.now()});
    harness.channel->send(AppEvent::Hotkey{harness.now()});
    harness.controller().drain_events();
    ASSERT_TRUE(harness.wait_for_saved());

    // The recording's backlog is empty, so the one save fails, and says so once.
    const auto failures = [&] { return app_log.count_starting_with("[error] save: "); };
    EXPECT_EQ(failures(), 1u);
    ASSERT_EQ(harness.toasts.size(), 1u);
    EXPECT_EQ(harness.toasts[0],
              (ShownToast{"The clip could not be saved", "Open vastrel.log for the cause.", std::nullopt}));

    // Asked for directly, without the channel. The save counts as running as soon as the call
    // returns, even though this one is bound to fail.
    harness.controller().request_save();
    EXPECT_TRUE(harness.controller().save_running());
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(failures(), 2u);
    EXPECT_TRUE(harness.sounds.empty());
}

// Hands the controller a finished save as an event, so no encoding or save thread is involved and
// the clip's length and size can be chosen freely.
TEST_F(Saving, ASavedClipIsLoggedThenPlayedThenShown)
{
    // Draw 3 plays the bonus and 50 does not. The other rows switch off the sound, the toast or
    // both, to show that neither depends on the other.
    const struct {
        bool sound;
        bool toast;
        uint64_t draw;
    } cases[] = {{true, true, 3}, {true, true, 50}, {false, true, 3}, {true, false, 3}, {false, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sound " << c.sound << ", toast " << c.toast << ", draw " << c.draw);
        // Each case gets its own harness and log capture in place of the fixture's, so counts and
        // lists start empty.
        ControllerHarness h;
        LogCapture lines(log::app);
        auto text = set_config_value(default_config_text, "notify", "volume", "40");
        text = set_config_value(text, "notify", "sound", c.sound ? "true" : "false");
        h.write_config(set_config_value(text, "notify", "toast", c.toast ? "true" : "false"));
        h.controller().start();
        h.next_random = c.draw;

        const auto clip = h.folder() / "clips" / "vastrel_2026-12-13_14-00-00.mp4";
        std::filesystem::create_directories(clip.parent_path());
        std::ofstream(clip).close();
        // The title takes its size from the file on disk, so the file must really have this
        // length. Resizing sets it without writing the bytes.
        std::filesystem::resize_file(clip, 251'600'000);
        // One length, rounded in two ways: 119.64 is logged as 119.6 s and shown as 120 s.
        h.channel->send(AppEvent::Saved{SavedClip{clip, 119.64}});
        h.controller().drain_events();

        EXPECT_EQ(lines.count("[info] saved 119.6 s to " + clip.string()), 1u);
        if (c.sound) {
            EXPECT_EQ(h.sounds, (std::vector<std::pair<uint32_t, bool>>{{40, c.draw < 5}}));
        } else {
            EXPECT_TRUE(h.sounds.empty());
        }
        if (c.toast) {
            EXPECT_EQ(h.toasts, (std::vector<ShownToast>{
                                    {"Clip saved (120 s, 240 MB)", clip.filename().string(), clip.parent_path()}}));
        } else {
            EXPECT_TRUE(h.toasts.empty());
        }
    }
}

// The file is never created, so its size cannot be read. The toast must still appear, with the
// size left out of the title.
TEST_F(Saving, AClipWhoseSizeCannotBeReadIsToldWithoutIt)
{
    start_with("");
    harness.channel->send(AppEvent::Saved{SavedClip{harness.folder() / "gone.mp4", 5.2}});
    harness.controller().drain_events();
    ASSERT_EQ(harness.toasts.size(), 1u);
    EXPECT_EQ(harness.toasts[0].title, "Clip saved (5 s)");
    EXPECT_EQ(harness.toasts[0].body, "gone.mp4");
}

// A save asked for around a restart saves what was being recorded: the replaced
// recording's backlog until the new one holds a keyframe and the requests made before
// the restart have been handled, whichever way the save was asked for.
TEST_F(Saving, ASaveAroundARestartSavesTheReplacedRecordingUntilTheNewOneHoldsAKeyframe)
{
    using std::chrono::milliseconds;
    // A hotkey and a save command carry the time they were asked for. The menu call carries none,
    // so the clock must already stand at the wanted moment when it is made.
    enum class Way { hotkey, save_command, menu };
    // Times are relative to the restart, which happens at 0.5 s on the case's clock. A hotkey at
    // -200 ms is pressed at 0.3 s. If the tick comes at 0.8 s, the replaced backlog is still there
    // for it, although the new recording has a keyframe. If the tick comes at 1.5 s, the replaced
    // backlog has been let go and the new one is saved. Without a new keyframe it is kept even
    // then.
    const struct {
        const char* name;
        Way way;
        milliseconds requested;  // after the replaced recording was let go
        bool new_holds_keyframe;
        milliseconds tick_before_handled;  // zero: no tick
        bool saves_replaced;
    } cases[] = {
        {"hotkey before the restart", Way::hotkey, milliseconds(-200), false, milliseconds(0), true},
        {"hotkey after it, nothing new yet", Way::hotkey, milliseconds(200), false, milliseconds(0), true},
        {"save command after it, nothing new yet", Way::save_command, milliseconds(200), false, milliseconds(0), true},
        {"menu after it, nothing new yet", Way::menu, milliseconds(200), false, milliseconds(0), true},
        {"save command after it, the new one has a keyframe", Way::save_command, milliseconds(200), true,
         milliseconds(0), false},
        {"hotkey before it, handled 0.3 s later, the new one has a keyframe", Way::hotkey, milliseconds(-200), true,
         milliseconds(300), true},
        {"hotkey before it, handled a second later, the new one has a keyframe", Way::hotkey, milliseconds(-200),
         true, milliseconds(1000), false},
        {"hotkey before it, handled a second later, nothing new yet", Way::hotkey, milliseconds(-200), false,
         milliseconds(1000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        LogCapture lines(log::app);
        h.write_config("[output]\ndir = '" + (h.folder() / "clips").string() + "'\n");
        h.controller().start();
        // The length tells which backlog was saved: 90 frames at 60 fps are 1.5 s, and the 30
        // frames given to the new recording are 0.5 s.
        h.latest->backlog = video_backlog(90);
        // Weak, so that the test itself does not keep the replaced backlog alive and can see when
        // its last owner lets go.
        const std::weak_ptr<PacketBacklog> replaced = h.latest->backlog;

        // Leaves room for a request 200 ms before the restart that still falls after the start.
        h.advance(milliseconds(500));
        const SteadyTime restarted_at = h.now();
        // The start service puts new controls with an empty backlog in `latest`. From here on,
        // `h.latest` means the new recording.
        h.controller().restart_pipeline();
        if (c.new_holds_keyframe) {
            h.latest->backlog = video_backlog(30);
        }
        const SteadyTime requested_at = restarted_at + c.requested;
        if (c.requested > milliseconds(0)) {
            h.advance(c.requested);
        }
        switch (c.way) {
        case Way::hotkey:
            h.channel->send(AppEvent::Hotkey{requested_at});
            break;
        case Way::save_command:
            h.channel->send(AppEvent::SaveCall{requested_at, std::nullopt, [](Result<std::filesystem::path>) {}});
            break;
        case Way::menu:
            h.controller().request_save();
            break;
        }
        // The tick runs while the request is still queued, so the controller gets its chance to
        // drop the replaced backlog before it handles the hotkey.
        if (c.tick_before_handled > milliseconds(0)) {
            h.advance(c.tick_before_handled);
            h.controller().tick();
        }
        h.controller().drain_events();
        ASSERT_TRUE(h.wait_for_saved());

        EXPECT_EQ(lines.count_starting_with("[info] saved 1.5 s to "), c.saves_replaced ? 1u : 0u);
        EXPECT_EQ(lines.count_starting_with("[info] saved 0.5 s to "), c.saves_replaced ? 0u : 1u);
        h.run_ticks(2);
        // The save thread lets go of its reference just after it reported.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits only where the backlog should go away. In the other cases nothing is waited for,
        // and the check below expects it to be held still, two ticks later.
        while (c.new_holds_keyframe && !replaced.expired() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        EXPECT_EQ(replaced.expired(), c.new_holds_keyframe)
            << "the replaced backlog is let go once the new one holds a keyframe";
    }
}

// A recording replaced before its first keyframe leaves the backlog before it in use.
TEST_F(Saving, ARestartBeforeTheFirstKeyframeKeepsTheBacklogBeforeIt)
{
    start_with("[output]\ndir = '" + (harness.folder() / "clips").string() + "'\n");
    harness.latest->backlog = video_backlog(90);
    // The first restart leaves a recording with an empty backlog, and the second replaces that
    // one. If the empty backlog took the place of the 90 frames, the save would find no keyframe
    // instead of 1.5 s.
    harness.controller().restart_pipeline();
    harness.controller().restart_pipeline();
    harness.controller().request_save();
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(app_log.count_starting_with("[info] saved 1.5 s to "), 1u);
}

TEST_F(Saving, ShuttingDownWaitsForTheSaveAndStopsTheRecording)
{
    start_with("");
    // A copy of the pointer keeps the controls readable after the controller has destroyed the
    // recording.
    const auto recording = harness.latest;
    // Nothing is drained between the request and the shut-down, so the shut-down itself has to
    // wait for the save and handle its outcome.
    harness.controller().request_save();
    harness.controller().shut_down();
    EXPECT_TRUE(recording->destroyed);
    EXPECT_EQ(harness.controller().recording(), nullptr);
    // The save's outcome was logged during the shut-down, not left in the channel.
    EXPECT_TRUE(harness.channel->take_all().empty());
    const auto lines = app_log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("[error] save: "); }));
}


// Five seconds of video with keyframes every 2 s; the last 1 s starts at the keyframe
// at 4 s, the last 3 s at the one at 2 s.
TEST_F(Saving, TheSecondHotkeyAndTheMenuSaveOnlyTheConfiguredLastSeconds)
{
    start_with("[output]\ndir = '" + (harness.folder() / "clips").string() +
               "'\n[hotkeys]\nsave_last = \"Alt+F9\"\nsave_last_seconds = 1\n");
    harness.latest->backlog = video_backlog(300);

    // The `true` marks the second hotkey. The event carries no length; that comes from the
    // configuration.
    harness.channel->send(AppEvent::Hotkey{harness.now(), true});
    harness.controller().drain_events();
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(app_log.count_starting_with("[info] saved 1.0 s to "), 1u);

    harness.write_config("[output]\ndir = '" + (harness.folder() / "clips").string() +
                         "'\n[hotkeys]\nsave_last_seconds = 3\n");
    harness.controller().apply_config(false);
    // The menu's way: the caller reads the configured length and passes it in. Three seconds back
    // from the end at 5 s is exactly the keyframe at 2 s, hence 3.0 s.
    harness.controller().request_save(harness.controller().config().hotkeys.save_last_seconds);
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(app_log.count_starting_with("[info] saved 3.0 s to "), 1u);

    // The first hotkey still saves the whole backlog, which the other saves left whole.
    harness.channel->send(AppEvent::Hotkey{harness.now()});
    harness.controller().drain_events();
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(app_log.count_starting_with("[info] saved 5.0 s to "), 1u);

    // A length beyond a shorter backlog saves the backlog, without a complaint.
    harness.write_config("[output]\ndir = '" + (harness.folder() / "clips").string() +
                         "'\n[backlog]\nseconds = 10\n[hotkeys]\nsave_last_seconds = 600\n");
    harness.controller().apply_config(false);
    // Set after the configuration was applied, so it reaches whichever recording is running by
    // then.
    harness.latest->backlog = video_backlog(300);
    harness.channel->send(AppEvent::Hotkey{harness.now(), true});
    harness.controller().drain_events();
    ASSERT_TRUE(harness.wait_for_saved());
    // The log capture keeps counting through the test: one 5.0 s clip came from the first hotkey
    // above, the second from this save.
    EXPECT_EQ(app_log.count_starting_with("[info] saved 5.0 s to "), 2u);
    EXPECT_EQ(app_log.count_starting_with("[warning] "), 0u);
}

// With the backlog cleared after each save, a second save right after the first finds
// nothing new; the setting applies to the next save without a restart.
TEST_F(Saving, ClearingAfterASaveLeavesNothingForTheNextUntilTheSettingIsOff)
{
    const std::string clips = "[output]\ndir = '" + (harness.folder() / "clips").string() + "'\n";
    start_with(clips + "[backlog]\nclear_after_save = true\n");
    harness.latest->backlog = video_backlog(300);
    // Returns once the save is over, so two calls in a row never overlap. True means only that it
    // finished; whether it succeeded is read from the log.
    const auto save = [&] {
        harness.channel->send(AppEvent::Hotkey{harness.now()});
        harness.controller().drain_events();
        return harness.wait_for_saved();
    };
    ASSERT_TRUE(save());
    ASSERT_TRUE(save());
    EXPECT_EQ(app_log.count_starting_with("[info] saved 5.0 s to "), 1u);
    EXPECT_EQ(app_log.count("[error] save: the backlog holds no keyframe yet"), 1u);

    harness.write_config(clips + "[backlog]\nclear_after_save = false\n");
    harness.controller().apply_config(false);
    // The earlier backlog was emptied by its save, so a full one is needed. Keeping the pointer
    // also exposes a restart, which would put different controls with another backlog in `latest`.
    const auto backlog = video_backlog(300);
    harness.latest->backlog = backlog;
    ASSERT_TRUE(save());
    ASSERT_TRUE(save());
    EXPECT_EQ(harness.latest->backlog, backlog) << "the setting restarted the recording";
    // One clip from before the change and two after it: with clearing off, the same five seconds
    // can be saved twice.
    EXPECT_EQ(app_log.count_starting_with("[info] saved 5.0 s to "), 3u);
}

// A caller that waits (the save command) hears the path once the clip is written and
// the user was told, or the reason in the words of the log.
TEST_F(Saving, ACallerThatWaitsHearsThePathOrTheReason)
{
    std::vector<std::string> answers;
    // Checks the order from inside the callback: a path may arrive only when the toast has been
    // shown already.
    const auto answer = [&](Result<std::filesystem::path> result) {
        answers.push_back(result ? "path " + result->string() : result.error().to_string());
        if (result) {
            EXPECT_FALSE(harness.toasts.empty()) << "the user is told first";
        }
    };
    start_with("[output]\ndir = '" + (harness.folder() / "clips").string() + "'\n");
    harness.latest->backlog = video_backlog(300);

    harness.controller().request_save(std::nullopt, answer);
    // Refused on the spot because the first save is running, so its answer comes before the first
    // one's. That is why the path is found at `answers[1]`.
    harness.controller().request_save(2, answer);
    EXPECT_EQ(answers, std::vector<std::string>{"no clip saved: a clip is being saved already"});
    ASSERT_TRUE(harness.wait_for_saved());
    ASSERT_EQ(answers.size(), 2u);
    // A single file shows that the refused request wrote nothing.
    const auto clips = std::vector(std::filesystem::directory_iterator(harness.folder() / "clips"), {});
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(answers[1], "path " + clips[0].path().string());

    answers.clear();
    // The nearest values outside 1 to 120. A length asked for by a caller is refused when out of
    // range, whereas a configured one that is too long, as in the 600 s case further up, saves the
    // whole backlog.
    for (const uint32_t outside : {0u, 121u}) {
        harness.controller().request_save(outside, answer);
    }
    EXPECT_FALSE(harness.controller().save_running());
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "the last 0 seconds cannot be saved: the length must be 1 to 120 seconds, the length "
                           "of the backlog",
                           "the last 121 seconds cannot be saved: the length must be 1 to 120 seconds, the length "
                           "of the backlog"}));
    EXPECT_EQ(app_log.count_starting_with("[warning] no clip saved: the last "), 2u);

    answers.clear();
    harness.latest->backlog = empty_backlog();
    // 120 is the longest length accepted, so the request passes the range check and fails only in
    // the save, for want of a keyframe.
    harness.controller().request_save(120, answer);
    ASSERT_TRUE(harness.wait_for_saved());
    EXPECT_EQ(answers, std::vector<std::string>{"the clip could not be saved: the backlog holds no keyframe yet"});

    answers.clear();
    harness.toasts.clear();
    // The recording fails and its restart fails too, so the next request finds nothing running. It
    // is answered at once, with no wait, and the user gets a toast as well.
    harness.latest->failure = "video: gone";
    harness.start_failures = {"no monitor"};
    harness.run_ticks(1);
    harness.toasts.clear();
    harness.controller().request_save(std::nullopt, answer);
    EXPECT_EQ(answers, std::vector<std::string>{"no clip saved: recording is not running"});
    EXPECT_EQ(harness.toasts,
              (std::vector<ShownToast>{{"The clip was not saved", "Recording is not running.", std::nullopt}}));
}

TEST_F(Saving, ACallerWaitingAtShutDownIsAnswered)
{
    start_with("[output]\ndir = '" + (harness.folder() / "clips").string() + "'\n");
    harness.latest->backlog = video_backlog(90);
    // Two layers: the optional tells whether the callback ran at all, the result inside whether it
    // brought a path. With 90 real frames to save, a path is expected.
    std::optional<Result<std::filesystem::path>> answered;
    harness.controller().request_save(std::nullopt, [&](Result<std::filesystem::path> result) { answered = result; });
    // The test never drains the channel, so the answer can come only from within the shut-down.
    harness.controller().shut_down();
    ASSERT_TRUE(answered.has_value());
    EXPECT_TRUE(answered->has_value());
}

}  // namespace
}  // namespace vastrel::test
