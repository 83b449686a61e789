/*
 * Takes a file's stamp with stat, which follows symbolic links, and joins seconds and nanoseconds
 * into one number: 2 s and 5 ns give 2'000'000'005.
 */
#include "app/controller/config_file_watch.h"

#include <sys/stat.h>

namespace vastrel {

FileState read_file_state(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileStamp{
        .modified_ns = int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
        .inode = static_cast<uint64_t>(status.st_ino),
        .size_bytes = static_cast<uint64_t>(status.st_size),
    };
}

}  // namespace vastrel
