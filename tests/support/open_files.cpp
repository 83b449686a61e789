#include "support/open_files.h"

#include <string>

namespace vastrel::test {

bool has_open_file_in(pid_t pid, const std::filesystem::path& folder)
{
    // The slash keeps "/tmp/clip" from matching "/tmp/clips/a.mp4".
    const std::string prefix = folder.string() + "/";
    std::error_code error;
    // With the error codes, a process that has gone or a descriptor closed meanwhile counts as no
    // match instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        // A file without a name shows as "<folder>/#<inode> (deleted)".
        if (std::filesystem::read_symlink(entry.path(), unreadable).string().starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace vastrel::test
