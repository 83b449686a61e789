// Feeds arbitrary bytes to the configuration file code as a file and as text, and checks
// the promises the rest of the program relies on: reading never fails as a whole, a
// loaded record is always valid, an edit is stable, and the upgrade never breaks or
// changes what a file says.
#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config_file.h"
#include "config/config_reader.h"
#include "notify/log.h"

namespace {

std::filesystem::path config_path;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Equal settings, where a NaN gain equals the same NaN.
bool same_settings(vastrel::Config a, vastrel::Config b)
{
    if (std::bit_cast<uint32_t>(a.audio.mic_gain_db) != std::bit_cast<uint32_t>(b.audio.mic_gain_db)) {
        return false;
    }
    a.audio.mic_gain_db = b.audio.mic_gain_db = 0.0f;
    return a == b;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void check_reading(std::string_view text)
{
    write_file(config_path, text);
    const auto checked = vastrel::check_config_file(config_path);
    const auto loaded = vastrel::load_config(config_path);
    if (checked) {
        require(loaded.config == vastrel::Config{});
        require(loaded.messages == std::vector<std::string>{*checked});
    }
    vastrel::Config again = loaded.config;
    require(vastrel::validate_config(again).empty());
    require(again == loaded.config);
}

void check_edit(std::string_view text, uint8_t choice)
{
    static constexpr std::string_view sections[] = {"audio", "video", "notify", "general", "extra"};
    static constexpr std::string_view keys[] = {"mic", "fps", "sound", "start_with_windows", "dir"};
    const auto section = sections[choice % 5];
    const auto key = keys[(choice / 5) % 5];
    // A value with a line break spans lines and is not expected to be stable.
    std::string quoted = vastrel::toml_quote(text.substr(0, 16));
    std::erase_if(quoted, [](char c) { return c == '\n' || c == '\r'; });
    const std::string value = choice & 0x80 ? quoted : "false";
    const std::string once = vastrel::set_config_value(text, section, key, value);
    require(once.ends_with('\n'));
    // Each rewrite drops one carriage return before a line feed, so only a text
    // without them is stable from the first rewrite on.
    if (text.find('\r') == std::string_view::npos) {
        require(vastrel::set_config_value(once, section, key, value) == once);
    }
    (void)vastrel::parse_config_text(once);
}

void check_upgrade(std::string_view text)
{
    write_file(config_path, text);
    vastrel::upgrade_config_file(config_path);
    const std::string upgraded = read_file(config_path);
    const auto before = vastrel::parse_config_text(text);
    if (!before) {
        require(upgraded == text);
        return;
    }
    const auto after = vastrel::parse_config_text(upgraded);
    require(after.has_value() && same_settings(*after, *before));
    vastrel::upgrade_config_file(config_path);
    require(read_file(config_path) == upgraded);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A file in memory, reached by path, so a run leaves nothing behind however it ends.
    const int fd = memfd_create("vastrel-fuzz-config", MFD_CLOEXEC);
    require(fd >= 0);
    config_path = "/proc/self/fd/" + std::to_string(fd);
    vastrel::log::set_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_reading(text);
    check_edit(text, size > 0 ? data[0] : 0);
    check_upgrade(text);
    return 0;
}
