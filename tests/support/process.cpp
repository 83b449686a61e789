/*
 * Starts programs with their output sent to files in a fresh temporary directory, so it can be
 * read while they run and no full pipe can block them. The constructor spawns, waiting reaps the
 * process and collects its output, and the destructor kills what nobody waited for before it
 * removes the directory. The waited_ flag keeps signals away from a process id that the system may
 * have given to another process.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vastrel::test {
namespace {

// Names in `changes` are left out of the inherited part first, so none of them appears twice;
// those marked unset_variable aren't added back.
std::vector<std::string> child_environment(const EnvChanges& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        if (!changes.contains(name)) {
            result.push_back(line);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value != unset_variable) {
            result.push_back(name + "=" + value);
        }
    }
    return result;
}

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged until
// the spawn. The null at the end is what exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const EnvChanges& env)
{
    const auto dir = make_temp_dir("vastrel-child");
    out_path_ = dir / "out";
    err_path_ = dir / "err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> args = argv;
    std::vector<std::string> envs = child_environment(env);
    auto arg_pointers = pointers(args);
    auto env_pointers = pointers(envs);
    const int failed = posix_spawnp(&pid_, args.at(0).c_str(), &actions, nullptr, arg_pointers.data(),
                                    env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + args.at(0));
    }
}

Child::~Child()
{
    if (!waited_) {
        kill(SIGKILL);
        wait();
    }
    std::error_code ignored;
    std::filesystem::remove_all(out_path_.parent_path(), ignored);
}

std::string Child::output_so_far() const { return read_file(out_path_); }

std::string Child::errors_so_far() const { return read_file(err_path_); }

void Child::kill(int signal)
{
    if (!waited_) {
        ::kill(pid_, signal);
    }
}

bool Child::has_ended() const
{
    if (waited_) {
        return true;
    }
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped, so a later wait still gets its status. With WNOHANG
    // the call also succeeds while the child runs, but si_pid is then 0.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

Finished Child::wait()
{
    Finished result;
    int raw = 0;
    // A signal can interrupt the wait, so it is repeated.
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // Death by a signal is reported the way shells do it: SIGKILL (9) gives 137, SIGTERM (15)
    // gives 143.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

Finished Child::terminate()
{
    kill(SIGTERM);
    return wait();
}

Finished run(const std::vector<std::string>& argv, const EnvChanges& env)
{
    Child child(argv, env);
    return child.wait();
}

bool have_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool have_desktop()
{
    const char* display = std::getenv("DISPLAY");
    const char* pulse = std::getenv("PULSE_SERVER");
    return display != nullptr && *display != '\0' && pulse != nullptr && *pulse != '\0';
}

std::filesystem::path make_temp_dir(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// A file that can't be opened reads as empty text.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line, but empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

}  // namespace vastrel::test
