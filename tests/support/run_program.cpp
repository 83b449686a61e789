/*
 * Starts a program through posix_spawnp and gathers its result for tests. The parent environment
 * and the caller's changes are merged into one list, the child's two output streams are connected
 * to pipes, and a poll loop drains both until they close. Only then is the child waited for and
 * its wait status turned into a single number.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vastrel::test {
namespace {

// The map holds each name once, so an entry in extra replaces ours: HOME=/a with an extra HOME=/b
// yields the single line HOME=/b. Splitting at the first equals sign keeps later ones in the
// value.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            all[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : extra) {
        all[name] = value;
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : all) {
        lines.push_back(name + "=" + value);
    }
    return lines;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until the spawn call has returned. The closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open across exec, while the O_CLOEXEC originals close there.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = merged_environment(environment);
    auto argument_pointers = pointers(arguments);
    auto variable_pointers = pointers(variables);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, argument_pointers.data(),
                                     variable_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // Our write ends must go, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProgramResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* targets[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together, because a child blocked on one full pipe would never close
    // the other.
    while (spawned == 0 && open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    targets[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll ignores negative descriptors, so a finished pipe can keep its slot.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    if (spawned != 0) {
        // posix_spawnp returns the error number itself; status stays -1 and there is no child to
        // wait for.
        result.err = std::strerror(spawned);
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of 3 gives 3, death by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool desktop_available()
{
    return std::getenv("DISPLAY") != nullptr && std::getenv("VASTREL_PULSE_SCRIPT") != nullptr;
}

}  // namespace vastrel::test
