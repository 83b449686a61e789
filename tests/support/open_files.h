#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vastrel::test {

// Whether process `pid` holds a file in `folder` open, also one that has no name yet:
// for a private clip folder, whether a clip is being written right now.
bool has_open_file_in(pid_t pid, const std::filesystem::path& folder);

}  // namespace vastrel::test
