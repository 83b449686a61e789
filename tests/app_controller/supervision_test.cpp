// The controller's supervision of the recording: when a failed recording starts again,
// what is logged and when the user is told.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "controller_harness.h"

namespace vastrel::test {
namespace {

// Each test sets a failure on harness.latest, the recording started last, and queues errors in
// start_failures for the starts that follow. Ticks then move the time on by a second each, and the
// starts, toasts and log lines are counted.
class Supervision : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.write_config("[notify]\nsound = true\n");
        harness.controller().start();
        // The tests count starts from this first one, so a total of 2 means one further attempt.
        ASSERT_EQ(harness.starts, 1);
        ASSERT_NE(harness.controller().recording(), nullptr);
    }

    // Ticks one second at a time until a start happens; the seconds that took.
    int seconds_until_next_start(int limit = 200)
    {
        // Failed attempts count as starts too, so the helper measures the delay to the next try
        // whether or not it succeeds.
        const int before = harness.starts;
        for (int waited = 1; waited <= limit; ++waited) {
            harness.run_ticks(1);
            if (harness.starts != before) {
                return waited;
            }
        }
        // No delay can be -1, so a start that never comes fails the comparison instead of hanging
        // the test.
        return -1;
    }

    std::vector<std::string> toast_titles() const
    {
        std::vector<std::string> titles;
        for (const auto& toast : harness.toasts) {
            titles.push_back(toast.title);
        }
        return titles;
    }

    LogCapture app_log{log::app};
    ControllerHarness harness;
};

TEST_F(Supervision, AnEarlyFailureWaitsFiveSecondsThenDoublesUpToAMinute)
{
    // Ten seconds is well under the minute after which a failure is answered with an immediate
    // restart.
    harness.run_ticks(10);
    harness.latest->failure = "video: capture failed";
    // Every later start fails the same way, so the delays show the whole series.
    harness.start_failures.assign(8, "no monitor");
    // The failure is noticed by a tick, not at the moment it is set. This tick drops the recording
    // and begins the first delay.
    harness.run_ticks(1);
    EXPECT_EQ(harness.controller().recording(), nullptr);
    // The recording is gone from the controller before it is certain to be destroyed, so the test
    // waits before it looks.
    harness.controller().wait_until_recordings_stopped();
    EXPECT_TRUE(harness.latest->destroyed);

    std::vector<int> delays;
    for (int i = 0; i < 7; ++i) {
        delays.push_back(seconds_until_next_start());
    }
    // The delay doubles from 5 to 40; the next doubling would give 80 and is held at 60 from then
    // on.
    EXPECT_EQ(delays, (std::vector<int>{5, 10, 20, 40, 60, 60, 60}));

    // One toast for the whole series, the failure and the repeated start error once each.
    EXPECT_EQ(toast_titles(), std::vector<std::string>{"Recording has stopped"});
    EXPECT_EQ(harness.toasts.front().body, "Open vastrel.log for the cause.");
    EXPECT_EQ(app_log.count("[error] video: capture failed"), 1u);
    EXPECT_EQ(app_log.count("[error] recording could not be started: no monitor"), 1u);
}

