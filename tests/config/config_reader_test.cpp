/*
 * Checks how settings get from TOML text to usable values. parse_config_text() returns either a
 * Config or a one-line error, and refuses unknown names and wrong types but not values beyond a
 * setting's allowed range. Those are left to validate_config(), which corrects a Config in place
 * and returns one message per correction. The tests are tables of cases run in a loop, with
 * expectations written as changes to a default Config, so a setting that a case doesn't mention
 * must keep its default. The last test covers the text form of gain values.
 */
#include "config/config_reader.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "config/config_text.h"

namespace vastrel {
namespace {

// Pairs a text with the difference it should make. Because the rest of the Config is compared too,
// a case also fails when reading touches a setting it should have left alone.
struct ReadCase {
    // A view is enough because the cases use string literals, which live as long as the program.
    std::string_view text;
    std::function<void(Config&)> expected_change;  // applied to the defaults
};

TEST(ParseConfigText, ReadsValuesAndKeepsDefaultsForTheRest)
{
    // Some cases pin down less obvious readings. Noise reduction takes booleans as well as names:
    // true means low and false means off. A gain of 1e39 is beyond the largest float, about
    // 3.4e38, and becomes infinity instead of an error, which leaves the refusal to
    // validate_config(). The key sound_file is accepted and ignored whatever its type, so files
    // that still contain it can be read.
    const ReadCase cases[] = {
        {"", [](Config&) {}},
        {"[video]\nfps = 30\n", [](Config& c) { c.video.fps = 30; }},
        {"[audio]\nmic_noise_reduction = true\n", [](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::low; }},
        {"[audio]\nmic_noise_reduction = false\n", [](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::off; }},
        {"[audio]\nmic_noise_reduction = \"max\"\n", [](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::max; }},
        {"[audio]\nmic_gain_db = 3\n", [](Config& c) { c.audio.mic_gain_db = 3.0f; }},
        {"[audio]\nmic_gain_db = -12.5\n", [](Config& c) { c.audio.mic_gain_db = -12.5f; }},
        {"[audio]\nmic_gain_db = 1e39\n", [](Config& c) { c.audio.mic_gain_db = std::numeric_limits<float>::infinity(); }},
        {"[audio]\nmic_gain_db = -inf\n", [](Config& c) { c.audio.mic_gain_db = -std::numeric_limits<float>::infinity(); }},
        {"[video]\nencoder = \"qsv\"\n", [](Config& c) { c.video.encoder = Encoder::qsv; }},
        {"[video]\ncodec = \"av1\"\nencoder = \"nvenc\"\n",
         [](Config& c) {
             // The two keys are read independently of each other; the codec doesn't restrict which
             // encoder may be named.
             c.video.codec = Codec::av1;
             c.video.encoder = Encoder::nvenc;
         }},
        {"[audio]\ntracks = \"separate\"\n", [](Config& c) { c.audio.tracks = Tracks::separate; }},
        {"[backlog]\nstorage = \"disk\"\n", [](Config& c) { c.backlog.storage = Storage::disk; }},
        {"[notify]\nsound_file = 5\n", [](Config&) {}},
        {"[notify]\nsound_file = \"C:\\\\x.wav\"\nvolume = 40\n", [](Config& c) { c.notify.volume = 40; }},
        {"[video]\nfps = 4294967295\nmonitor = 9223372036854775807\n",
         [](Config& c) {
             // This is 2^32 - 1, the largest value the field's type holds. It is far above the 240
             // that validation allows, but reading checks just the type.
             c.video.fps = 4294967295u;
             // This is 2^63 - 1, the largest integer TOML must support, since its integers are
             // signed 64-bit. The upper half of the field's unsigned range can't be written in a
             // file.
             c.video.monitor = 9223372036854775807u;
         }},
        {"video = { fps = 24, cursor = false }\n",
         [](Config& c) {
             // An inline table has to give the same result as a [video] header with the keys below
             // it.
             c.video.fps = 24;
             c.video.cursor = false;
         }},
        {"output.dir = \"/clips\"\n[hotkeys]\nsave = \"Ctrl+Shift+S\"\n",
         [](Config& c) {
             // The dotted key stands before the first table header, so it belongs to the root and
             // names the dir setting of output.
             c.output.dir = "/clips";
             c.hotkeys.save = "Ctrl+Shift+S";
         }},
        {"[hotkeys]\nsave_last = \"Alt+F9\"\nsave_last_seconds = 15\n",
         [](Config& c) {
             // The second hotkey and its length are separate settings; the save hotkey keeps its
             // default here.
             c.hotkeys.save_last = "Alt+F9";
             c.hotkeys.save_last_seconds = 15;
         }},
        {"[audio]\nsystem_leave_out = [\"Discord\", \"spotify\"]\nsystem_only = []\nown_track = [\"\"]\n",
         [](Config& c) {
             // The text also sets system_only to an empty list. No change is listed for it, since
             // that equals the default.
             c.audio.system_leave_out = {"Discord", "spotify"};
             // Reading keeps an empty name as an entry instead of dropping it. The program filter
             // gives it its meaning: it matches no program.
             c.audio.own_track = {""};
         }},
        {"[audio]\nsystem_only = [\n  \"game\", # the one\n]\n", [](Config& c) { c.audio.system_only = {"game"}; }},
        {"[general]\r\nstart_with_windows = true\r\n", [](Config& c) { c.general.start_with_windows = true; }},
        // TOML 1.1: the escape and hex escapes, inline tables over lines with a trailing comma.
        {"[output]\ndir = \"/clips/\\e\\xE9\"\n", [](Config& c) { c.output.dir = "/clips/\x1B\xC3\xA9"; }},
        {"video = {\n  fps = 24, # film\n  cursor = false,\n}\n",
         [](Config& c) {
             c.video.fps = 24;
             c.video.cursor = false;
         }},
    };
    for (const auto& c : cases) {
        // A new Config per case keeps the changes of one case out of the next.
        Config expected;
        c.expected_change(expected);
        const auto read = parse_config_text(c.text);
        // This has to be an ASSERT, since the next line dereferences the result. The streamed
        // error() is evaluated just when the assertion fails, so it isn't called on a successful
        // read.
        ASSERT_TRUE(read.has_value()) << c.text << read.error();
        EXPECT_EQ(*read, expected) << c.text;
    }
}

// Ties the text offered to users to the defaults in Config. Whoever changes a default in one place
// must change it in the other, or this fails.
TEST(ParseConfigText, TheDefaultTextReadsAsTheDefaults)
{
    EXPECT_EQ(parse_config_text(default_config_text), Config{});
}

// Stands apart from the table above because NaN is unequal to itself: comparing whole Configs
// would fail even after a correct read.
TEST(ParseConfigText, ANotANumberGainIsRead)
{
    const auto read = parse_config_text("[audio]\nmic_gain_db = nan\n");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::isnan(read->audio.mic_gain_db));
}

// The message is compared in full, so a new setting or enum value means updating the lists of
// expected names in the cases.
struct ErrorCase {
    std::string_view text;
    std::string_view message;
};

// Covers text that is valid TOML but doesn't match the settings. These messages are the reader's
// own wording, unlike those for broken TOML further down.
TEST(ParseConfigText, RefusesWhatDoesNotFitTheSettings)
{
    // The wording follows a pattern. Two choices are joined by "or", while longer lists start with
    // "one of". A value of the wrong kind is an "invalid type", and one of the right kind that
    // doesn't fit is an "invalid value": for fps, 1.5 is the former, while -1 and 4294967296
    // (2^32, one too many for u32) are the latter. Names are case-sensitive, so "H264" and "MAX"
    // are refused. The ignored sound_file is missing from the list of expected [notify] fields,
    // and it is ignored in that table alone: [backlog] refuses it.
    const ErrorCase cases[] = {
        {"[videos]\n", "unknown field `videos`, expected one of `general`, `hotkeys`, `output`, `backlog`, `video`, "
                       "`audio`, `notify`"},
        {"[video]\nfpss = 1\n", "unknown field `fpss`, expected one of `monitor`, `window`, `follow_focus`, `width`, `height`, `fps`, `codec`, "
                                "`encoder`, `bitrate_mbit`, `cursor`"},
        {"[output]\nfile = 1\n", "unknown field `file`, expected `dir` or `filename`"},
        {"[backlog]\nsound_file = 1\n", "unknown field `sound_file`, expected one of `seconds`, `clear_after_save`, `storage`"},
        {"[notify]\nsound_files = 1\n", "unknown field `sound_files`, expected one of `sound`, `toast`, `volume`"},
        {"[video.extra]\n", "unknown field `extra`, expected one of `monitor`, `window`, `follow_focus`, `width`, `height`, `fps`, `codec`, "
                            "`encoder`, `bitrate_mbit`, `cursor`"},
        {"[video]\ncodec = \"H264\"\n", "unknown variant `H264`, expected one of `auto`, `h264`, `hevc`, `av1`"},
        {"[video]\nencoder = \"vaapi\"\n", "unknown variant `vaapi`, expected one of `auto`, `amf`, `nvenc`, `qsv`"},
        {"[audio]\ntracks = \"stereo\"\n", "unknown variant `stereo`, expected `mixed` or `separate`"},
        {"[backlog]\nstorage = \"ssd\"\n", "unknown variant `ssd`, expected `memory` or `disk`"},
        {"[video]\ncodec = 1\n", "invalid type: integer `1`, expected enum Codec"},
        {"[video]\nencoder = true\n", "invalid type: boolean `true`, expected enum Encoder"},
        {"[audio]\ntracks = [\"mixed\"]\n", "invalid type: sequence, expected enum Tracks"},
        {"[audio]\nmic_noise_reduction = \"MAX\"\n",
         R"(invalid value: string "MAX", expected off, low, medium, high or max)"},
        {"[audio]\nmic_noise_reduction = 2\n", "invalid type: integer `2`, expected off, low, medium, high or max"},
        {"[audio]\nmic_noise_reduction = 1.0\n",
         "invalid type: floating point `1.0`, expected off, low, medium, high or max"},
        {"[video]\nfps = \"60\"\n", R"(invalid type: string "60", expected u32)"},
        {"[video]\nfps = 1.5\n", "invalid type: floating point `1.5`, expected u32"},
        {"[video]\nfps = -1\n", "invalid value: integer `-1`, expected u32"},
        {"[video]\nfps = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"[video]\nmonitor = -1\n", "invalid value: integer `-1`, expected u64"},
        {"[video]\nmonitor = 1979-05-27\n", "invalid type: date, expected u64"},
        {"[video]\nmonitor = 07:32\n", "invalid type: time, expected u64"},  // TOML 1.1: no seconds
        {"[video]\ncursor = 1\n", "invalid type: integer `1`, expected a boolean"},
        {"[hotkeys]\nsave = true\n", "invalid type: boolean `true`, expected a string"},
        {"[hotkeys]\nsave_last_seconds = -5\n", "invalid value: integer `-5`, expected u32"},
        {"[output]\ndir = { path = \"x\" }\n", "invalid type: map, expected a string"},
        {"[audio]\nmic_gain_db = \"3\"\n", R"(invalid type: string "3", expected f32)"},
        {"[audio]\nsystem_leave_out = \"discord\"\n", R"(invalid type: string "discord", expected a sequence)"},
        {"[audio]\nsystem_only = [\"game\", 5]\n", "invalid type: integer `5`, expected a string"},
        {"[audio]\nown_track = [[\"x\"]]\n", "invalid type: sequence, expected a string"},
        {"video = 5\n", "invalid type: integer `5`, expected struct Video"},
        {"[[video]]\nfps = 1\n", "invalid type: sequence, expected struct Video"},
        {"general = \"x\"\n", R"(invalid type: string "x", expected struct General)"},
        {"notify = false\n", "invalid type: boolean `false`, expected struct Notify"},
        // The first fault in the file is the one reported, not the first in key order.
        {"[video]\nzeta = 1\nalpha = 2\n", "unknown field `zeta`, expected one of `monitor`, `window`, `follow_focus`, `width`, `height`, "
                                           "`fps`, `codec`, `encoder`, `bitrate_mbit`, `cursor`"},
        {"[video]\nfps = \"x\"\n[audio]\nbad = 1\n", R"(invalid type: string "x", expected u32)"},
        // A string in a message stays on one line.
        {"[audio]\nmic_noise_reduction = \"a\\nb\\\"\"\n",
         R"(invalid value: string "a\nb\"", expected off, low, medium, high or max)"},
    };
    for (const auto& c : cases) {
        const auto read = parse_config_text(c.text);
        // Stops before error() is called on a result that holds a Config instead.
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.message) << c.text;
    }
}

// Covers text that is not usable TOML at all, including nesting so deep that a recursive reader
// could run out of stack. Such input must come back as an ordinary error.
TEST(ParseConfigText, RefusesBrokenTomlWithTheReadersDescription)
{
    // Builds one dotted key, a.a.a and so on up to b, which asks for 100,000 tables inside each
    // other. This reaches great depth without brackets, so a limit on nested arrays alone would
    // not catch it.
    const std::string deep_key = [] {
        std::string key;
        for (int i = 0; i < 100000; ++i) {
            key += "a.";
        }
        return key + "b = 1\n";
    }();
    // The entries are views, so deep_key has to be a named variable that outlives the loop; a view
    // of a temporary string would dangle.
    const std::string_view cases[] = {
        "[video\n",
        "[video]\nfps = 30\nfps = 31\n",                  // duplicate key
        "[video]\n[video]\n",                             // duplicate table
        "[notify]\nsound_file = 1\nsound_file = 2\n",     // the ignored key too
        "[video]\nfps = 99999999999999999999\n",          // beyond 64 bits
        "[output]\nfilename = \"vastrel_%Y",              // cut off mid-write
        "[video]\rfps = 30\r",                            // CR-only line ends
        "x = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
        deep_key,
    };
    for (const auto text : cases) {
        const auto read = parse_config_text(text);
        // The deep key is about 200,000 characters long, so a failure prints just the first 60.
        ASSERT_FALSE(read.has_value()) << text.substr(0, 60);
        // The exact words come from the TOML reader and may differ between its versions, so the
        // test asks just for some text.
        EXPECT_FALSE(read.error().empty());
        // Errors have to stay on one line, even where the reader's description might span several.
        EXPECT_EQ(read.error().find('\n'), std::string::npos) << read.error();
    }
}

// Both functions start from a default Config: setting produces the input and replacement the
// expected result. A replacement must therefore repeat the valid parts of setting, or they would
// be expected to fall back to their defaults.
struct ValidationCase {
    std::string_view name;
    std::function<void(Config&)> setting;
    std::function<void(Config&)> replacement;
    // Compared as a whole list, so the number and order of the messages count. An empty list means
    // that nothing was corrected.
    std::vector<std::string> messages;
};

TEST(ValidateConfig, ReplacesValuesOutsideTheirRangeWithOneMessageEach)
{
    // As a replacement this means the refused value goes back to its default. Size, gain, encoder
    // and file name do that, while whole numbers with a range move to the nearest bound.
    const auto nothing = [](Config&) {};
    // Ranges include both ends, which is why cases sit on a bound as well as one step beyond: a
    // backlog of 600 seconds passes silently, 601 becomes 600, and 5 becomes 10.
    const ValidationCase cases[] = {
        {"defaults", nothing, nothing, {}},
        {"seconds below", [](Config& c) { c.backlog.seconds = 5; }, [](Config& c) { c.backlog.seconds = 10; },
         {"backlog.seconds = 5 is outside 10 to 600, 10 is used"}},
        {"seconds above", [](Config& c) { c.backlog.seconds = 601; }, [](Config& c) { c.backlog.seconds = 600; },
         {"backlog.seconds = 601 is outside 10 to 600, 600 is used"}},
        {"seconds above on disk",
         [](Config& c) {
             // The upper limit depends on where the backlog is stored: 600 seconds by default,
             // 3600 on disk. The lower limit of 10 is the same for both.
             c.backlog.storage = Storage::disk;
             c.backlog.seconds = 3601;
         },
         [](Config& c) {
             // Storage is repeated because it was valid and must survive; just the seconds are
             // corrected.
             c.backlog.storage = Storage::disk;
             c.backlog.seconds = 3600;
         },
         {"backlog.seconds = 3601 is outside 10 to 3600, 3600 is used"}},
        {"an hour on disk", [](Config& c) { c.backlog.storage = Storage::disk; c.backlog.seconds = 3600; },
         [](Config& c) { c.backlog.storage = Storage::disk; c.backlog.seconds = 3600; }, {}},
        {"seconds bounds", [](Config& c) { c.backlog.seconds = 10; }, [](Config& c) { c.backlog.seconds = 10; }, {}},
        {"seconds upper bound", [](Config& c) { c.backlog.seconds = 600; }, [](Config& c) { c.backlog.seconds = 600; },
         {}},
        {"fps zero", [](Config& c) { c.video.fps = 0; }, [](Config& c) { c.video.fps = 1; },
         {"video.fps = 0 is outside 1 to 240, 1 is used"}},
        {"fps above", [](Config& c) { c.video.fps = 4294967295u; }, [](Config& c) { c.video.fps = 240; },
         {"video.fps = 4294967295 is outside 1 to 240, 240 is used"}},
        {"fps bounds",
         [](Config& c) {
             // Puts several settings on a bound at once: fps, video bitrate and volume on their
             // highest value, the audio bitrate on its lowest. None may produce a message.
             c.video.fps = 240;
             c.video.bitrate_mbit = 300;
             c.audio.bitrate_kbit = 64;
             c.notify.volume = 100;
         },
         [](Config& c) {
             c.video.fps = 240;
             c.video.bitrate_mbit = 300;
             c.audio.bitrate_kbit = 64;
             c.notify.volume = 100;
         },
         {}},
        {"video bitrate zero", [](Config& c) { c.video.bitrate_mbit = 0; }, [](Config& c) { c.video.bitrate_mbit = 1; },
         {"video.bitrate_mbit = 0 is outside 1 to 300, 1 is used"}},
        {"video bitrate above", [](Config& c) { c.video.bitrate_mbit = 301; },
         [](Config& c) { c.video.bitrate_mbit = 300; }, {"video.bitrate_mbit = 301 is outside 1 to 300, 300 is used"}},
        {"audio bitrate below", [](Config& c) { c.audio.bitrate_kbit = 63; }, [](Config& c) { c.audio.bitrate_kbit = 64; },
         {"audio.bitrate_kbit = 63 is outside 64 to 320, 64 is used"}},
        {"audio bitrate above", [](Config& c) { c.audio.bitrate_kbit = 500; },
         [](Config& c) { c.audio.bitrate_kbit = 320; }, {"audio.bitrate_kbit = 500 is outside 64 to 320, 320 is used"}},
        {"volume above", [](Config& c) { c.notify.volume = 101; }, [](Config& c) { c.notify.volume = 100; },
         {"notify.volume = 101 is outside 0 to 100, 100 is used"}},
        {"volume zero", [](Config& c) { c.notify.volume = 0; }, [](Config& c) { c.notify.volume = 0; }, {}},
        {"width without height", [](Config& c) { c.video.width = 1920; }, nothing,
         {"video size 1920x0 is not valid, the monitor size is used"}},
        {"height without width", [](Config& c) { c.video.height = 1080; }, nothing,
         {"video size 0x1080 is not valid, the monitor size is used"}},
        {"width too large",
         [](Config& c) {
             // One side beyond 8192 discards the pair. The valid height of 100 is dropped too,
             // since keeping it would leave a size with just one side set.
             c.video.width = 8193;
             c.video.height = 100;
         },
         nothing, {"video size 8193x100 is not valid, the monitor size is used"}},
        {"height too large",
         [](Config& c) {
             // The same rule for the other side, so that a check of the width alone would not
             // pass.
             c.video.width = 100;
             c.video.height = 8193;
         },
         nothing, {"video size 100x8193 is not valid, the monitor size is used"}},
        {"largest size",
         [](Config& c) {
             // 8192 itself is allowed on both sides.
             c.video.width = 8192;
             c.video.height = 8192;
         },
         [](Config& c) {
             c.video.width = 8192;
             c.video.height = 8192;
         },
         {}},
        {"smallest size",
         [](Config& c) {
             // 1 is the smallest side. Zero passes just when both sides are zero, as in the
             // defaults, where it stands for the monitor size; 1920x0 is refused.
             c.video.width = 1;
             c.video.height = 1;
         },
         [](Config& c) {
             c.video.width = 1;
             c.video.height = 1;
         },
         {}},
        {"gain above", [](Config& c) { c.audio.mic_gain_db = 40.5f; }, nothing,
         {"audio.mic_gain_db = 40.5 is outside -40 to 40, 0 is used"}},
        {"gain below", [](Config& c) { c.audio.mic_gain_db = -50.0f; }, nothing,
         {"audio.mic_gain_db = -50 is outside -40 to 40, 0 is used"}},
        {"gain bounds", [](Config& c) { c.audio.mic_gain_db = -40.0f; }, [](Config& c) { c.audio.mic_gain_db = -40.0f; },
         {}},
        {"gain upper bound", [](Config& c) { c.audio.mic_gain_db = 40.0f; },
         [](Config& c) { c.audio.mic_gain_db = 40.0f; }, {}},
        {"gain NaN", [](Config& c) { c.audio.mic_gain_db = std::numeric_limits<float>::quiet_NaN(); }, nothing,
         {"audio.mic_gain_db = NaN is outside -40 to 40, 0 is used"}},
        {"gain inf", [](Config& c) { c.audio.mic_gain_db = std::numeric_limits<float>::infinity(); }, nothing,
         {"audio.mic_gain_db = inf is outside -40 to 40, 0 is used"}},
        {"gain -inf", [](Config& c) { c.audio.mic_gain_db = -std::numeric_limits<float>::infinity(); }, nothing,
         {"audio.mic_gain_db = -inf is outside -40 to 40, 0 is used"}},
        {"qsv", [](Config& c) { c.video.encoder = Encoder::qsv; }, nothing,
         {R"(video.encoder = "qsv" is not supported, auto is used)"}},
        {"empty file name", [](Config& c) { c.output.filename = ""; }, nothing,
         {R"(output.filename = "" is not valid, the default is used)"}},
        {"unknown conversion", [](Config& c) { c.output.filename = "clip_%Q"; }, nothing,
         {R"(output.filename = "clip_%Q" is not valid, the default is used)"}},
        {"lone percent at the end", [](Config& c) { c.output.filename = "clip_%"; }, nothing,
         {R"(output.filename = "clip_%" is not valid, the default is used)"}},
        {"valid pattern", [](Config& c) { c.output.filename = "%F %H.%M \"x\""; },
         [](Config& c) { c.output.filename = "%F %H.%M \"x\""; }, {}},
        {"last seconds zero", [](Config& c) { c.hotkeys.save_last_seconds = 0; },
         [](Config& c) { c.hotkeys.save_last_seconds = 1; },
         {"hotkeys.save_last_seconds = 0 is outside 1 to 600, 1 is used"}},
        {"last seconds above the longest backlog", [](Config& c) { c.hotkeys.save_last_seconds = 601; },
         [](Config& c) { c.hotkeys.save_last_seconds = 600; },
         {"hotkeys.save_last_seconds = 601 is outside 1 to 600, 600 is used"}},
        // On disk the backlog may be an hour long, and so may the last seconds saved from it.
        {"last seconds of an hour on disk",
         [](Config& c) {
             // The limit for the last seconds follows the storage as well, so 3600 is kept here,
             // while the cases above turn 601 into 600 without disk storage.
             c.backlog.storage = Storage::disk;
             c.hotkeys.save_last_seconds = 3600;
         },
         [](Config& c) {
             c.backlog.storage = Storage::disk;
             c.hotkeys.save_last_seconds = 3600;
         },
         {}},
        {"last seconds above the longest backlog on disk",
         [](Config& c) {
             // One second beyond the disk limit: 3601 becomes 3600, and the message names the
             // range 1 to 3600.
             c.backlog.storage = Storage::disk;
             c.hotkeys.save_last_seconds = 3601;
         },
         [](Config& c) {
             c.backlog.storage = Storage::disk;
             c.hotkeys.save_last_seconds = 3600;
         },
         {"hotkeys.save_last_seconds = 3601 is outside 1 to 3600, 3600 is used"}},
        // The default length with a shorter backlog is no fault: the clip is the backlog.
        {"last seconds longer than the backlog",
         [](Config& c) {
             // The limit comes from the kind of storage and not from the configured backlog, so
             // 600 stays next to a backlog of 10 seconds.
             c.backlog.seconds = 10;
             c.hotkeys.save_last_seconds = 600;
         },
         [](Config& c) {
             c.backlog.seconds = 10;
             c.hotkeys.save_last_seconds = 600;
         },
         {}},
        {"several faults in rule order",
         [](Config& c) {
             // The faults are set in the reverse of the order in which they are reported. Messages
             // come in the validator's fixed order: backlog, then fps, then encoder.
             c.video.encoder = Encoder::qsv;
             c.video.fps = 0;
             c.backlog.seconds = 5;
         },
         [](Config& c) {
             // The encoder isn't mentioned because it returns to its default, auto, while the
             // other two move to their lower bounds.
             c.video.fps = 1;
             c.backlog.seconds = 10;
         },
         {"backlog.seconds = 5 is outside 10 to 600, 10 is used", "video.fps = 0 is outside 1 to 240, 1 is used",
          R"(video.encoder = "qsv" is not supported, auto is used)"}},
    };
    for (const auto& c : cases) {
        Config config;
        c.setting(config);
        Config expected;
        c.replacement(expected);
        // The call corrects config in place as well as returning the messages, so it has to come
        // before the comparison of the values below.
        EXPECT_EQ(validate_config(config), c.messages) << c.name;
        // Comparing the whole Config also catches a correction that changes a setting beyond the
        // one at fault.
        EXPECT_EQ(config, expected) << c.name;
    }
}

// Pins down the plain decimal form of a gain: the fewest digits that identify the float, padded
// with zeros instead of an exponent.
TEST(FormatGain, PrintsTheShortestTextWithoutExponent)
{
    // The largest float shows the rule: its shortest digits are 34028235, and zeros fill the
    // remaining places. 16777217 prints as 16777216 because it is 2^24 + 1, which a float's 24-bit
    // significand can't hold, so the literal is already rounded. Negative zero keeps its sign, but
    // NaN is printed without one.
    const std::pair<float, std::string_view> cases[] = {
        {50.0f, "50"},
        {40.5f, "40.5"},
        {-40.25f, "-40.25"},
        {0.1f, "0.1"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1e-7f, "0.0000001"},
        {1e30f, "1000000000000000000000000000000"},
        {3.4028235e38f, "340282350000000000000000000000000000000"},
        {16777217.0f, "16777216"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_gain(value), text);
    }
}

}  // namespace
}  // namespace vastrel
