/*
 * Turns TOML text into a Config in two steps: parse_toml builds the document, and
 * read_config_document copies its values into a Config. The second step looks up each section and
 * key in the static list from sections(), whose fields carry a decoder chosen by the type of the
 * Config member. An empty Failure means success; a filled one holds the message and ends the
 * reading at once, so only the first error is reported. Keys the document lacks keep the values a
 * new Config starts with, and ranges are left to validate_config.
 */
#include "config/toml_document.h"

#include <algorithm>
#include <cfloat>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "config/decimal.h"
#include "config/toml_precheck.h"

namespace vastrel {
namespace {

using Failure = std::optional<std::string>;

// The expected names as a list: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names)
{
    // The General section has one key and gets the first form, Output with `dir` or `filename` the
    // second; three or more names get the list.
    if (names.size() == 1) {
        return fmt::format("`{}`", names[0]);
    }
    if (names.size() == 2) {
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    }
    std::string list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
    return list;
}

// A string as it appears in a message: quoted, with quotes, backslashes and control
// characters escaped so that the message stays on one line.
std::string quoted_for_message(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                quoted += c;
            }
        }
    }
    quoted += '"';
    return quoted;
}

// What a value is, for "invalid type: {found}, expected ...".
std::string found(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return "string " + quoted_for_message(node.as_string()->get());
    case toml::node_type::integer:
        return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: {
        std::string text = shortest_decimal(node.as_floating_point()->get());
        // A finite number whose text has no point gets `.0`, so that a text of `3` reads `3.0` and
        // is not taken for an integer. Infinities and NaN are left as they are.
        if (std::isfinite(node.as_floating_point()->get()) && text.find('.') == std::string::npos) {
            text += ".0";
        }
        return fmt::format("floating point `{}`", text);
    }
    case toml::node_type::boolean:
        return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
        return "sequence";
    case toml::node_type::table:
        return "map";
    case toml::node_type::date:
        return "date";
    case toml::node_type::time:
        return "time";
    case toml::node_type::date_time:
        return "date-time";
    case toml::node_type::none:
        break;
    }
    return "nothing";
}

std::string invalid_type(const toml::node& node, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", found(node), expected);
}

// Serves the unsigned members of any width. Only a TOML integer is accepted, so `30.0` is a type
// error, and on failure the target keeps its value.
template <std::unsigned_integral T>
Failure decode(const toml::node& node, T& target)
{
    constexpr std::string_view type = sizeof(T) == 8 ? "u64" : "u32";
    const auto* integer = node.as_integer();
    if (integer == nullptr) {
        return invalid_type(node, type);
    }
    const int64_t value = integer->get();
    // The sign is tested first because the cast would turn -1 into a huge positive number. For a
    // 32-bit target 4294967295 is the last value accepted; for a 64-bit one the upper test cannot
    // fire, since TOML integers are signed 64-bit.
    if (value < 0 || static_cast<uint64_t>(value) > std::numeric_limits<T>::max()) {
        return fmt::format("invalid value: integer `{}`, expected {}", value, type);
    }
    target = static_cast<T>(value);
    return std::nullopt;
}

Failure decode(const toml::node& node, float& target)
{
    // Whole numbers are accepted too, so a gain may be written as `3` instead of `3.0`.
    if (const auto* integer = node.as_integer()) {
        target = static_cast<float>(integer->get());
        return std::nullopt;
    }
    if (const auto* floating = node.as_floating_point()) {
        const double value = floating->get();
        // Beyond the float range the conversion is undefined; such a gain is infinite.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
            constexpr float infinity = std::numeric_limits<float>::infinity();
            target = value > 0 ? infinity : -infinity;
        } else {
            // NaN and infinities also take this way and count as read successfully;
            // validate_config later replaces such a gain with 0.
            target = static_cast<float>(value);
        }
        return std::nullopt;
    }
    return invalid_type(node, "f32");
}

// bool also satisfies std::unsigned_integral, but on an equal match a plain function wins over a
// template, so boolean members come here. Without this overload they would be read as integers.
Failure decode(const toml::node& node, bool& target)
{
    const auto* boolean = node.as_boolean();
    if (boolean == nullptr) {
        return invalid_type(node, "a boolean");
    }
    target = boolean->get();
    return std::nullopt;
}

Failure decode(const toml::node& node, std::string& target)
{
    const auto* string = node.as_string();
    if (string == nullptr) {
        return invalid_type(node, "a string");
    }
    target = string->get();
    return std::nullopt;
}

// A list of names: every element a string.
Failure decode(const toml::node& node, std::vector<std::string>& target)
{
    const auto* array = node.as_array();
    if (array == nullptr) {
        return invalid_type(node, "a sequence");
    }
    // The names are gathered aside, so a wrong element halfway through leaves the target
    // untouched. An empty array is valid and replaces the target with an empty list.
    std::vector<std::string> names;
    for (const auto& element : *array) {
        names.emplace_back();
        // The element type selects the std::string overload, so the message describes the
        // offending element and not the whole array.
        if (auto failure = decode(element, names.back())) {
            return failure;
        }
    }
    target = std::move(names);
    return std::nullopt;
}

