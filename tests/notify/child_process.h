#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vastrel::notify::testing {

// A program started directly (no shell) with its standard output in a file and its
// standard error beside it (".err"). A child
// still running at destruction is stopped with SIGTERM and reaped.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                 const std::vector<std::string>& extra_environment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool started() const { return pid_ > 0; }
    // The exit status, or -1 when it did not exit normally.
    int wait();
    int terminate();

private:
    pid_t pid_ = -1;
};

// Runs a program to its end and returns its standard output.
std::string run_for_output(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extra_environment = {});

// A fresh directory under the temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Calls until_true every few milliseconds until it returns true or a minute has passed
// (a guard against hanging, not a deadline the code has to meet).
bool wait_for(const std::function<bool()>& until_true);

}  // namespace vastrel::notify::testing
