/*
 * Checks the log from the text of a single line up to the file a whole process leaves behind. The
 * formatting functions are called directly with fixed times. The file tests prepare a data folder,
 * let a child process set up logging, write records and exit, and then read the file in the
 * parent. The child finds the folder through XDG_CONFIG_HOME, so the variable has to be set before
 * the child starts. FFmpeg's messages take the same path through the bridge, which must be
 * installed in that child too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "config/config.h"
#include "ff/log.h"
#include "notify/log.h"
#include "notify/log_line.h"

namespace vastrel {
namespace {

using namespace std::chrono;

// Builds a UTC time with nanoseconds, so that a case can go below the 100 ns the log resolves.
sys_time<nanoseconds> at(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns)
{
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(LogTimestamp, FormatsLocalTimeWithTrimmedFractionAndOffset)
{
    // The time is UTC and the offset is added before printing: 13:05:09 with -330 minutes gives
    // 07:35:09 and "-05:30". An offset of 0 prints as "Z". Trailing zeros of the fraction go, so
    // 120000000 ns shows as ".12", and a zero fraction loses its point as well.
    const struct {
        sys_time<nanoseconds> time;
        minutes offset;
        std::string text;
    } cases[] = {
        {at(2026, 3, 1, 13, 5, 9, 123456700), minutes{60}, "2026-03-01T14:05:09.1234567+01:00"},
        {at(2026, 3, 1, 13, 5, 9, 0), minutes{0}, "2026-03-01T13:05:09Z"},
        {at(2026, 3, 1, 13, 5, 9, 500000000), minutes{0}, "2026-03-01T13:05:09.5Z"},
        {at(2026, 3, 1, 13, 5, 9, 120000000), minutes{-330}, "2026-03-01T07:35:09.12-05:30"},
        // Below the 100-ns resolution nothing shows.
        {at(2026, 3, 1, 13, 5, 9, 99), minutes{0}, "2026-03-01T13:05:09Z"},
        // The offset carries the date across midnight and the year.
        {at(2026, 12, 31, 23, 30, 0, 0), minutes{90}, "2027-01-01T01:00:00+01:30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::format_timestamp(time_point_cast<system_clock::duration>(c.time), c.offset), c.text);
    }
}

TEST(LogLine, LevelInBracketsThenMessageThenLineFeed)
{
    const auto time = time_point_cast<system_clock::duration>(at(2026, 3, 1, 13, 5, 9, 0));
    EXPECT_EQ(log::format_line(time, minutes{0}, spdlog::level::warn, "configuration: x"),
              "2026-03-01T13:05:09Z [WARN] configuration: x\n");
    // A line feed inside a message is kept as it is, so one record can cover several lines of the
    // file.
    EXPECT_EQ(log::format_line(time, minutes{0}, spdlog::level::err, "a\nb"), "2026-03-01T13:05:09Z [ERROR] a\nb\n");
    EXPECT_EQ(log::format_line(time, minutes{0}, spdlog::level::info, ""), "2026-03-01T13:05:09Z [INFO] \n");
}

// Logging is set up once per process, so each case runs in a child of its own.
class LogFile : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own name, emptied first, so neither another test nor an
        // earlier run can add lines to its log.
        data_home = std::filesystem::path(testing::TempDir()) /
                    ("log-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(data_home);
        std::filesystem::create_directories(data_home / "vastrel");
        setenv("XDG_CONFIG_HOME", data_home.c_str(), 1);
    }

    // Must name the same file as log_file_path() does in the child, or the tests would read a file
    // nobody writes.
    std::filesystem::path log_path() const { return data_home / "vastrel" / "vastrel.log"; }

    std::string log_text() const
    {
        std::ifstream file(log_path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Replaces the log with exactly this many bytes, to place its size on either side of the
    // limit.
    void write_filler(std::uintmax_t bytes) const
    {
        std::ofstream file(log_path(), std::ios::binary);
        file << std::string(bytes, 'x');
    }

    std::filesystem::path data_home;
};

// The optional fraction has one to seven digits and must not end in 0: ".12" matches, ".120" does
// not. Used with regex_match, it has to cover the whole line.
const std::regex line_pattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,6}[1-9])?(Z|[+-]\d\d:\d\d) \[(ERROR|WARN|INFO)\] .*)");

// Runs as the body of EXPECT_EXIT and must end the process itself, since returning would count as
// a failure there.
void log_and_exit()
{
    log::init_logging(log_file_path());
    ff::install_log_bridge();
    log::info(log::main, "hello {}", 42);
    log::debug(log::main, "never shown");
    log::warn(log::config, "configuration: video.fps = 0 is outside 1 to 240, 1 is used");
    // A real record from FFmpeg: asking for a muxer that does not exist.
    AVFormatContext* context = nullptr;
    // The call fails and leaves context null, so there is nothing to free.
    avformat_alloc_output_context2(&context, nullptr, "no-such-format", "x.bin");
    std::exit(0);
}

TEST_F(LogFile, LinesFollowTheFormatIncludingFfmpegRecords)
{
    EXPECT_EXIT(log_and_exit(), testing::ExitedWithCode(0), "");
    const std::string text = log_text();
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, line_pattern)) << line;
        ++count;
    }
    // The three lines are the greeting, the configuration warning and FFmpeg's record; the debug
    // record leaves none.
    EXPECT_EQ(count, 3) << text;
    EXPECT_NE(text.find("[INFO] hello 42\n"), std::string::npos);
    EXPECT_EQ(text.find("never shown"), std::string::npos);
    EXPECT_NE(text.find("[WARN] configuration: video.fps = 0"), std::string::npos);
    // FFmpeg's context prefix stays in the message (FFmpeg 7 names the context and words
    // the message differently).
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[INFO\] ffmpeg: \[(NULL|AVFormatContext) @ 0x[0-9a-f]+\] Requested output format 'no-such-format' is not (a suitable output format|known)\.?\n)")))
        << text;
}

TEST_F(LogFile, FileAboveOneMebibyteIsEmptiedAtStart)
{
    write_filler(2 * 1024 * 1024);
    EXPECT_EXIT(log_and_exit(), testing::ExitedWithCode(0), "");
    // The records written by the child contain no run of x, so a match could only come from the
    // old content.
    EXPECT_EQ(log_text().find("xxxx"), std::string::npos);
    EXPECT_NE(log_text().find("hello 42"), std::string::npos);
}

// The limit itself still counts as small enough: 1048576 bytes stay in place and the new lines
// follow them.
TEST_F(LogFile, FileOfExactlyOneMebibyteIsAppendedTo)
{
    write_filler(1024 * 1024);
    EXPECT_EXIT(log_and_exit(), testing::ExitedWithCode(0), "");
    const std::string text = log_text();
    EXPECT_EQ(text.substr(0, 1024 * 1024), std::string(1024 * 1024, 'x'));
    EXPECT_NE(text.find("hello 42"), std::string::npos);
}

TEST_F(LogFile, UnwritableDataFolderLeavesOnlyTheFileSinkOut)
{
    // A file where the data folder should be: no folder, no log file, no crash.
    std::filesystem::remove_all(data_home / "vastrel");
    std::ofstream(data_home / "vastrel") << "not a folder";
    // The last argument is matched against the child's error stream, so this shows that records
    // still arrive there when the file cannot be opened.
    EXPECT_EXIT(log_and_exit(), testing::ExitedWithCode(0), "hello 42");
}

// Sends the bridge one message for each of its rules; the test below looks for what is left of
// them in the file.
void log_ffmpeg_messages()
{
    log::init_logging(log_file_path());
    ff::install_log_bridge();
    av_log(nullptr, AV_LOG_INFO, "info level is filtered\n");
    // Messages of nothing but white space must leave no line at all, not an empty record.
    av_log(nullptr, AV_LOG_ERROR, "\n");
    av_log(nullptr, AV_LOG_WARNING, "   \t\n");
    av_log(nullptr, AV_LOG_ERROR, "bad byte \xff here  \n");
    av_log(nullptr, AV_LOG_ERROR, "%s", std::string(3000, 'L').c_str());
    // Switching off drops records but keeps the setup, so the same process can log again
    // afterwards.
    log::set_enabled(false);
    av_log(nullptr, AV_LOG_ERROR, "while switched off\n");
    log::set_enabled(true);
    av_log(nullptr, AV_LOG_ERROR, "switched on again\n");
    std::exit(0);
}

TEST_F(LogFile, FfmpegBridgeFiltersTrimsCutsAndReplacesBadBytes)
{
    EXPECT_EXIT(log_ffmpeg_messages(), testing::ExitedWithCode(0), "");
    const std::string text = log_text();
    EXPECT_EQ(text.find("info level is filtered"), std::string::npos);
    EXPECT_EQ(text.find("while switched off"), std::string::npos);
    // The three bytes are U+FFFD in UTF-8, put in place of the invalid 0xff. The two spaces before
    // the line feed are gone, and FFmpeg's error level appears as INFO.
    EXPECT_NE(text.find("[INFO] ffmpeg: bad byte \xEF\xBF\xBD here\n"), std::string::npos) << text;
    // With the prefix before and the line feed after, this matches only if exactly 1023 of the
    // 3000 letters were kept.
    EXPECT_NE(text.find("[INFO] ffmpeg: " + std::string(1023, 'L') + "\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO] ffmpeg: switched on again\n"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
    }
    // The bad byte, the cut message and the one after switching on again make three; any line from
    // the blank or filtered messages would raise the count.
    EXPECT_EQ(count, 3) << text;
}

}  // namespace
}  // namespace vastrel