TEST_F(Supervision, TheDelaysHoldWhenStartsTakeTimeAndTicksComeLate)
{
    // A failed start that takes a while, and a tick that comes late after a busy moment:
    // the next attempt still comes at the tick the delay later.
    const struct {
        // Each case sets one of the two disturbances and leaves the other at zero, so a failure
        // points at its cause.
        std::chrono::milliseconds start_duration;
        std::chrono::milliseconds failing_tick_late;
    } cases[] = {{std::chrono::milliseconds(50), {}}, {std::chrono::milliseconds(300), {}},
                 {{}, std::chrono::milliseconds(200)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_duration.count());
        SCOPED_TRACE(c.failing_tick_late.count());
        // Every case needs a clock and a series of its own, so the fixture's harness is left alone
        // here.
        ControllerHarness timed;
        timed.write_config("");
        timed.controller().start();
        // Set after the first start, so only the repeated attempts take this long.
        timed.start_duration = c.start_duration;
        timed.start_failures.assign(6, "no monitor");
        timed.latest->failure = "video: capture failed";
        // The clock is pushed on for the failing tick only and then set back, so later ticks are
        // on the regular seconds again. With 200 ms, the fifth tick comes just 4.8 s after the
        // failure was seen; a strict comparison with 5 s would miss it and wait for a sixth.
        timed.advance(c.failing_tick_late);
        timed.run_ticks(1);
        timed.advance(-c.failing_tick_late);
        std::vector<int> delays;
        for (int i = 0; i < 5; ++i) {
            const int before = timed.starts;
            int waited = 0;
            // The limit ends the loop when no start comes; the 200 then shows up in the list of
            // delays.
            while (timed.starts == before && waited < 200) {
                timed.run_ticks(1);
                ++waited;
            }
            delays.push_back(waited);
        }
        EXPECT_EQ(delays, (std::vector<int>{5, 10, 20, 40, 60}));
    }
}

TEST_F(Supervision, RepeatedStartsDuringASeriesAreNotLogged)
{
    harness.latest->failure = "audio: the server went away";
    harness.run_ticks(1);
    // Counted after the failure, so the first start's own line is in the number and only lines
    // from the retries could change it.
    const auto starts_logged = app_log.count("[info] test recording starts");
    harness.start_failures.assign(3, "connection refused");
    // The three delays add up to 35 seconds, which reaches exactly three failed attempts: four
    // starts with the first.
    harness.run_ticks(5 + 10 + 20);
    EXPECT_EQ(harness.starts, 4);
    EXPECT_EQ(app_log.count("[info] test recording starts"), starts_logged);
    // The level is back on afterwards.
    EXPECT_TRUE(log::info_enabled());
}

TEST_F(Supervision, AFailureTextThatChangesIsLoggedAgain)
{
    harness.latest->failure = "video: one";
    harness.run_ticks(1);
    // One text for each of the attempts after 5, 10 and 20 seconds. The second "two" repeats the
    // line before it and is left out; "three" differs and is logged.
    harness.start_failures = {"two", "two", "three"};
    harness.run_ticks(5 + 10 + 20);
    EXPECT_EQ(app_log.count("[error] video: one"), 1u);
    EXPECT_EQ(app_log.count("[error] recording could not be started: two"), 1u);
    EXPECT_EQ(app_log.count("[error] recording could not be started: three"), 1u);
    // A new text brings a new log line but no new toast, since the series is still the same one.
    EXPECT_EQ(harness.toasts.size(), 1u);
}

TEST_F(Supervision, AFailureAfterAMinuteRestartsAtOnceWithoutAToast)
{
    // Two minutes is past the limit of a minute, so this failure counts as a single mishap and not
    // as the start of a series.
    harness.run_ticks(120);
    harness.latest->failure = "video: encoder failed";
    // One tick both notices the failure and starts the replacement; there is no delay in between.
    harness.run_ticks(1);
    EXPECT_EQ(harness.starts, 2);
    EXPECT_NE(harness.controller().recording(), nullptr);
    // The recovery is immediate, so it is logged as a warning where an early failure is logged as
    // an error.
    EXPECT_EQ(app_log.count("[warning] video: encoder failed, restarting"), 1u);
    EXPECT_TRUE(harness.toasts.empty());
}