// The same array of names serves to recognise the spelling and to list the choices in the error,
// so the two cannot drift apart. The type name appears only when the value is not a string at all.
template <typename Enum, std::size_t N>
Failure decode_enum(const toml::node& node, const std::array<std::string_view, N>& names, std::string_view type_name,
                    Enum& target)
{
    const auto* string = node.as_string();
    if (string == nullptr) {
        return invalid_type(node, fmt::format("enum {}", type_name));
    }
    const auto value = parse_spelling<Enum>(string->get(), names);
    if (!value) {
        return fmt::format("unknown variant `{}`, expected {}", string->get(), name_list(names));
    }
    target = *value;
    return std::nullopt;
}

// These overloads tie each enum to its spellings and message name. A new enum setting needs one as
// well, placed above the `field` template, which picks its decoder by overload.
Failure decode(const toml::node& node, Codec& target) { return decode_enum(node, codec_names, "Codec", target); }
Failure decode(const toml::node& node, Encoder& target) { return decode_enum(node, encoder_names, "Encoder", target); }
Failure decode(const toml::node& node, Tracks& target) { return decode_enum(node, tracks_names, "Tracks", target); }
Failure decode(const toml::node& node, Storage& target) { return decode_enum(node, storage_names, "Storage", target); }

// The noise reduction also takes a boolean (off or low), kept from when it was a switch.
Failure decode(const toml::node& node, NoiseReduction& target)
{
    // Used for both a wrong type and an unknown spelling. It is written out by hand, so it has to
    // be kept in step with noise_reduction_names.
    constexpr std::string_view expected = "off, low, medium, high or max";
    if (const auto* boolean = node.as_boolean()) {
        target = boolean->get() ? NoiseReduction::low : NoiseReduction::off;
        return std::nullopt;
    }
    const auto* string = node.as_string();
    if (string == nullptr) {
        return invalid_type(node, expected);
    }
    const auto value = parse_spelling<NoiseReduction>(string->get(), noise_reduction_names);
    if (!value) {
        return fmt::format("invalid value: string {}, expected {}", quoted_for_message(string->get()), expected);
    }
    target = *value;
    return std::nullopt;
}

// One key of a section. The std::function hides the member's type, so that fields of different
// types fit in one vector. The name is only a view and needs text that outlives the field, such as
// the literals in sections().
struct Field {
    std::string_view name;
    std::function<Failure(const toml::node&, Config&)> decode;
};

// Builds the entry for one member from two member pointers: `&Config::video` with `&Video::fps`
// makes a decoder that writes config.video.fps. T is deduced from the second pointer and settles
// the decode overload at compile time, so a member type without an overload does not compile. The
// Config is passed in at each call, so one entry serves every Config.
template <typename S, typename T>
Field field(std::string_view name, S Config::*section, T S::*member)
{
    return {name, [section, member](const toml::node& node, Config& config) {
                return decode(node, (config.*section).*member);
            }};
}

// One table of the file with its keys. struct_name is used only in the message for a value that is
// not a table; field_names repeats the names from `fields` as a plain list that name_list can
// take.
struct Section {
    std::string_view name;
    std::string_view struct_name;
    std::vector<Field> fields;
    std::vector<std::string_view> field_names;
};

// The names are gathered before `fields` is moved into the result; afterwards the vector could no
// longer be relied on.
Section section(std::string_view name, std::string_view struct_name, std::vector<Field> fields)
{
    std::vector<std::string_view> names;
    for (const auto& f : fields) {
        names.push_back(f.name);
    }
    return {name, struct_name, std::move(fields), std::move(names)};
}

