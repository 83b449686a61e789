#pragma once

#include <filesystem>

#include "core/error.h"

namespace vastrel {


// The name after `path` in the series name.mp4, name (2).mp4, name (3).mp4, …: a path
// that already ends in " (n)" goes on with n + 1.
std::filesystem::path next_clip_name(const std::filesystem::path& path);

// A clip being written: a file in the clip's folder that gets the clip's name only once
// it is complete, so that whatever ends the program midway (a kill, a lost compositor)
// leaves no clip cut short under that name. The file has no name at all while it is
// written; where the file system cannot make such a file, it has a hidden temporary name
// beside the clip, removed again when the save fails.
// The name is taken without replacing anything: when another program (or a second save
// in the same second) has taken it meanwhile, the clip gets the next free name, so a
// save never truncates, writes or deletes a file it did not create.
class ClipFile {
public:
    // Creates the file in the folder of `wanted` (made first where missing), with the
    // permissions a new file gets.
    static Result<ClipFile> create(const std::filesystem::path& wanted);

    ClipFile(ClipFile&& other) noexcept;
    ClipFile& operator=(ClipFile&&) = delete;
    // Closes the file; one that was never named goes with it.
    ~ClipFile();

    // A name for this very file that stays right whatever happens to the folder's names
    // meanwhile: the muxer opens the file (and reopens it for the index) by it.
    std::filesystem::path handle_path() const;

    // Gives the complete file the wanted name, or the first free one after it, and
    // returns that path.
    Result<std::filesystem::path> name();

private:
    ClipFile(std::filesystem::path wanted, std::filesystem::path temporary, int fd)
        : wanted_(std::move(wanted)), temporary_(std::move(temporary)), fd_(fd)
    {
    }

    // 0 once the file is named `candidate`, otherwise why not (an errno value).
    int link_as(const std::filesystem::path& candidate);
    void remove_temporary() const;

    std::filesystem::path wanted_;
    std::filesystem::path temporary_;  // the hidden name, if the file has one and is not named yet
    int fd_ = -1;
};

}  // namespace vastrel