TEST_F(Supervision, ALostMonitorRestartsAtOnceAndAFailedStartThenWaits)
{
    // At five seconds an ordinary failure would have to wait; the capture_lost flag set below is
    // what makes the difference.
    harness.run_ticks(5);
    harness.latest->failure = "video: the monitor is gone";
    harness.latest->capture_lost = true;
    // The immediate restart uses up this error. The queue is empty after it, so the try five
    // seconds later succeeds.
    harness.start_failures = {"monitor 0 does not exist"};
    harness.run_ticks(1);
    EXPECT_EQ(harness.starts, 2);
    EXPECT_EQ(app_log.count("[warning] video: the monitor is gone, restarting"), 1u);
    // The lost monitor itself is not told. The toast comes from the failed start, which is also
    // what begins the series of delays.
    EXPECT_EQ(toast_titles(), std::vector<std::string>{"Recording could not be started"});
    EXPECT_EQ(seconds_until_next_start(), 5);
    EXPECT_NE(harness.controller().recording(), nullptr);
}

TEST_F(Supervision, AMinuteOfRecordingEndsTheSeries)
{
    harness.latest->failure = "audio: gone";
    harness.run_ticks(1);
    // One refusal, so the attempt after 5 s fails and the one after a further 10 s brings the
    // recording back.
    harness.start_failures = {"refused"};
    EXPECT_EQ(seconds_until_next_start(), 5);
    EXPECT_EQ(seconds_until_next_start(), 10);
    ASSERT_NE(harness.controller().recording(), nullptr);

    // One second short of the minute: the series is still open and nothing is logged. The next
    // tick completes the minute and closes it.
    harness.run_ticks(59);
    EXPECT_EQ(app_log.count("[info] recording runs again"), 0u);
    harness.run_ticks(1);
    EXPECT_EQ(app_log.count("[info] recording runs again"), 1u);
    // The line belongs to the end of a series, so a recording that simply keeps running does not
    // repeat it.
    harness.run_ticks(30);
    EXPECT_EQ(app_log.count("[info] recording runs again"), 1u);

    // A failure now restarts at once; the next early failure begins a new series, which
    // is told again and starts over at five seconds.
    harness.latest->failure = "audio: gone";
    harness.run_ticks(1);
    // Still the single toast from the first failure, because the restart after 90 seconds was
    // immediate and silent.
    EXPECT_EQ(toast_titles(), std::vector<std::string>{"Recording has stopped"});
    // The replacement is only a few seconds old when it fails, which makes this failure an early
    // one again.
    harness.run_ticks(3);
    harness.latest->failure = "audio: gone";
    harness.run_ticks(1);
    EXPECT_EQ(toast_titles(), (std::vector<std::string>{"Recording has stopped", "Recording has stopped"}));
    // The first and the third failure are logged as errors. The second restarted at once and was
    // logged as a warning, so it is not in this count.
    EXPECT_EQ(app_log.count("[error] audio: gone"), 2u);
    EXPECT_EQ(seconds_until_next_start(), 5);
}

TEST_F(Supervision, ApplyingTheFileStartsAWaitingRecordingAndRearmsTheToast)
{
    harness.latest->failure = "video: x";
    // The first error goes to the retry after five seconds, the second to the start that applying
    // the file brings about.
    harness.start_failures.assign(2, "y");
    // One tick to notice the failure and five to reach the first retry. The next would be ten
    // seconds away, so the start below can only come from applying the file.
    harness.run_ticks(1 + 5);
    EXPECT_EQ(harness.starts, 2);
    ASSERT_EQ(harness.controller().recording(), nullptr);

    harness.controller().apply_config(false);  // nothing runs, so it starts one
    EXPECT_EQ(harness.starts, 3);
    // Armed again: the failed start shows its toast, and the next try is 5 s away.
    EXPECT_EQ(toast_titles(), (std::vector<std::string>{"Recording has stopped", "Recording could not be started"}));
    // Without the reset the failed start would have gone on with the old series and waited longer
    // than five seconds.
    EXPECT_EQ(seconds_until_next_start(), 5);
}

