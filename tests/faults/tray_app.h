#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace vastrel::test {

// The tray application run for real in the test desktop, with a configuration file of
// its own whose clips go to its own folder.
class TrayApp {
public:
    // `settings` follows the [output] section that names the clip folder and a file-name
    // pattern starting with "kept-".
    explicit TrayApp(const std::string& settings = "");
    ~TrayApp();
    TrayApp(const TrayApp&) = delete;
    TrayApp& operator=(const TrayApp&) = delete;

    std::filesystem::path dir() const { return dir_; }
    std::filesystem::path config() const { return dir_ / "config.toml"; }
    std::filesystem::path clips() const { return dir_ / "clips"; }

    // Starts the program (argv may wrap the program, as without_access_override does)
    // and waits until it records; false when it did not get there.
    bool start(bool drop_access_override = false, const EnvChanges& env = {});
    Child& program() { return *program_; }
    std::string log() const { return program_->errors_so_far(); }
    // Waits until `text` occurs at least `count` times in the log.
    bool wait_for_log(const std::string& text, int count = 1) const;

    // Presses the save hotkey Alt+F10 and waits for the outcome: the saved clip, or an
    // empty path after a "save: " error (both logged by the program).
    std::filesystem::path save();

    // Ends the program as the desktop does at logout (SIGTERM).
    Finished quit();

private:
    std::filesystem::path dir_;
    std::unique_ptr<Child> program_;
};

// The "saved {} s to {}" clips of a log, in order.
std::vector<std::filesystem::path> saved_clips(const std::string& log);

// Writes a file in one piece.
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vastrel::test
