#pragma once

#include "app/tray/desktop_shell.h"

namespace vastrel {

// The desktop's opener (xdg-open) and a Qt question box. Needs the QApplication of
// the UI thread.
class QtDesktopShell final : public DesktopShell {
public:
    void open_folder(const std::filesystem::path& folder) override;
    // Runs xdg-open on the file without waiting; when it reports that nothing opens the
    // file (or it is not installed), the first plain-text editor found on PATH is started.
    void open_config_file(const std::filesystem::path& file) override;
    // Yes/No with No as the default, a warning icon, above other windows; the UI thread
    // waits in it.
    bool confirm_restore_defaults() override;
};

}  // namespace vastrel
