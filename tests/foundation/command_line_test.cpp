/*
 * Checks the way from typed arguments to a mode, first piece by piece inside the test process and
 * then through the built program. Numbers go through parse_unsigned, whole argument lists through
 * parse_command_line, and the help and version request through info_request, which looks at the
 * raw arguments by itself. Parsed modes come back as a variant, so a test names the mode it
 * expects with std::get and then compares the fields. The last test starts the real binary and
 * compares its exit status and both output streams, which ties the error texts of the number
 * parser to what a user sees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/modes/command_line.h"
#include "support/process.h"

namespace vastrel {
namespace {

// An empty value means the text must be rejected, and only then is error compared. Accepted texts
// leave error empty.
struct NumberCase {
    std::string text;
    std::optional<uint64_t> value;
    std::string error;
};

TEST(ParseUnsigned, AcceptsDigitsWithOptionalPlusOnly)
{
    // 18446744073709551615 is 2^64 - 1, the largest uint64_t, so the next number up is the first
    // to overflow. An empty text has its own message, while a lone "+" counts as a bad digit.
    const std::vector<NumberCase> cases = {
        {"0", 0, ""},
        {"20", 20, ""},
        {"+20", 20, ""},
        {"007", 7, ""},
        {"18446744073709551615", 18446744073709551615ull, ""},
        {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
        {"99999999999999999999", std::nullopt, "number too large to fit in target type"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-5", std::nullopt, "invalid digit found in string"},
        {"5s", std::nullopt, "invalid digit found in string"},
        {" 5", std::nullopt, "invalid digit found in string"},
        {"++5", std::nullopt, "invalid digit found in string"},
        {"1e3", std::nullopt, "invalid digit found in string"},
        // A bad digit after an overflow still reports the bad digit.
        {"99999999999999999999x", std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_unsigned(c.text);
        // The ASSERT in each branch ends the test before a missing value or a missing error is
        // read.
        if (c.value) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, *c.value) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
        }
    }
}

// Parses with a fixed default configuration path, which the tests expect back wherever no path was
// given. On a parse error the failure is recorded and a TrayMode stands in, so a caller asking
// std::get for another mode gets an exception, which also fails its test.
Mode parse(std::vector<std::string> arguments)
{
    auto mode = parse_command_line(arguments, "/data/vastrel/config.toml");
    EXPECT_TRUE(mode.has_value());
    return mode.value_or(TrayMode{});
}

TEST(ParseCommandLine, FillsDefaultsForAbsentArguments)
{
    EXPECT_EQ(std::get<TrayMode>(parse({})).config_path, "/data/vastrel/config.toml");
    EXPECT_EQ(std::get<TrayMode>(parse({"my.toml"})).config_path, "my.toml");
    // A first argument that is no known switch is taken as the configuration path, even with
    // leading dashes.
    EXPECT_EQ(std::get<TrayMode>(parse({"--config.toml"})).config_path, "--config.toml");

    const auto clip = std::get<ClipMode>(parse({"--clip"}));
    EXPECT_EQ(clip.seconds, 15u);
    EXPECT_EQ(clip.config_path, "/data/vastrel/config.toml");
    EXPECT_FALSE(clip.sound);

    // No encoder named: the one a recording would pick.
    const auto record = std::get<RecordMode>(parse({"--record"}));
    EXPECT_EQ(record.encoder, std::nullopt);
    EXPECT_EQ(record.seconds, 10u);
    EXPECT_EQ(record.output, "record.mp4");
    EXPECT_FALSE(record.adapter.has_value());
    EXPECT_FALSE(record.force_hdr);

    const auto selftest = std::get<SelftestMode>(parse({"--selftest"}));
    EXPECT_EQ(selftest.encoder, std::nullopt);
    EXPECT_EQ(selftest.output, "selftest.mp4");

    const auto autostart = std::get<AutostartMode>(parse({"--autostart"}));
    EXPECT_TRUE(autostart.enable);
    EXPECT_EQ(autostart.config_path, "/data/vastrel/config.toml");

    // No length and a length of 0 are different requests: here the optional is empty, while
    // "--save 0" yields 0.
    EXPECT_EQ(std::get<SaveMode>(parse({"--save"})).last_seconds, std::nullopt);
}

TEST(ParseCommandLine, UsesPresentArgumentsAsTyped)
{
    const auto clip = std::get<ClipMode>(parse({"--clip", "+20", "", "sound"}));
    EXPECT_EQ(clip.seconds, 20u);
    EXPECT_EQ(clip.config_path, "");  // present but empty stays empty
    EXPECT_TRUE(clip.sound);
    // The word is matched with its case, so "Sound" leaves the sound off without an error.
    EXPECT_FALSE(std::get<ClipMode>(parse({"--clip", "5", "c.toml", "Sound"})).sound);

    EXPECT_TRUE(std::get<SoundMode>(parse({"--sound", "bonus"})).bonus);
    EXPECT_FALSE(std::get<SoundMode>(parse({"--sound", "other"})).bonus);

    const auto record = std::get<RecordMode>(parse({"--record", "nvenc"}));
    EXPECT_EQ(record.encoder, "nvenc");
    EXPECT_EQ(record.seconds, 10u);

    // An adapter that is no number is dropped and the rest of the line still counts. Bad seconds,
    // by contrast, reject the whole line.
    const auto without_adapter = std::get<RecordMode>(parse({"--record", "h264_nvenc", "5", "out.mp4", "x"}));
    EXPECT_EQ(without_adapter.seconds, 5u);
    EXPECT_EQ(without_adapter.output, "out.mp4");
    EXPECT_FALSE(without_adapter.adapter.has_value());

    const auto hdr = std::get<RecordMode>(parse({"--record-hdr", "libx264", "3", "o.mp4", "+1"}));
    EXPECT_TRUE(hdr.force_hdr);
    EXPECT_EQ(hdr.adapter, 1u);

    EXPECT_EQ(std::get<SaveMode>(parse({"--save", "30"})).last_seconds, 30u);
    // The running program judges the length against its backlog, also 0.
    EXPECT_EQ(std::get<SaveMode>(parse({"--save", "0"})).last_seconds, 0u);
    // 4294967295 is 2^32 - 1, the largest length accepted; 4294967296 is among the rejected cases
    // below.
    EXPECT_EQ(std::get<SaveMode>(parse({"--save", "4294967295"})).last_seconds, 4294967295u);

    EXPECT_FALSE(std::get<AutostartMode>(parse({"--autostart", "off", "x.toml"})).enable);
    EXPECT_EQ(std::get<AutostartMode>(parse({"--autostart", "off", "x.toml"})).config_path, "x.toml");
}

TEST(ParseCommandLine, RejectsBadSecondsOfClipRecordAndSave)
{
    // The seconds follow --clip and --save directly, but come third for --record and --record-hdr,
    // after the encoder. An empty text is present and therefore an error, not a request for the
    // default.
    const std::vector<std::vector<std::string>> cases = {
        {"--clip", "-5"}, {"--clip", "5s"}, {"--clip", ""}, {"--clip", "99999999999999999999"},
        {"--record", "x", "ten"}, {"--record-hdr", "x", "-1"}, {"--save", "3s"}, {"--save", "4294967296"},
    };
    for (const auto& arguments : cases) {
        EXPECT_FALSE(parse_command_line(arguments, "c.toml").has_value()) << arguments[1];
    }
}

TEST(InfoRequest, OnlyTheFirstArgumentAsksForHelpOrVersion)
{
    // Matching is exact and looks at the first argument alone: "--version" wins over a later
    // "--help", and after "--clip" the word "--help" asks for nothing.
    const struct {
        std::vector<std::string> arguments;
        std::optional<InfoRequest> request;
    } cases[] = {
        {{"--help"}, InfoRequest::help},
        {{"-h"}, InfoRequest::help},
        {{"--version"}, InfoRequest::version},
        {{"--version", "--help"}, InfoRequest::version},
        {{"-h", "my.toml"}, InfoRequest::help},
        {{}, std::nullopt},
        {{""}, std::nullopt},
        {{"--clip", "--help"}, std::nullopt},
        {{"my.toml", "--version"}, std::nullopt},
        {{"--Help"}, std::nullopt},
        {{"-help"}, std::nullopt},
        {{"--help="}, std::nullopt},
        {{"-V"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The list without arguments has no element 0, so the message must not index it.
        EXPECT_EQ(info_request(c.arguments), c.request) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
}

TEST(InfoText, VersionAddsTheSourceDescriptionWhenThereIsOne)
{
    EXPECT_EQ(version_text("0.1.0", ""), "vastrel 0.1.0\n");
    EXPECT_EQ(version_text("0.1.0", "v0.1.0-3-g5c514d8"), "vastrel 0.1.0 (v0.1.0-3-g5c514d8)\n");
}

TEST(ErrorReport, ShowsMessageThenCauses)
{
    EXPECT_EQ(format_error_report(Error("invalid digit found in string")),
              "Error: invalid digit found in string\n");
    // Each context wraps the error so far, so the one added last is shown first and the original
    // cause last. The report puts the causes on lines of their own, while to_string joins the same
    // chain with ": ".
    const Error chained = Error("disk full").context("write clip").context("save");
    EXPECT_EQ(format_error_report(chained), "Error: save\n\nCaused by:\n    write clip\n    disk full\n");
    EXPECT_EQ(chained.to_string(), "save: write clip: disk full");
}

TEST(Program, BadSecondsEndWithStatusOneBeforeAnyMode)
{
    const struct {
        std::vector<std::string> arguments;
        std::string report;
    } cases[] = {
        {{"--clip", "-5"}, "Error: invalid digit found in string\n"},
        {{"--clip", ""}, "Error: cannot parse integer from empty string\n"},
        {{"--record", "libx264", "99999999999999999999"}, "Error: number too large to fit in target type\n"},
        {{"--save", "ten"}, "Error: invalid digit found in string\n"},
    };
    for (const auto& c : cases) {
        // The program path comes first, as argv[0], and the arguments of the case follow
        // unchanged, including an empty one.
        std::vector<std::string> argv = {VASTREL_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // A configuration home in the temporary folder keeps the user's own settings out of the
        // run.
        const auto result = test::run(argv, {{"XDG_CONFIG_HOME", testing::TempDir() + "cli-config"}});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.report);
        // The report belongs on the error stream alone, so standard output must stay empty.
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace vastrel
