/*
 * Creates a clip's output file under a free name and holds its descriptor until the object is
 * destroyed. The create function checks the path, then tries exclusive creation along the numbered
 * series until a name is free. The descriptor, not the name, then identifies the file: handle_path
 * is built from it, and remove compares against it before deleting.
 */
#include "core/clip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/utf8.h"
#include "ff/check.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vastrel {

Result<> check_clip_file_name(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    if (!is_valid_utf8(native)) {
        return fail("path is not valid Unicode");
    }
    if (const auto nul = native.find('\0'); nul != std::string::npos) {
        return fail("nul byte found in provided data at position: {}", nul);
    }
    return {};
}

std::filesystem::path next_clip_name(const std::filesystem::path& path)
{
    const std::string stem = path.stem().string();
    std::string_view base = stem;
    // A name without a counter stands for the first of the series, so its successor is number 2.
    unsigned counter = 2;
    // " (n)" with n from 2 on, written without leading zeros, as the series writes it.
    if (const auto open = stem.rfind(" ("); open != std::string::npos && stem.ends_with(')')) {
        // The 3 covers " (" and ")": for "a (12)", open is 1 and the size 6, which leaves the two
        // characters "12".
        const std::string_view digits = std::string_view(stem).substr(open + 2, stem.size() - open - 3);
        unsigned n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // Anything else in the brackets belongs to the name: "a (1)" and "a (02)" become "a (1)
        // (2)" and "a (02) (2)".
        if (error == std::errc() && end == digits.data() + digits.size() && n >= 2 && !digits.starts_with('0')) {
            base = std::string_view(stem).substr(0, open);
            counter = n + 1;
        }
    }
    return path.parent_path() / fmt::format("{} ({}){}", base, counter, path.extension().string());
}

Result<ClipFile> ClipFile::create(const std::filesystem::path& wanted)
{
    if (auto checked = check_clip_file_name(wanted); !checked) {
        return std::unexpected(std::move(checked).error());
    }
    std::filesystem::path candidate = wanted;
    while (true) {
        // O_EXCL makes the test for a taken name and the creation one step.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return ClipFile(std::move(candidate), fd);
        }
        // Only a taken name is worth another try; a missing folder would fail for each name in
        // turn and never end the loop.
        if (errno != EEXIST) {
            // Worded as the muxer words its own failure to create the file.
            return std::unexpected(ff::check_av(AVERROR(errno), "avio_open").error());
        }
        candidate = next_clip_name(candidate);
    }
}

// The -1 left behind keeps the moved-from object's destructor from closing the descriptor.
ClipFile::ClipFile(ClipFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ClipFile::~ClipFile()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::filesystem::path ClipFile::handle_path() const { return fmt::format("/proc/self/fd/{}", fd_); }

void ClipFile::remove() const
{
    struct stat ours {};
    struct stat named {};
    // Device and inode together identify a file, and lstat looks at a symbolic link itself instead
    // of its target.
    if (fstat(fd_, &ours) == 0 && lstat(path_.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
        ours.st_ino == named.st_ino) {
        unlink(path_.c_str());
    }
}

}  // namespace vastrel