// The one list of what a configuration file may contain, built on the first call and shared from
// then on. A key not listed here is refused as unknown, which also makes upgrade_config_text fail
// if the default text adds such a key. The order here is the order of the names in error messages.
const std::vector<Section>& sections()
{
    static const std::vector<Section> all{
        section("general", "General", {field("start_with_windows", &Config::general, &General::start_with_windows)}),
        section("hotkeys", "Hotkeys",
                {field("save", &Config::hotkeys, &Hotkeys::save),
                 field("save_last", &Config::hotkeys, &Hotkeys::save_last),
                 field("save_last_seconds", &Config::hotkeys, &Hotkeys::save_last_seconds),
                 field("screenshot", &Config::hotkeys, &Hotkeys::screenshot)}),
        section("output", "Output",
                {field("dir", &Config::output, &Output::dir), field("filename", &Config::output, &Output::filename)}),
        section("backlog", "Backlog",
                {field("seconds", &Config::backlog, &Backlog::seconds),
                 field("clear_after_save", &Config::backlog, &Backlog::clear_after_save),
                 field("storage", &Config::backlog, &Backlog::storage)}),
        section("video", "Video",
                {field("monitor", &Config::video, &Video::monitor), field("window", &Config::video, &Video::window),
                 field("follow_focus", &Config::video, &Video::follow_focus),
                 field("width", &Config::video, &Video::width),
                 field("height", &Config::video, &Video::height), field("fps", &Config::video, &Video::fps),
                 field("codec", &Config::video, &Video::codec), field("encoder", &Config::video, &Video::encoder),
                 field("bitrate_mbit", &Config::video, &Video::bitrate_mbit),
                 field("cursor", &Config::video, &Video::cursor)}),
        section("audio", "Audio",
                {field("system", &Config::audio, &Audio::system),
                 field("system_leave_out", &Config::audio, &Audio::system_leave_out),
                 field("system_only", &Config::audio, &Audio::system_only),
                 field("mic", &Config::audio, &Audio::mic),
                 field("mic_device", &Config::audio, &Audio::mic_device),
                 field("tracks", &Config::audio, &Audio::tracks),
                 field("own_track", &Config::audio, &Audio::own_track),
                 field("mic_gain_db", &Config::audio, &Audio::mic_gain_db),
                 field("mic_noise_reduction", &Config::audio, &Audio::mic_noise_reduction),
                 field("bitrate_kbit", &Config::audio, &Audio::bitrate_kbit)}),
        section("notify", "Notify",
                {field("sound", &Config::notify, &Notify::sound), field("toast", &Config::notify, &Notify::toast),
                 field("volume", &Config::notify, &Notify::volume)}),
    };
    return all;
}

// Built once from sections(), for the message about an unknown top-level key.
const std::vector<std::string_view>& section_names()
{
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto& s : sections()) {
            list.push_back(s.name);
        }
        return list;
    }();
    return names;
}

// The entries of a table in the order they stand in the file (the table itself keeps
// them sorted by key), so that the first error reported is the first in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table)
{
    // The pointers lead into the table, so the result may be used only while the table lives and
    // stays unchanged.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : table) {
        entries.emplace_back(&key, &node);
    }
    // The column decides between entries on one line: in `video = { fps = 60, codec = 5 }` fps is
    // read first, although codec sorts before it by key.
    std::ranges::stable_sort(entries, {}, [](const auto& entry) {
        const auto& begin = entry.first->source().begin;
        return std::tuple(begin.line, begin.column);
    });
    return entries;
}

// Writes straight into `config` as it goes, so after a failure the earlier keys of the section are
// already set. The caller must then discard the Config, as read_config_document does.
Failure read_section(const Section& section, const toml::node& node, Config& config)
{
    // An inline table passes as well as one under a header. Something like `video = 5` gives
    // "invalid type: integer `5`, expected struct Video".
    const auto* table = node.as_table();
    if (table == nullptr) {
        return invalid_type(node, fmt::format("struct {}", section.struct_name));
    }
    for (const auto& [key, value] : in_file_order(*table)) {
        // A key of older versions, still accepted so that their files keep working.
        if (section.name == "notify" && key->str() == "sound_file") {
            // The value is not looked at, so one of any type passes.
            continue;
        }
        const auto field = std::ranges::find(section.fields, key->str(), &Field::name);
        if (field == section.fields.end()) {
            return fmt::format("unknown field `{}`, expected {}", key->str(), name_list(section.field_names));
        }
        if (auto failure = field->decode(*value, config)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace

// The precheck has to come first, because its refusals are for text that toml++ must never get to
// see. Both kinds of failure reach the caller as a plain message, and no parse error leaves as an
// exception.
std::expected<toml::table, std::string> parse_toml(std::string_view text)
{
    if (auto refused = toml_precheck(text)) {
        return std::unexpected(std::move(*refused));
    }
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        // The description is a view into the exception, so it is copied before the handler ends.
        // The error's position is not added to the message.
        return std::unexpected(std::string(error.description()));
    }
}

// An empty document is valid and gives an untouched Config. After any error the partly filled
// Config is dropped and only the message is returned.
std::expected<Config, std::string> read_config_document(const toml::table& document)
{
    Config config;
    for (const auto& [key, node] : in_file_order(document)) {
        // Every top-level entry must be a known section, so a setting written above the first
        // header, such as a lone `fps = 60`, is reported as an unknown field with the section
        // names as the expected ones.
        const auto section = std::ranges::find(sections(), key->str(), &Section::name);
        if (section == sections().end()) {
            return std::unexpected(fmt::format("unknown field `{}`, expected {}", key->str(), name_list(section_names())));
        }
        if (auto failure = read_section(*section, *node, config)) {
            return std::unexpected(std::move(*failure));
        }
    }
    return config;
}

}  // namespace vastrel
