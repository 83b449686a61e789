/*
 * Starts child processes without waiting for them, and on top of that an X server that picks its
 * own display number. The server gets the write end of a pipe through -displayfd and writes the
 * chosen number there once it is up, so reading that line both yields the display name and waits
 * for startup. The returned pid is the caller's to signal and reap.
 */
#include "support/private_xvfb.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vastrel::bench {

pid_t spawn(const std::vector<std::string>& command, bool quiet)
{
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::optional<std::pair<pid_t, std::string>> start_xvfb(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
                                std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                "+extension", "Composite"},
                               true);
    // The child holds its own copy of the write end. Ours has to go before the read loop, or a
    // server that exits without writing would give no end of file and read would block for good.
    close(fds[1]);
    std::string number;
    char ch = 0;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') {
        number += ch;
    }
    close(fds[0]);
    if (server < 0 || number.empty()) {
        return std::nullopt;
    }
    return std::pair{server, ":" + number};
}

}  // namespace vastrel::bench