TEST_F(Supervision, TheTrayIsToldAfterEveryStartAttempt)
{
    // The controller takes over the tray, so the record of its calls is kept outside, where the
    // test can still read it.
    struct Calls {
        std::vector<bool> recording;
        int tooltips = 0;
        int device_watches = 0;
        std::vector<uint32_t> synced_seconds;
        std::vector<std::string> performed;
    };
    struct TestTray final : TrayUi {
        explicit TestTray(Calls& calls) : calls(calls) {}
        void set_recording(bool recording) override { calls.recording.push_back(recording); }
        void update_tooltip() override { ++calls.tooltips; }
        void sync(const Config& config) override { calls.synced_seconds.push_back(config.backlog.seconds); }
        void perform(std::string_view id) override { calls.performed.emplace_back(id); }
        void watch_devices() override { ++calls.device_watches; }
        Calls& calls;
    };
    Calls calls;
    // The tray is set after the fixture's start, so that start is not in the list of calls.
    harness.controller().set_tray(std::make_unique<TestTray>(calls));

    harness.latest->failure = "video: x";
    harness.start_failures = {"y"};
    harness.run_ticks(1 + 5 + 10);
    // False when the recording fails, false again after the refused start five seconds later, and
    // true when the attempt after ten more seconds succeeds.
    EXPECT_EQ(calls.recording, (std::vector<bool>{false, false, true}));
    // 1 + 5 + 10 ticks, with one tooltip update and one device watch in each, whether or not a
    // recording runs.
    EXPECT_EQ(calls.tooltips, 16);
    EXPECT_EQ(calls.device_watches, 16);

    harness.write_config("[backlog]\nseconds = 60\n");
    // The changed file is picked up by a tick without an explicit call. Of these two ticks one
    // applies it and the other watches devices, which gives 16 + 1 = 17.
    harness.run_ticks(2);
    EXPECT_EQ(calls.synced_seconds, std::vector<uint32_t>{60});
    // The tick that applied the file watched no devices.
    EXPECT_EQ(calls.device_watches, 17);

    harness.channel->send(AppEvent::Menu{"backlog 60"});
    harness.channel->send(AppEvent::Menu{"quit"});
    harness.controller().drain_events();
    // The ids reach the tray unchanged and in the order they were sent.
    EXPECT_EQ(calls.performed, (std::vector<std::string>{"backlog 60", "quit"}));
}

// A disk backlog that ends (a full disk) is told once per recording; recording goes on.
TEST(DiskBacklogEnd, IsToldOnceAndTheRecordingGoesOn)
{
    ControllerHarness harness;
    harness.controller().start();
    harness.run_ticks(2);
    // The body ends in the error's text with its context in front, so the file that could not be
    // written is named before the reason.
    const ShownToast told{"The backlog on disk has ended",
                          "Recording goes on in memory. /c/backlog-1-0/s0-00000003: No space left on device",
                          std::nullopt};
    harness.latest->disk_failure = Error("No space left on device").context("/c/backlog-1-0/s0-00000003");
    // The failure stays set for all three ticks, so the single toast shows that it is remembered
    // and not told on every tick.
    harness.run_ticks(3);
    EXPECT_EQ(harness.toasts, std::vector<ShownToast>{told});
    EXPECT_EQ(harness.starts, 1);

    harness.controller().restart_pipeline();
    // The restart has put a new recording in latest, so the failure has to be set again. The same
    // text is told again because it belongs to another recording.
    harness.latest->disk_failure = Error("No space left on device").context("/c/backlog-1-0/s0-00000003");
    harness.run_ticks(1);
    EXPECT_EQ(harness.toasts, (std::vector<ShownToast>{told, told}));
}

