#include "clip/clip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ff/check.h"
#include "ff/mux.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vastrel {

std::filesystem::path next_clip_name(const std::filesystem::path& path)
{
    const std::string stem = path.stem().string();
    std::string_view base = stem;
    unsigned counter = 2;
    // " (n)" with n from 2 on, written without leading zeros, as the series writes it.
    if (const auto open = stem.rfind(" ("); open != std::string::npos && stem.ends_with(')')) {
        const std::string_view digits = std::string_view(stem).substr(open + 2, stem.size() - open - 3);
        unsigned n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (error == std::errc() && end == digits.data() + digits.size() && n >= 2 && !digits.starts_with('0')) {
            base = std::string_view(stem).substr(0, open);
            counter = n + 1;
        }
    }
    return path.parent_path() / fmt::format("{} ({}){}", base, counter, path.extension().string());
}

namespace {

// Worded as the muxer words its own failure to create the file.
Error creation_error(int error) { return ff::check_av(AVERROR(error), "avio_open").error(); }

}  // namespace

Result<ClipFile> ClipFile::create(const std::filesystem::path& wanted)
{
    if (auto checked = ff::check_clip_file_name(wanted); !checked) {
        return std::unexpected(std::move(checked).error());
    }
    const std::filesystem::path folder = wanted.has_parent_path() ? wanted.parent_path() : ".";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        return fail("{}", made.message());
    }
    if (const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); fd >= 0) {
        return ClipFile(wanted, {}, fd);
    }
    // Some file systems (many FUSE ones, NFS) make no unnamed files; a kernel without
    // them at all takes the flag for a directory open.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        return std::unexpected(creation_error(errno));
    }
    for (unsigned attempt = 1;; ++attempt) {
        std::filesystem::path temporary = folder / fmt::format(".{}.{}.part", wanted.filename().string(), attempt);
        if (const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); fd >= 0) {
            return ClipFile(wanted, std::move(temporary), fd);
        }
        if (errno != EEXIST) {
            return std::unexpected(creation_error(errno));
        }
    }
}

ClipFile::ClipFile(ClipFile&& other) noexcept
    : wanted_(std::move(other.wanted_)), temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1))
{
}

ClipFile::~ClipFile()
{
    if (fd_ < 0) {
        return;
    }
    if (!temporary_.empty()) {
        remove_temporary();
    }
    close(fd_);
}

std::filesystem::path ClipFile::handle_path() const { return fmt::format("/proc/self/fd/{}", fd_); }

Result<std::filesystem::path> ClipFile::name()
{
    std::filesystem::path candidate = wanted_;
    while (true) {
        const int error = link_as(candidate);
        if (error == 0) {
            return candidate;
        }
        if (error != EEXIST) {
            return fail("the clip cannot be named {}: {}", candidate.string(), std::strerror(error));
        }
        candidate = next_clip_name(candidate);
    }
}

int ClipFile::link_as(const std::filesystem::path& candidate)
{
    // A link through the file's handle names even a file without a name, and like every
    // link it refuses a name that exists (also a dangling symbolic link) instead of
    // replacing it.
    const auto link_handle = [&] {
        return linkat(AT_FDCWD, handle_path().c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                                            : errno;
    };
    if (temporary_.empty()) {
        return link_handle();
    }
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        temporary_.clear();
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    // A file system without exclusive renames: a second link, then the hidden name goes.
    if (const int error = link_handle(); error != 0) {
        return error;
    }
    remove_temporary();
    temporary_.clear();
    return 0;
}

void ClipFile::remove_temporary() const
{
    // Only as long as the hidden name still names this file.
    struct stat ours {};
    struct stat named {};
    if (fstat(fd_, &ours) == 0 && lstat(temporary_.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
        ours.st_ino == named.st_ino) {
        unlink(temporary_.c_str());
    }
}

}  // namespace vastrel
