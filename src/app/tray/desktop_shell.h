#pragma once

#include <filesystem>

namespace vastrel {

// What the tray menu asks of the desktop. Failures are not reported. UI thread only.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Opens a folder in the desktop's file manager.
    virtual void open_folder(const std::filesystem::path& folder) = 0;

    // Opens the configuration file with the program the desktop has for it, else with
    // a plain-text editor.
    virtual void open_config_file(const std::filesystem::path& file) = 0;

    // Asks whether to replace the configuration by the defaults; true only for Yes.
    virtual bool confirm_restore_defaults() = 0;
};

}  // namespace vastrel