// What the start's recovery of backlogs left by a killed run did, in one toast.
TEST(Recovery, TellsOfItInOneToast)
{
    // Writes a real file of 3 MiB, since the toast gives its size. The 62.4 seconds appear as 62
    // in the title.
    const auto clip = [](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const std::filesystem::path path = folder / "Recovered clip.mp4";
        std::ofstream(path) << std::string(3 * 1'048'576, 'x');
        return Recovery{"/c/backlog-7-0", SavedClip{path, 62.4}};
    };
    const auto failed = [](const char* folder) {
        return Recovery{folder, std::unexpected(Error("No space left on device"))};
    };
    // An empty result stands between a saved clip and an error: the backlog held nothing to save,
    // and no toast is due.
    const Recovery nothing{"/c/backlog-9-0", std::nullopt};
    struct Case {
        const char* name;
        bool toasts_on;
        // A function and not a finished list, because the clip has to be written into the folder
        // of a harness that is created for each case.
        std::function<std::vector<Recovery>(const std::filesystem::path&)> recoveries;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"a clip", true, [&](const auto& f) { return std::vector{clip(f)}; }, {"Recovered clip saved (62 s, 3 MB)"}},
        {"a clip without toasts", false, [&](const auto& f) { return std::vector{clip(f)}; }, {}},
        {"a failure first", false,
         [&](const auto& f) { return std::vector{clip(f), failed("/c/backlog-8-0"), failed("/c/backlog-6-0")}; },
         {"A clip could not be recovered"}},
        {"nothing to save", true, [&](const auto&) { return std::vector{nothing}; }, {}},
        {"no backlog was left", true, [](const auto&) { return std::vector<Recovery>{}; }, {}},
    };
    for (const Case& c : cases) {
        ControllerHarness harness;
        // Switching toasts off silences the good news only; the case with failures expects its
        // toast all the same.
        harness.write_config(c.toasts_on ? "" : "[notify]\ntoast = false\n");
        harness.controller().start();
        harness.run_ticks(1);
        // Whatever the start and the first tick showed is dropped, so the titles come from the
        // recovery alone.
        harness.toasts.clear();
        harness.channel->send(AppEvent::Recovered{c.recoveries(harness.folder() / "clips")});
        harness.controller().drain_events();
        std::vector<std::string> titles;
        for (const ShownToast& toast : harness.toasts) {
            titles.push_back(toast.title);
        }
        EXPECT_EQ(titles, c.titles) << c.name;
        if (c.titles == std::vector<std::string>{"A clip could not be recovered"}) {
            // Of one clip and two failures, the toast tells of the first failure, backlog-8-0, and
            // opens its folder, where the files still are.
            EXPECT_EQ(harness.toasts[0].body, "No space left on device. The files are kept in /c/backlog-8-0.");
            EXPECT_EQ(harness.toasts[0].folder, std::filesystem::path("/c/backlog-8-0"));
        } else if (!c.titles.empty()) {
            EXPECT_EQ(harness.toasts[0].body, "Recovered clip.mp4");
        }
    }
}

}  // namespace
}  // namespace vastrel::test

namespace vastrel::test {
namespace {

// The recorded window going away does not stop the recording; the user hears of each
// time once, and a new recording starts counting afresh.
TEST(WindowLoss, EachLossIsToldOnceAndTheRecordingGoesOn)
{
    ControllerHarness harness;
    harness.write_config("[video]\nwindow = \"Game\"\n");
    harness.controller().start();
    harness.run_ticks(2);
    EXPECT_TRUE(harness.toasts.empty());

    const ShownToast told{"The recorded window has closed",
                          "Recording goes on in black until a window matching \"Game\" opens.", std::nullopt};
    // A running count of losses, not a flag. Three ticks with the count at 1 give one toast, and
    // the rise to 2 gives the next.
    harness.latest->window_losses = 1;
    harness.run_ticks(3);
    EXPECT_EQ(harness.toasts, std::vector<ShownToast>{told});
    harness.latest->window_losses = 2;
    harness.run_ticks(1);
    EXPECT_EQ(harness.toasts, (std::vector<ShownToast>{told, told}));
    EXPECT_EQ(harness.starts, 1);

    harness.controller().restart_pipeline();
    // The count is 1 again, below the 2 seen before. It is told only because the controller starts
    // from zero for a new recording.
    harness.latest->window_losses = 1;
    harness.run_ticks(1);
    EXPECT_EQ(harness.toasts.size(), 3u);
}

}  // namespace
}  // namespace vastrel::test
