#include "support/temp_dir.h"

#include "support/process.h"

namespace vastrel::test {

TempDir::TempDir(const std::string& prefix) : path_(make_temp_dir(prefix)) {}

TempDir::~TempDir()
{
    // A test may have taken its own rights away to provoke errors; give them back so
    // that the folder can still be removed.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vastrel::test
