#pragma once

#include <sys/types.h>

namespace vastrel::test {

// A server stopped (SIGSTOP) the way one stuck on a device is: its sockets stay open and
// nothing answers. It runs again when the object goes, whatever the test did.
class StoppedServer {
public:
    explicit StoppedServer(pid_t pid);
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    void resume();

private:
    pid_t pid_;
};

// The test desktop's PulseAudio server; 0 when it has none.
pid_t sound_server_pid();

}  // namespace vastrel::test
