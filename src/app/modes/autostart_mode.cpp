/*
 * Applies the autostart choice in two steps, the configuration file first and the autostart entry
 * last. Any failure returns at once, so the entry is left alone unless the file was written.
 */
#include "app/modes/autostart_mode.h"

#include <system_error>

#include "app/desktop/xdg_autostart.h"
#include "config/config_file.h"
#include "config/config_text.h"

namespace vastrel {

Result<> run_autostart_mode(bool enable, const std::filesystem::path& config_path)
{
    auto text = read_config_text(config_path);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    // A bare file name has no parent and needs no folder. A folder that already exists is not an
    // error.
    if (config_path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(config_path.parent_path(), error);
        if (error) {
            return std::unexpected(Error(error.message()).context(config_path.parent_path().string()));
        }
    }
    const std::string edited = set_config_value(*text, "general", "start_with_windows", enable ? "true" : "false");
    if (auto written = write_config_text(config_path, edited); !written) {
        return written;
    }
    return set_run_entry(enable);
}

}  // namespace vastrel
