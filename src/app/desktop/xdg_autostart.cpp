/*
 * Turns start at login on or off by writing or deleting one desktop entry in the user's autostart
 * folder. set_run_entry() finds the entry's path from the environment, reads the running program's
 * path from /proc, builds the text around the escaped path and replaces the file in one step. Each
 * failure comes back as an error that names the path or the step concerned.
 */
#include "app/desktop/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/utf8.h"

namespace vastrel {
namespace {

Error system_error(std::error_code code, const std::filesystem::path& path)
{
    return Error(code.message()).context(path.string());
}

// Reads errno, so it has to be called directly after the failing call, before another one can
// change it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Writes the text to a new file beside `path` and renames it over `path`, so that a
// reader sees the old entry or the new one, never a part.
Result<> write_atomically(const std::filesystem::path& path, std::string_view text)
{
    // The temporary file lies in the same folder, hence normally on the same file system, which
    // rename() needs. mkstemp() replaces the six X in place.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return std::unexpected(system_error(last_error(), path));
    }
    std::error_code failure;
    // mkstemp makes the file private; an autostart entry is readable like any other.
    if (fchmod(fd, 0644) != 0) {
        failure = last_error();
    }
    // write() may take only part of the text, so the loop goes on from what was written; an
    // interrupted call (EINTR) is repeated. An earlier failure skips the loop.
    for (size_t written = 0; !failure && written < text.size();) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno != EINTR) {
            failure = last_error();
        } else if (count > 0) {
            written += static_cast<size_t>(count);
        }
    }
    // The content is flushed before the rename, so that a crash does not leave the final name on
    // an incomplete file.
    if (!failure && fsync(fd) != 0) {
        failure = last_error();
    }
    // The descriptor is closed even after a failure, but the first error is the one reported.
    if (close(fd) != 0 && !failure) {
        failure = last_error();
    }
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = last_error();
    }
    // The rename is the last step, so after any failure the old entry is still in place and only
    // the temporary file has to go.
    if (failure) {
        unlink(temporary.c_str());
        return std::unexpected(system_error(failure, path));
    }
    return {};
}

}  // namespace

std::string desktop_exec_value(const std::filesystem::path& program)
{
    std::string quoted = "\"";
    // First pass, the Exec quoting: /opt/a$b%c becomes "/opt/a\$b%%c" with the quotes included.
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';

    // Second pass, the key-file string: it also doubles the backslashes the first pass added, so
    // \$ becomes \\$ and one backslash in the path ends up as four.
    std::string value;
    for (const char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c; break;
        }
    }
    return value;
}

std::string autostart_entry_text(const std::filesystem::path& program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=vastrel\n"
           "Comment=Keep the last minutes of the screen and the sound, and save them as a clip on a hotkey\n"
           "Exec=" +
           desktop_exec_value(program) +
           "\n"
           "Icon=vastrel\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> autostart_entry_path()
{
    std::filesystem::path config_home;
    // An empty variable counts as unset, for HOME as well.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        config_home = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        config_home = std::filesystem::path(home) / ".config";
    } else {
        return fail("neither XDG_CONFIG_HOME nor HOME is set");
    }
    return config_home / "autostart" / "vastrel.desktop";
}

Result<> set_run_entry(bool enabled)
{
    auto path = autostart_entry_path();
    if (!path) {
        return std::unexpected(std::move(path.error()).context("the autostart folder"));
    }
    std::error_code error;
    if (!enabled) {
        // A missing file is no error for remove(), so switching off twice succeeds.
        std::filesystem::remove(*path, error);
        if (error) {
            return std::unexpected(system_error(error, *path));
        }
        return {};
    }
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(Error(error.message()).context("the path of the running program"));
    }
    // A desktop entry is UTF-8 text; a path that is not cannot be written into one.
    if (!is_valid_utf8(program.string())) {
        return fail("the path of the running program is not valid UTF-8: {}", lossy_utf8(program.string()));
    }
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) {
        return std::unexpected(system_error(error, path->parent_path()));
    }
    return write_atomically(*path, autostart_entry_text(program));
}

}  // namespace vastrel
