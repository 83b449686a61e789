/*
 * Starts programs with posix_spawnp, sends their output to files and collects their exit status
 * with waitpid, alongside helpers for temporary directories, reading files and polling. The state
 * that ties the process methods together is pid_: it is positive from a successful spawn until
 * wait() has reaped the child, and -1 otherwise. run_for_output shows the usual order: make a
 * directory, start the child with its output in there, wait for it, then read the file before the
 * directory is removed.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vastrel::notify::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                           const std::vector<std::string>& extra_environment)
{
    // The pointers borrow from the caller's strings, which outlive the spawn call; the list must
    // end with a null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Later entries win, so the extra variables override inherited ones.
    std::vector<std::string> names;
    for (const auto& entry : extra_environment) {
        // The '=' is kept in the name, so an extra "PATH=/x" replaces "PATH=..." but leaves
        // "PATHS=..." alone.
        names.push_back(entry.substr(0, entry.find('=') + 1));
    }
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& name : names) {
            replaced = replaced || text.starts_with(name);
        }
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    for (const auto& entry : extra_environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string errors = output.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawnp returns an error number instead of setting errno. Resetting pid_ on failure
    // keeps started() false and leaves the destructor nothing to stop.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        terminate();
    }
}

int ChildProcess::wait()
{
    int status = 0;
    // The check on pid_ matters because waitpid(-1) would reap an arbitrary child of this process.
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    // Once reaped, the number may be reused by the system, so it is forgotten before terminate()
    // could signal it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::terminate()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
    }
    // Blocks until the child has ended; one that dies from the signal gives -1, one that catches
    // it and exits gives its own status.
    return wait();
}

std::string run_for_output(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extra_environment)
{
    TempDir dir;
    const auto output = dir.path() / "stdout";
    ChildProcess child(arguments, output, extra_environment);
    child.wait();
    return read_file(output);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vastrel-notify.XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable string. On failure path_
    // stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data())) {
        path_ = pattern;
    }
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_for(const std::function<bool()>& until_true)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The condition is tested before the clock, so one that already holds returns at once without
    // sleeping.
    while (!until_true()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vastrel::notify::testing
