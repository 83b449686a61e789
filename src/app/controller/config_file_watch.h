#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vastrel {

// What the watch compares of the configuration file. The inode and the size are part of
// it because editors that save by writing a new file and renaming it over the old one
// can leave a timestamp that equals the old one on coarse file systems.
struct FileStamp {
    int64_t modified_ns = 0;
    uint64_t inode = 0;
    uint64_t size_bytes = 0;
    bool operator==(const FileStamp&) const = default;
};

// Present with its stamp, or missing (the metadata cannot be read, for any reason).
using FileState = std::optional<FileStamp>;

FileState read_file_state(const std::filesystem::path& path);

// Decides when a saved configuration file is to be applied: once a state that differs
// from the applied one has been seen on two consecutive ticks, so a file written in
// several steps is read only after it stood still for one tick.
class ConfigFileWatch {
public:
    // The file state taken by an apply; forgets any pending state.
    void applied(FileState state)
    {
        applied_ = state;
        pending_.reset();
    }

    // One tick's look at the file: true when it is to be applied now.
    bool should_apply(const FileState& current)
    {
        if (applied_ && *applied_ == current) {
            return false;
        }
        if (!pending_ || *pending_ != current) {
            pending_ = current;
            return false;
        }
        return true;
    }

private:
    // Nothing before the first apply; a missing file is a state of its own.
    std::optional<FileState> applied_;
    std::optional<FileState> pending_;
};

}  // namespace vastrel
