#pragma once

#include <filesystem>
#include <string>

namespace vastrel::test {

// A fresh empty folder under the temporary folder, removed with its contents when the
// object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vastrel-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vastrel::test
