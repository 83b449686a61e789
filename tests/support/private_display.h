#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::test {

// An X server of its own, so that killing it leaves the test desktop alone. The server
// picks a free display number itself, so parallel test runs never collide.
class PrivateDisplay {
public:
    enum class Kind {
        fixed,      // Xvfb, 640x480
        resizable,  // Xvnc, 1280x720, resized with `xrandr -s` to any of its modes
    };
    explicit PrivateDisplay(Kind kind = Kind::fixed);
    ~PrivateDisplay() { kill(); }

    const std::string& name() const { return name_; }
    // How many connections the process has opened to the fixed server so far.
    int connections_from(pid_t pid) const;
    // Ends the server the way a crash or a logout does for its clients: every
    // connection breaks. SIGTERM lets it remove its lock and socket.
    void kill();

private:
    std::string name_;
    TempDir vnc_folder_{"vastrel-xvnc"};
    std::unique_ptr<Child> server_;
};

// Xvnc's arguments that keep its VNC side off the network: only a Unix socket in
// `folder` (TigerVNC 1.15 refuses to start with no VNC listener at all).
std::vector<std::string> xvnc_local_only(const std::filesystem::path& folder);

}  // namespace vastrel::test
