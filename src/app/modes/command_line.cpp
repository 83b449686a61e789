/*
 * Turns the argument list into a Mode, or an error, without running it. Arguments are positional:
 * argument() reads one position and tells absent from empty, the helpers after it add defaults and
 * conversions, and parse_command_line compares the first argument with the mode names. The texts
 * for help, version and errors are returned as strings, so the caller chooses where they go. A
 * caller that answers --help must ask info_request first, because parse_command_line would take it
 * for a configuration path.
 */
#include "app/modes/command_line.h"

#include <limits>

#include <fmt/format.h>

#include "app/tray/tray_status.h"

namespace vastrel {
namespace {

// Argument i, or nothing when absent; a present but empty argument stays empty.
std::optional<std::string_view> argument(std::span<const std::string> arguments, std::size_t i)
{
    if (i >= arguments.size()) {
        return std::nullopt;
    }
    // The view points into the caller's string and must not outlive the arguments.
    return arguments[i];
}

// The default is text so that it takes the same path as a typed number. Only an absent argument
// gets it; an empty one reaches parse_unsigned and fails.
Result<uint64_t> seconds_argument(std::span<const std::string> arguments, std::size_t i,
                                  std::string_view default_text)
{
    return parse_unsigned(argument(arguments, i).value_or(default_text));
}

// Copies the name, so the mode can outlive the arguments. An empty argument gives an empty name,
// not an absent one.
std::optional<std::string> encoder_argument(std::span<const std::string> arguments, std::size_t i)
{
    const auto text = argument(arguments, i);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The positions are fixed, so a later argument can be given only together with those before it:
// "--record libx264 5" records 5 seconds into record.mp4 with no adapter set.
Result<Mode> parse_record(std::span<const std::string> arguments, bool force_hdr)
{
    RecordMode mode;
    mode.force_hdr = force_hdr;
    mode.encoder = encoder_argument(arguments, 1);
    auto seconds = seconds_argument(arguments, 2, "10");
    if (!seconds) {
        return std::unexpected(seconds.error());
    }
    mode.seconds = *seconds;
    mode.output = std::string(argument(arguments, 3).value_or("record.mp4"));
    // Unlike the seconds, an adapter that is not a number is no error: it stays unset, as if left
    // out.
    if (auto adapter = argument(arguments, 4)) {
        if (auto number = parse_unsigned(*adapter)) {
            mode.adapter = *number;
        }
    }
    return mode;
}

}  // namespace

Result<uint64_t> parse_unsigned(std::string_view text)
{
    if (text.empty()) {
        return fail("cannot parse integer from empty string");
    }
    // A lone "+" is not empty: it reads as a sign without digits.
    if (text.starts_with('+') && text.size() > 1) {
        // Only one sign is dropped: "+5" gives 5, while "++5" keeps a "+" that the loop rejects.
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    // Overflow is remembered instead of returned at once, so a bad character further on takes
    // precedence: twenty nines followed by "x" report an invalid digit, not a number too large.
    bool overflow = false;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return fail("invalid digit found in string");
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. The largest
        // value is 18446744073709551615: after 1844674407370955161 a final 5 still fits, since
        // (max - 5) / 10 is that same number, but for a 6 the limit is one lower and the flag is
        // set.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (overflow) {
        return fail("number too large to fit in target type");
    }
    return value;
}

std::optional<InfoRequest> info_request(std::span<const std::string> arguments)
{
    // An absent argument compares unequal to every text, so an empty list falls through to
    // nullopt.
    const auto first = argument(arguments, 0);
    if (first == "--help" || first == "-h") {
        return InfoRequest::help;
    }
    if (first == "--version") {
        return InfoRequest::version;
    }
    return std::nullopt;
}

std::string usage_text(const std::filesystem::path& config_path, const std::filesystem::path& log_path,
                       const Config& config)
{
    // The defaults in this text (15, 10, record.mp4, selftest.mp4) are written out by hand and
    // must be changed together with those in the parsing functions.
    return fmt::format(
        "Usage: vastrel [CONFIG]\n"
        "       vastrel --clip [SECONDS] [CONFIG] [sound]\n"
        "       vastrel --sound [bonus]\n"
        "       vastrel --selftest [ENCODER] [FILE]\n"
        "       vastrel --record|--record-hdr [ENCODER] [SECONDS] [FILE] [ADAPTER]\n"
        "       vastrel --autostart [on|off] [CONFIG]\n"
        "       vastrel --save [SECONDS]\n"
        "       vastrel --screenshot\n"
        "       vastrel --help|-h|--version\n"
        "\n"
        "Keeps the last minutes of one monitor and the sound in memory (or on disk) and saves\n"
        "them as an MP4 clip on the hotkey (Alt+F10) or from the tray menu.\n"
        "\n"
        "  (no mode)     run in the tray with the configuration file CONFIG\n"
        "  --clip        record SECONDS (15), save one clip; with \"sound\" play the sound\n"
        "  --sound       play the confirmation sound\n"
        "  --selftest    check one video encoder, writing FILE (selftest.mp4)\n"
        "  --record      record SECONDS (10) with one video encoder into FILE (record.mp4)\n"
        "  --record-hdr  the same through the HDR tone mapping\n"
        "                (ENCODER: the one recording picks, libx264 without a GPU)\n"
        "  --autostart   start at login (on) or not (off)\n"
        "  --save        make the running vastrel save a clip, of only the last SECONDS when\n"
        "                given, and print its path; for a keyboard shortcut of the desktop\n"
        "  --screenshot  make the running vastrel save the picture it records as a PNG\n"
        "                beside the clips, and print its path\n"
        "  --help, -h    show this text\n"
        "  --version     show the version\n"
        "\n"
        "To leave a program's sound out of clips, name it in [audio] system_leave_out of the\n"
        "configuration, for example [\"discord\"], or pick it in the tray menu's System audio\n"
        "(needs a PipeWire desktop).\n"
        "\n"
        "To record one program's window instead of the monitor, name it in [video] window\n"
        "(part of its title or program name); on Wayland the desktop's chooser then offers\n"
        "windows and the name is not used.\n"
        "\n"
        "Configuration: {}\n"
        "Log:           {}\n"
        "Backlog:       {}\n",
        config_path.string(), log_path.string(), configured_backlog_text(config));
}

std::string version_text(std::string_view version, std::string_view source_description)
{
    if (source_description.empty()) {
        return fmt::format("vastrel {}\n", version);
    }
    return fmt::format("vastrel {} ({})\n", version, source_description);
}

Result<Mode> parse_command_line(std::span<const std::string> arguments,
                                const std::filesystem::path& default_config_path)
{
    // arguments[0] is the first argument after the program's own path.
    const auto first = argument(arguments, 0);
    // Only an absent argument falls back to the default path; an empty one gives an empty path.
    const auto config_argument = [&](std::size_t i) {
        const auto text = argument(arguments, i);
        return text ? std::filesystem::path(std::string(*text)) : default_config_path;
    };
    if (!first) {
        return TrayMode{default_config_path};
    }
    if (*first == "--clip") {
        auto seconds = seconds_argument(arguments, 1, "15");
        if (!seconds) {
            return std::unexpected(seconds.error());
        }
        // The sound word counts only in the fourth place and spelled exactly so, which means the
        // seconds and the configuration must be given before it.
        return ClipMode{*seconds, config_argument(2), argument(arguments, 3) == "sound"};
    }
    if (*first == "--sound") {
        return SoundMode{argument(arguments, 1) == "bonus"};
    }
    if (*first == "--record") {
        return parse_record(arguments, false);
    }
    if (*first == "--record-hdr") {
        return parse_record(arguments, true);
    }
    if (*first == "--selftest") {
        return SelftestMode{encoder_argument(arguments, 1),
                            std::string(argument(arguments, 2).value_or("selftest.mp4"))};
    }
    if (*first == "--save") {
        const auto text = argument(arguments, 1);
        // Without a number last_seconds stays empty, which is different from a given 0.
        if (!text) {
            return SaveMode{};
        }
        auto seconds = parse_unsigned(*text);
        if (!seconds) {
            return std::unexpected(seconds.error());
        }
        // The field has 32 bits, and the cast below would wrap: 4294967296 would become 0.
        if (*seconds > std::numeric_limits<uint32_t>::max()) {
            return fail("number too large to fit in target type");
        }
        return SaveMode{static_cast<uint32_t>(*seconds)};
    }
    if (*first == "--screenshot") {
        return SaveMode{.last_seconds = std::nullopt, .screenshot = true};
    }
    if (*first == "--autostart") {
        // A missing word means on; any word other than exactly "on" means off, "ON" included.
        return AutostartMode{argument(arguments, 1).value_or("on") == "on", config_argument(2)};
    }
    // Whatever matched no mode name is taken as the configuration path, even if it begins with
    // dashes, and the arguments after it are ignored.
    return TrayMode{std::string(*first)};
}

std::string format_error_report(const Error& error)
{
    std::string report = "Error: " + error.message() + "\n";
    const auto& chain = error.chain();
    // Causes are listed from index 1, so a chain of one entry gives just the "Error:" line.
    if (chain.size() > 1) {
        report += "\nCaused by:\n";
        for (std::size_t i = 1; i < chain.size(); ++i) {
            report += "    " + chain[i] + "\n";
        }
    }
    return report;
}

}  // namespace vastrel
