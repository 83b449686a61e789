#pragma once

#include <memory>
#include <string>

#include "support/process.h"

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
    std::unique_ptr<Child> server_;
};

}  // namespace vastrel::test
