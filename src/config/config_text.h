#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Textual operations on the configuration file. The file is the user's document, so
// it is never rebuilt from a Config: it is written as the default text or edited line
// by line, keeping every comment and the user's order.
namespace vastrel {

// The text of a new configuration file: 65 lines, LF line ends, no byte order mark.
extern const std::string_view default_config_text;

// One change asked for by the tray menu; `value` is already TOML (digits, true or
// false, or the output of toml_quote).
struct ConfigEdit {
    std::string section;
    std::string key;
    std::string value;
    bool operator==(const ConfigEdit&) const = default;
};

// Lines split at LF; a CR right before an LF is dropped and a final LF makes no
// extra empty line.
std::vector<std::string> split_lines(std::string_view text);

// The lines joined with LF, with one final LF.
std::string join_lines(const std::vector<std::string>& lines);

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// The name of a section header line ("[name]" with anything after the "]"), trimmed;
// nothing when the trimmed line is not a header.
std::optional<std::string_view> header_name(std::string_view line);

// The key of an entry line: the text before its first "=" (the whole line without
// one), trimmed.
std::string_view entry_key(std::string_view line);

// `s` as a TOML basic string: backslashes and double quotes escaped, nothing else.
std::string toml_quote(std::string_view s);

// The text with `key = value` set in `[section]`: the first entry of that key in a
// section of that name is replaced, else the entry goes directly under the last
// header of the section, else a new section is appended.
std::string set_config_value(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

}  // namespace vastrel
