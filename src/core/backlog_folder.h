#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vastrel {

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The private folder of one disk backlog: "backlog-<pid>-<n>" under the cache folder
// (made 0700 where missing), itself 0700, holding "lock" (held with flock while the
// backlog lives, which tells a live backlog from one left by a program that was killed),
// "streams" and the block files, each 0600. Every file is made with O_EXCL and
// O_NOFOLLOW relative to the opened folder, so no name planted in it is followed.
//
// Threads: the streams' writers share it; files are made and removed from any thread.
// The first write failure of any stream ends the disk backlog for all of them.
class BacklogFolder {
public:
    // The folder appears under its final name with its lock already held.
    static Result<std::shared_ptr<BacklogFolder>> create(const std::filesystem::path& cache_folder);

    // The folder of a backlog whose program has ended (nobody holds its lock), now locked
    // by this process; none when it is alive or not a backlog folder of this user.
    static std::optional<std::shared_ptr<BacklogFolder>> adopt(const std::filesystem::path& path);

    BacklogFolder(const BacklogFolder&) = delete;
    BacklogFolder& operator=(const BacklogFolder&) = delete;
    // Removes the folder with the lock and streams files; the blocks are gone by then.
    ~BacklogFolder();

    const std::filesystem::path& path() const { return path_; }

    // A new file, 0600, open for reading and writing.
    Result<FileDescriptor> create_file(std::string_view name) const;
    Result<FileDescriptor> open_file(std::string_view name) const;
    // Does nothing once the files are kept.
    void remove_file(std::string_view name) const;
    // The names in the folder other than its own hidden ones.
    std::vector<std::string> file_names() const;

    // From now on nothing is removed, the folder included: what it holds is needed still.
    void keep_files() { keep_.store(true); }

    // Writes `bytes` as the file `name` in one go.
    Result<> write_file(std::string_view name, std::span<const std::byte> bytes) const;

    // Ends the disk backlog: the first failure is kept for the user; later ones are not.
    void end(Error failure);
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    std::optional<Error> failure() const;

private:
    BacklogFolder(std::filesystem::path path, int dir_fd, int lock_fd)
        : path_(std::move(path)), dir_fd_(dir_fd), lock_fd_(lock_fd)
    {
    }

    const std::filesystem::path path_;
    const int dir_fd_;
    const int lock_fd_;
    std::atomic<bool> keep_{false};
    std::atomic<bool> ended_{false};
    mutable std::mutex mutex_;
    std::optional<Error> failure_;
};

// The name of the file that holds block `sequence` of stream `stream` (0 video, then the
// audio tracks): "s0-00000012". Names sort in the order the blocks were written.
std::string block_file_name(std::size_t stream, uint64_t sequence);

inline constexpr std::string_view streams_file_name = "streams";
inline constexpr std::string_view lock_file_name = "lock";
inline constexpr std::string_view backlog_folder_prefix = "backlog-";

// An error for the errno value `code`, in the system's words.
Error system_error(int code);

}  // namespace vastrel
