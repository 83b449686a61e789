/*
 * Admits one process per runtime folder by holding an exclusive flock on a file there.
 * ensure_single_instance() opens and locks the file, then hands the descriptor to a
 * SingleInstanceLock; the lock lasts as long as that object, or the one it was moved to, keeps the
 * descriptor open.
 */
#include "app/desktop/flock_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "notify/log.h"

namespace vastrel {
namespace {

Error system_error(int code, const std::filesystem::path& path)
{
    return Error(std::error_code(code, std::system_category()).message()).context(path.string());
}

}  // namespace

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor and so drop the lock.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

Result<std::optional<SingleInstanceLock>> ensure_single_instance()
{
    const auto folder = runtime_dir();
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) {
        return std::unexpected(Error(created.message()).context(folder.string()));
    }
    const auto path = folder / "vastrel-single-instance.lock";
    // Close-on-exec: a program the tray starts (a file manager, an editor) must not
    // keep the lock after this process has gone.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(system_error(errno, path));
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; that is an
    // ordinary outcome, an empty optional and not an error.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close(), which may change errno.
        const int code = errno;
        close(fd);
        if (code == EWOULDBLOCK) {
            log::info(log::app, "vastrel is already running");
            return std::nullopt;
        }
        return std::unexpected(system_error(code, path));
    }
    return SingleInstanceLock(fd);
}

}  // namespace vastrel
