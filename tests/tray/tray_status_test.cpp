/*
 * Checks the tray's icon pixels, tooltip texts and memory reading against values worked out by
 * hand. The tests share no state: each builds its own inputs and compares the results exactly.
 * Only the end of the last test looks at the live process, where no exact size can be expected.
 */
#include "app/tray/tray_status.h"

#include <gtest/gtest.h>

namespace vastrel {
namespace {

struct Pixel {
    int row;
    int column;
    uint8_t alpha;
};

TEST(TrayIconTest, DiscWithASoftEdge)
{
    // Alpha by hand from the distance to (15.5, 15.5) and the 12.5 pixel radius.
    const std::vector<Pixel> pixels{
        {15, 15, 255},  // centre
        {0, 0, 0},      // corners
        {0, 31, 0},
        {31, 0, 0},
        {31, 31, 0},
        {15, 3, 0},     // 12.51 from the centre: just outside
        {15, 4, 252},   // 11.51: 0.989 covered
        {8, 6, 101},    // 12.10: 0.396 covered
        {8, 7, 255},    // 11.34: inside
        {23, 25, 101},  // the same distance in the opposite quadrant
    };
    for (const bool recording : {true, false}) {
        const TrayIconPixels image = tray_icon_pixels(recording);
        for (const Pixel& p : pixels) {
            const uint8_t* rgba = &image[static_cast<size_t>((p.row * 32 + p.column) * 4)];
            EXPECT_EQ(rgba[3], p.alpha) << p.row << "," << p.column;
            // The colour must hold even where alpha is 0: it is not premultiplied, and alpha alone
            // shapes the disc.
            if (recording) {
                EXPECT_EQ((std::array{rgba[0], rgba[1], rgba[2]}), (std::array<uint8_t, 3>{224, 40, 40}));
            } else {
                EXPECT_EQ((std::array{rgba[0], rgba[1], rgba[2]}), (std::array<uint8_t, 3>{128, 128, 128}));
            }
        }
    }
}

TEST(TooltipTest, Lines)
{
    // The 300 MB expected below comes from the default settings, so changing their backlog length
    // or bitrate changes these texts.
    Config config;
    const uint64_t mib = 1'048'576;
    struct Case {
        bool recording;
        std::optional<uint64_t> memory;
        std::string text;
    };
    // Half a MiB rounds up, one byte less rounds down. An unknown memory size drops its line.
    const std::vector<Case> cases{
        {true, 123 * mib + 524'288, "vastrel: recording\nMemory: 124 MB\nVideo buffer: up to 300 MB"},
        {true, 123 * mib + 524'287, "vastrel: recording\nMemory: 123 MB\nVideo buffer: up to 300 MB"},
        {true, std::nullopt, "vastrel: recording\nVideo buffer: up to 300 MB"},
        {false, 40 * mib, "vastrel: not recording\nMemory: 40 MB"},
        {false, std::nullopt, "vastrel: not recording"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tooltip_text(c.recording, c.memory, config), c.text);
    }
}

TEST(TooltipTest, TellsWhereTheBacklogLivesAndWhatItHolds)
{
    Config config;
    const uint64_t mib = 1'048'576;
    struct Case {
        bool recording;
        std::optional<BacklogPlace> backlog;
        std::string text;
    };
    // A backlog without a path is in memory. When nothing records, its line is left out even
    // though a place is passed.
    const std::vector<Case> cases{
        {true, BacklogPlace{std::nullopt, 45 * mib}, "vastrel: recording\nVideo buffer: up to 300 MB\nBacklog: in memory, 45 MB"},
        {true, BacklogPlace{"/home/u/.cache/vastrel/backlog-12-0", 2000 * mib},
         "vastrel: recording\nVideo buffer: up to 300 MB\nBacklog: 2000 MB on disk in /home/u/.cache/vastrel/backlog-12-0"},
        {false, BacklogPlace{std::nullopt, 45 * mib}, "vastrel: not recording"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tooltip_text(c.recording, std::nullopt, config, c.backlog), c.text);
    }
}

TEST(TooltipTest, VideoBufferDropsTheRemainder)
{
    Config config;
    config.backlog.seconds = 30;
    config.video.bitrate_mbit = 5;
    EXPECT_EQ(video_buffer_mb(config), 18u);  // 150 / 8 = 18.75
    config.backlog.seconds = 300;
    config.video.bitrate_mbit = 30;
    EXPECT_EQ(video_buffer_mb(config), 1125u);
}

TEST(ProcessMemoryTest, ReadsRssAnon)
{
    // VmRSS comes first with another number, so the value must be found by its label. A missing
    // label or a value that is no number gives nullopt, not 0.
    const std::string status =
        "Name:\tvastrel\nVmRSS:\t   90000 kB\nRssAnon:\t   51200 kB\nRssFile:\t   38800 kB\n";
    EXPECT_EQ(rss_anon_bytes(status), 51200u * 1024);
    EXPECT_EQ(rss_anon_bytes("Name:\tvastrel\n"), std::nullopt);
    EXPECT_EQ(rss_anon_bytes("RssAnon:\t  lots kB\n"), std::nullopt);

    const auto own = process_memory_bytes();
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(*own, 0u);
}

}  // namespace
}  // namespace vastrel
