#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "video/skipped_slot_log.h"

namespace vastrel::video {
namespace {

constexpr int64_t second = MediaClock::ticks_per_second;

struct SkipCase {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> counts;  // (skipped slots, at seconds × 10)
    int64_t flush_at_tenths;
    std::vector<std::string> lines;
};

class SkippedSlotLogTest : public testing::TestWithParam<SkipCase> {};

TEST_P(SkippedSlotLogTest, LogsOneLinePerStretch)
{
    test::LogCapture video_log{log::video};
    {
        SkippedSlotLog skipped;
        for (const auto& [slots, at] : GetParam().counts) {
            skipped.count(slots, at * second / 10);
        }
        skipped.flush(GetParam().flush_at_tenths * second / 10);
    }
    EXPECT_EQ(video_log.lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkippedSlotLogTest,
    testing::Values(
        SkipCase{"NothingSkippedLogsNothing", {{0, 0}, {0, 200}, {0, 400}}, 500, {}},
        SkipCase{"SkipsWithinAStretchAddUp",
                 {{0, 0}, {3, 10}, {0, 20}, {2, 50}},
                 60,
                 {"[info] video: frame slots skipped: 5 in 5.0 s"}},
        SkipCase{"AStretchEndsTenSecondsAfterItsFirstSkip",
                 {{1, 10}, {2, 60}, {4, 110}, {1, 150}, {0, 260}},
                 300,
                 {"[info] video: frame slots skipped: 7 in 10.0 s", "[info] video: frame slots skipped: 1 in 11.0 s"}},
        SkipCase{"ACountedStretchIsNotLoggedAgain", {{6, 0}, {0, 100}, {0, 200}}, 300,
                 {"[info] video: frame slots skipped: 6 in 10.0 s"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vastrel::video
