#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

// Tools that bring faults upon the real program and check what survives them.
namespace vastrel::test {

// A small tmpfs mounted over a folder and filled to the last byte, for as long as the
// object lives: a full disk. Mounting needs the right to; without it mounted() is false.
class FullDisk {
public:
    explicit FullDisk(std::filesystem::path folder);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string error_;
};

// The command run without the capabilities that let root ignore file permissions, so
// that a folder without write permission or a file without read permission stops it as
// it would stop a user. Unchanged when not run by root.
std::vector<std::string> without_access_override(std::vector<std::string> argv);

// Waits (generously) until the program's log holds `text`.
bool wait_for_log(const Child& program, const std::string& text);

// How often `text` occurs in `log`.
int count_of(const std::string& log, const std::string& text);

// Every .mp4 file in a folder and its subfolders.
std::vector<std::filesystem::path> mp4_files_under(const std::filesystem::path& folder);

// Checks a saved clip as a player sees it: decodes without a warning, holds a video and
// an audio stream, and the audio is not silent.
void expect_valid_clip_with_sound(const std::filesystem::path& clip);

}  // namespace vastrel::test
