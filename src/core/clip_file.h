#pragma once

#include <filesystem>

#include "core/error.h"

namespace vastrel {

// Fails with the muxer's own texts for a path it cannot name: one that is not valid
// UTF-8 or that holds a NUL byte.
Result<> check_clip_file_name(const std::filesystem::path& path);

// The name after `path` in the series name.mp4, name (2).mp4, name (3).mp4, …: a path
// that already ends in " (n)" goes on with n + 1.
std::filesystem::path next_clip_name(const std::filesystem::path& path);

// A clip file that this save created itself, held open for as long as the save runs.
// Another program (or a second save in the same second) may create the clip's name
// between choosing it and writing it; the exclusive creation then moves on to the next
// free name, so a save never truncates, writes or deletes a file it did not create.
class ClipFile {
public:
    // Creates an empty file at `wanted`, or at the first free name after it.
    static Result<ClipFile> create(const std::filesystem::path& wanted);

    ClipFile(ClipFile&& other) noexcept;
    ClipFile& operator=(ClipFile&&) = delete;
    ~ClipFile();

    const std::filesystem::path& path() const { return path_; }

    // A name for this very file that stays right even when its path is renamed or
    // replaced meanwhile: the muxer opens the file (and reopens it for the index) by it.
    std::filesystem::path handle_path() const;

    // Deletes the file, as long as its path still names it.
    void remove() const;

private:
    ClipFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace vastrel
