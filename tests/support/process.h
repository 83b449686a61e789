#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vastrel::test {

struct Finished {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Environment changes for a child: a value sets the variable, an empty optional-like
// marker (the text "\x01unset") removes it.
using EnvChanges = std::map<std::string, std::string>;
inline const std::string unset_variable = "\x01unset";

// A program started without a shell; its output goes to files read when it ends.
class Child {
public:
    Child(const std::vector<std::string>& argv, const EnvChanges& env = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // What the program has written to standard output so far.
    std::string output_so_far() const;
    // What the program has written to standard error so far.
    std::string errors_so_far() const;
    void kill(int signal);
    // Whether the program has ended (it is not reaped: wait() still gives its status).
    bool has_ended() const;
    Finished wait();
    // SIGTERM, so that the program can clean up (a server removes its socket), then wait.
    Finished terminate();

private:
    pid_t pid_ = -1;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    bool waited_ = false;
};

// Runs a program to its end.
Finished run(const std::vector<std::string>& argv, const EnvChanges& env = {});

// Whether a program of that name is on PATH, for tests that skip without it.
bool have_program(const std::string& name);

// Whether the test desktop's display and sound server are there.
bool have_desktop();

// A fresh empty folder under the temporary folder, removed by the caller's fixture.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace vastrel::test
