/*
 * Checks the timing decisions of CaptureSchedule by passing in the clock values, so no thread,
 * screen or sleep is involved. The tests report events to a schedule (a grab tried, a change seen,
 * the pointer or the monitors checked) and then ask what is due or how long to wait. Deadlines
 * count from the time given with the last such event, so the order and times of these calls decide
 * the expected values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "video/capture_schedule.h"

namespace vastrel::video {
namespace {

constexpr int64_t interval = 300'000;  // 30 fps
// Times are in ticks of 100 ns, which is why the wait test multiplies a remainder by 100 to get
// nanoseconds.
constexpr int64_t second = 10'000'000;

struct WaitCase {
    const char* name;
    bool watch_pointer;
    // What happened since the thread started at 0, then the clock it reads for the wait.
    std::function<void(CaptureSchedule&)> history;
    // May lie past a deadline the history set up; the expected wait is then 0, not a negative
    // time.
    int64_t now;
    int64_t expected_wait;
};

// The clock is stepped the way a preempted or suspended thread sees it: past a deadline
// between the checks at the top of the loop and the wait at its end.
TEST(CaptureSchedule, WaitsUntilTheNearestDeadlineAndNotAtAllOnceOneHasPassed)
{
    const WaitCase cases[] = {
        {"a pending change waits for the grab interval", false,
         [](CaptureSchedule& s) {
             s.grab_tried(0, true);
             s.mark_dirty();
         },
         100'000, 200'000},
        {"a still screen waits for the monitor check", false, [](CaptureSchedule& s) { s.grab_tried(0, true); },
         100'000, second - 100'000},
        {"the pointer check comes before a later grab", true,
         [](CaptureSchedule& s) {
             // The pointer check falls due at 300,000 and the grab at 500,000, so at 100,000 the
             // nearer one leaves 200,000.
             s.pointer_checked(0, true);
             s.grab_tried(200'000, true);
             s.mark_dirty();
         },
         100'000, 200'000},
        {"a passed pointer check while a change waits for its grab", true,
         [](CaptureSchedule& s) {
             // At 350,000 the pointer check due at 300,000 has passed; the grab, still 150,000
             // ahead, must not hide that.
             s.pointer_checked(0, true);
             s.grab_tried(200'000, true);
             s.mark_dirty();
         },
         350'000, 0},
        {"a passed grab deadline", false,
         [](CaptureSchedule& s) {
             s.grab_tried(0, true);
             s.mark_dirty();
         },
         400'000, 0},
        {"a still screen just after a grab waits over a second", false,
         [](CaptureSchedule& s) {
             s.grab_tried(0, true);
             // Moves the next monitor check to second + 3. Seen from 2, that is 10,000,001 ticks:
             // 1 s and 100 ns, so both fields of the timespec are exercised.
             s.monitor_checked(3);
         },
         2, second + 1},
        {"a passed monitor check", false, [](CaptureSchedule& s) { s.grab_tried(0, true); }, 2 * second, 0},
        {"resumed after a suspend of a minute", true,
         [](CaptureSchedule& s) {
             s.pointer_checked(0, true);
             s.grab_tried(0, true);
             s.mark_dirty();
         },
         60 * second, 0},
    };
    for (const WaitCase& c : cases) {
        CaptureSchedule schedule(interval, c.watch_pointer, 0);
        c.history(schedule);
        const timespec timeout = schedule.wait_timeout(c.now);
        EXPECT_EQ(timeout.tv_sec, c.expected_wait / second) << c.name;
        EXPECT_EQ(timeout.tv_nsec, c.expected_wait % second * 100) << c.name;
    }
}

TEST(CaptureSchedule, GrabsChangesNoSoonerThanTheIntervalAndRetriesWhenNoBufferWasFree)
{
    CaptureSchedule schedule(interval, false, 0);
    EXPECT_TRUE(schedule.grab_due(0)) << "the first frame is always taken";
    schedule.grab_tried(0, true);
    EXPECT_FALSE(schedule.grab_due(interval)) << "nothing changed";
    schedule.mark_dirty();
    EXPECT_FALSE(schedule.grab_due(interval - 1));
    EXPECT_TRUE(schedule.grab_due(interval));
    // The failed try still moves the next grab to two intervals, so a lack of buffers does not
    // turn into a busy loop.
    schedule.grab_tried(interval, false);
    EXPECT_TRUE(schedule.dirty()) << "a grab without a free buffer leaves the change pending";
    EXPECT_FALSE(schedule.grab_due(2 * interval - 1));
    EXPECT_TRUE(schedule.grab_due(2 * interval));
}

TEST(CaptureSchedule, ChecksThePointerOnlyWhenDrawnAndTheMonitorsEverySecond)
{
    CaptureSchedule without_pointer(interval, false, 0);
    EXPECT_FALSE(without_pointer.pointer_check_due(second));

    // An interval of 0 (very high rates) still leaves a millisecond between pointer checks.
    CaptureSchedule schedule(0, true, 0);
    EXPECT_TRUE(schedule.pointer_check_due(0));
    schedule.pointer_checked(0, true);
    EXPECT_FALSE(schedule.pointer_check_due(9'999));
    EXPECT_TRUE(schedule.pointer_check_due(10'000));

    EXPECT_FALSE(schedule.monitor_check_due(second - 1));
    EXPECT_TRUE(schedule.monitor_check_due(second));
    // Done 5 ticks late, so the next check moves by the same 5 ticks.
    schedule.monitor_checked(second + 5);
    EXPECT_FALSE(schedule.monitor_check_due(2 * second));
    EXPECT_TRUE(schedule.monitor_check_due(2 * second + 5));
}

// A still pointer is asked about ten times a second once it has been still for a second;
// a move found then brings back a check every interval.
TEST(CaptureSchedule, AsksAboutAStillPointerLessOften)
{
    const int64_t still_check = CaptureSchedule::still_pointer_check_ticks;
    CaptureSchedule schedule(interval, true, 0);
    // Takes the first frame, which is due from the start; left pending, it would make the wait
    // below 0.
    schedule.grab_tried(0, true);
    int64_t now = 0;
    schedule.pointer_checked(now, true);
    // Ends at 9,900,000, the last multiple of the interval below a second; the step after it
    // reaches 10,200,000, where the pointer counts as still.
    while (now + interval < second) {
        now += interval;
        ASSERT_TRUE(schedule.pointer_check_due(now)) << now;
        schedule.pointer_checked(now, false);
    }
    now += interval;
    schedule.pointer_checked(now, false);
    // Pushes the monitor deadline a full second on, so that the wait measured next comes from the
    // pointer check alone.
    schedule.monitor_checked(now);
    EXPECT_FALSE(schedule.pointer_check_due(now + interval)) << "still for a second";
    EXPECT_EQ(schedule.wait_timeout(now + interval).tv_nsec, (still_check - interval) * 100);
    EXPECT_TRUE(schedule.pointer_check_due(now + still_check));

    now += still_check;
    schedule.pointer_checked(now, true);
    EXPECT_TRUE(schedule.pointer_check_due(now + interval)) << "moving again";
}

}  // namespace
}  // namespace vastrel::video
