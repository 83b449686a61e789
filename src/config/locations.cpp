/*
 * Works out the program's folders and files from environment variables, falling back step by step
 * where a variable is unset or empty. The helpers return an empty optional for "not known", while
 * the functions outside the unnamed namespace always give a path. Nothing is created and nothing
 * is cached, so each call reads the environment again. The runtime, state and cache folders end at
 * config_dir, which without any usable variable is the relative path `vastrel`.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/config.h"
#include "config/state_dir.h"

namespace vastrel {
namespace {

std::optional<std::filesystem::path> env_path(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// An XDG base folder; a relative one is invalid and counts as unset.
std::optional<std::filesystem::path> xdg_base_dir(const char* name)
{
    auto dir = env_path(name);
    if (dir && dir->is_absolute()) {
        return dir;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_config_home()
{
    if (auto dir = xdg_base_dir("XDG_CONFIG_HOME")) {
        return dir;
    }
    if (auto home = env_path("HOME")) {
        return *home / ".config";
    }
    return std::nullopt;
}

// XDG_VIDEOS_DIR from user-dirs.dirs: a line `XDG_VIDEOS_DIR="$HOME/Videos"`, where
// the value is either absolute or starts with $HOME.
std::optional<std::filesystem::path> xdg_videos_dir()
{
    if (auto dir = env_path("XDG_VIDEOS_DIR")) {
        return dir;
    }
    const auto config_home = xdg_config_home();
    if (!config_home) {
        return std::nullopt;
    }
    std::ifstream file(*config_home / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_VIDEOS_DIR=\"";
    while (std::getline(file, line)) {
        // The size test keeps the key's own opening quote from passing as the closing one in a
        // line that is just `XDG_VIDEOS_DIR="`. Commented or indented lines do not start with the
        // key and are skipped too.
        if (!line.starts_with(key) || line.size() <= key.size() || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) {
            const auto home = env_path("HOME");
            if (!home) {
                return std::nullopt;
            }
            // The 5 is the length of `$HOME`: with HOME=/home/me, `$HOME/Videos` becomes
            // `/home/me/Videos`.
            value = home->string() + value.substr(5);
        }
        if (!value.starts_with('/')) {
            return std::nullopt;
        }
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path config_dir()
{
    if (auto base = xdg_config_home()) {
        return *base / "vastrel";
    }
    return "vastrel";
}

std::filesystem::path default_config_path() { return config_dir() / "config.toml"; }

std::filesystem::path log_file_path() { return config_dir() / "vastrel.log"; }

// Unlike the state and cache folders, this gets no `vastrel` subfolder when the variable is set.
std::filesystem::path runtime_dir() { return xdg_base_dir("XDG_RUNTIME_DIR").value_or(config_dir()); }

std::filesystem::path state_dir()
{
    if (auto base = xdg_base_dir("XDG_STATE_HOME")) {
        return *base / "vastrel";
    }
    if (auto home = env_path("HOME")) {
        return *home / ".local" / "state" / "vastrel";
    }
    return config_dir();
}

std::filesystem::path cache_dir()
{
    if (auto base = xdg_base_dir("XDG_CACHE_HOME")) {
        return *base / "vastrel";
    }
    if (auto home = env_path("HOME")) {
        return *home / ".cache" / "vastrel";
    }
    return config_dir();
}

std::filesystem::path output_dir(const Config& config)
{
    const std::string_view dir = config.output.dir;
    if (dir == "~" || dir.starts_with("~/")) {
        if (auto home = env_path("HOME")) {
            // The slashes after `~` must go, because joining a path with an absolute one drops the
            // left side: `~//Clips` gives `Clips` below the home folder, not `/Clips`. For `~` or
            // `~/` nothing is left and the home folder itself is the result.
            const auto below_home = dir.find_first_not_of('/', 1);
            return below_home == std::string_view::npos ? *home : *home / dir.substr(below_home);
        }
    }
    if (!dir.empty()) {
        return dir;
    }
    if (auto videos = xdg_videos_dir()) {
        return *videos / "vastrel";
    }
    const auto home = env_path("HOME").value_or(std::filesystem::path());
    return home / "Videos" / "vastrel";
}

}  // namespace vastrel
