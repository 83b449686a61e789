/*
 * Suspends a process with SIGSTOP, continues it with SIGCONT and reads the sound server's pid from
 * its pid file.
 */
#include "support/stopped_server.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "support/process.h"

namespace vastrel::test {

StoppedServer::StoppedServer(pid_t pid) : pid_(pid)
{
    // kill with pid 0 would stop the test's own process group.
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
    }
}

void StoppedServer::resume()
{
    // Zeroed here so that the destructor sends nothing after an explicit resume.
    if (pid_ > 0) {
        ::kill(std::exchange(pid_, 0), SIGCONT);
    }
}

pid_t sound_server_pid()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto lines =
        runtime ? lines_of(read_file(std::filesystem::path(runtime) / "pulse" / "pid")) : std::vector<std::string>{};
    return lines.empty() ? 0 : std::stoi(lines.front());
}

}  // namespace vastrel::test
