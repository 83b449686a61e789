/*
 * Reads, writes and edits the configuration file as text and turns it into a Config. Reading goes
 * through read_existing_text, which tells a missing file from an unreadable one, and each caller
 * decides what a missing file means: create it, use the default text, or do nothing. Parsing,
 * validation and the text edits themselves are done by the functions of config_reader.h and
 * config_text.h. No state is kept between calls, so each one reads the file afresh.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "config/config_reader.h"
#include "core/utf8.h"
#include "notify/log.h"

namespace vastrel {
namespace {

// The configuration is a few kilobytes; a bigger file (or a device that never ends)
// is refused instead of being read into memory.
constexpr std::size_t max_file_bytes = 1024 * 1024;

// Must be called right after the failed system call, before another call can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The whole file, or the system's error. Opened non-blocking so that a FIFO at the
// path reads as empty instead of hanging.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    std::string bytes;
    char buffer[16384];
    std::error_code error;
    for (;;) {
        // A read may return less than the buffer holds, so the loop goes on until 0 marks the end
        // of the file. A read interrupted by a signal is repeated.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // EAGAIN means that a writer holds the FIFO open but has sent nothing more; what was
            // read so far then counts as the whole file.
            error = errno == EAGAIN ? std::error_code() : last_error();  // an empty FIFO
            break;
        }
        if (count == 0) {
            break;
        }
        // Checked before appending, so bytes never grows past the limit: a file of exactly 1048576
        // bytes is read, one byte more is refused.
        if (bytes.size() + static_cast<std::size_t>(count) > max_file_bytes) {
            error = std::make_error_code(std::errc::file_too_large);
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (error) {
        return std::unexpected(error);
    }
    return bytes;
}

// The file's text; nothing when it does not exist; "{path}: {error}" otherwise.
Result<std::optional<std::string>> read_existing_text(const std::filesystem::path& path)
{
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        // Only "no such file" counts as missing; a denied permission, for example, is an error. An
        // existing empty file gives an empty string, not nothing, so load_config parses it instead
        // of writing the default text over it.
        if (bytes.error() == std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        return std::unexpected(Error(bytes.error().message()).context(path.string()));
    }
    if (!is_valid_utf8(*bytes)) {
        return std::unexpected(Error("stream did not contain valid UTF-8").context(path.string()));
    }
    return std::move(*bytes);
}

LoadedConfig defaults_with(std::string message) { return {Config{}, {std::move(message)}}; }

}  // namespace

Result<> write_config_text(const std::filesystem::path& path, std::string_view text)
{
    const auto failed = [&] { return std::unexpected(Error(last_error().message()).context(path.string())); };
    // Non-blocking so that a FIFO without a reader fails instead of hanging the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        return failed();
    }
    // A write may take only part of the text; the prefix already written is cut off and the loop
    // sends the rest.
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The error is built before close, which could overwrite errno.
            auto result = failed();
            ::close(fd);
            return result;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
        return failed();
    }
    return {};
}

Result<std::string> read_config_text(const std::filesystem::path& path)
{
    auto text = read_existing_text(path);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::move(*text).value_or(std::string(default_config_text));
}

LoadedConfig load_config(const std::filesystem::path& path)
{
    auto text = read_existing_text(path);
    if (!text) {
        return defaults_with(text.error().to_string());
    }
    if (!*text) {
        // A bare file name such as "config.toml" has no parent folder to create.
        if (path.has_parent_path()) {
            std::error_code error;
            std::filesystem::create_directories(path.parent_path(), error);
            if (error) {
                return defaults_with(Error(error.message()).context(path.string()).to_string());
            }
        }
        if (auto written = write_config_text(path, default_config_text); !written) {
            return defaults_with(written.error().to_string());
        }
        // Returns the defaults of Config without parsing the text just written, so
        // default_config_text and the initializers in config.h must agree; otherwise the first
        // start would use other settings than the next one.
        return {};
    }
    auto config = parse_config_text(**text);
    if (!config) {
        return defaults_with(std::move(config.error()));
    }
    LoadedConfig loaded{std::move(*config), {}};
    // Corrects loaded.config in place: a value out of range costs only that value and adds a
    // message, while a parse error above gives up the whole file for the defaults.
    loaded.messages = validate_config(loaded.config);
    return loaded;
}

Config read_config_quietly(const std::filesystem::path& path)
{
    auto text = read_config_text(path);
    // The empty error only marks the failure, since both a read error and a parse error end in the
    // defaults below.
    auto config = text ? parse_config_text(*text) : std::unexpected(std::string());
    if (!config) {
        return {};
    }
    // The messages are dropped, but the call is needed for its corrections, so that the settings
    // shown match those load_config would apply.
    validate_config(*config);
    return *config;
}

std::optional<std::string> check_config_file(const std::filesystem::path& path)
{
    auto text = read_existing_text(path);
    if (!text) {
        return text.error().to_string();
    }
    if (!*text) {
        return std::nullopt;
    }
    // Values out of range are not reported here, because validate_config is not called.
    if (auto config = parse_config_text(**text); !config) {
        return std::move(config.error());
    }
    return std::nullopt;
}

void upgrade_config_file(const std::filesystem::path& path)
{
    const auto text = read_existing_text(path);
    if (!text || !*text) {
        return;
    }
    auto upgraded = upgrade_config_text(**text);
    // Success without a text means there is nothing to add, so the file is not written and nothing
    // is logged.
    if (upgraded && !*upgraded) {
        return;
    }
    // A refused upgrade skips the write and joins a failed write in the warning below. Errors from
    // write_config_text already name the path; the upgrade's error gets it here.
    auto written = upgraded ? write_config_text(path, **upgraded)
                            : std::unexpected(std::move(upgraded.error()).context(path.string()));
    if (written) {
        log::info(log::config, "configuration: new entries added to {}", path.string());
    } else {
        log::warn(log::config, "configuration: new entries not added: {}", written.error().to_string());
    }
}

std::filesystem::path backup_config_path(const std::filesystem::path& path)
{
    // Works on a copy, as replace_extension changes its object. Only the last extension is
    // replaced, so a name without one, "settings", becomes "settings.toml.bak".
    return std::filesystem::path(path).replace_extension("toml.bak");
}

Result<> restore_default_config(const std::filesystem::path& path)
{
    std::error_code ignored;
    // The copy has to come before the write, which replaces the content. An earlier backup is
    // overwritten, so one backup exists at a time.
    std::filesystem::copy_file(path, backup_config_path(path), std::filesystem::copy_options::overwrite_existing,
                               ignored);
    return write_config_text(path, default_config_text);
}

Result<> apply_config_edits(const std::filesystem::path& path, std::span<const ConfigEdit> edits)
{
    // A missing file gives the default text here, so the edits are then made to a full set of
    // default entries.
    auto text = read_config_text(path);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    std::string edited = *text;
    for (const auto& edit : edits) {
        // Each edit works on the result of the one before, so of two edits to the same key the
        // later one wins.
        edited = set_config_value(edited, edit.section, edit.key, edit.value);
    }
    // An edit can break a readable file (a value with a line break, a section written
    // as an inline table); the user's file is then kept as it is.
    if (parse_config_text(*text)) {
        // The check applies only when the text parsed before the edits; a file that was already
        // broken still gets them.
        if (auto check = parse_config_text(edited); !check) {
            return fail("{}: the change would make the file unreadable: {}", path.string(), check.error());
        }
    }
    return write_config_text(path, edited);
}

}  // namespace vastrel
