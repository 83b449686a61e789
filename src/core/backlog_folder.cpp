/*
 * Creates, locks, fills and removes the private folder a disk backlog writes to. The create call
 * secures the cache folder and sets up a new folder with its lock held, while adopt takes over an
 * existing one only if its lock is free. Either way the resulting object owns two descriptors, one
 * for the folder and one for the lock, and opens and unlinks files relative to the first, so they
 * reach the same directory even if its path changes. Files go through remove_file or the
 * destructor, unless keep_files was called. Two atomic flags carry the kept and ended states; the
 * mutex guards the first failure.
 */
#include "core/backlog_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace vastrel {

Error system_error(int code) { return Error(std::error_code(code, std::system_category()).message()); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

namespace {

// Fails if the last component of the path is a symbolic link; links in earlier components are
// still followed. The caller owns the plain descriptor returned and must close it.
Result<int> open_folder(int at, const char* path)
{
    const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(system_error(errno));
    }
    return fd;
}

// The cache folder, made 0700 where missing; one that exists must be ours and is made
// private, as it holds what was recorded.
Result<int> open_cache_folder(const std::filesystem::path& folder)
{
    std::error_code made;
    // Makes only the parents, with ordinary permissions; the folder itself comes from mkdir below
    // so that it is private from the start. Parents that already exist are no error.
    std::filesystem::create_directories(folder.parent_path(), made);
    if (made) {
        return std::unexpected(Error(made.message()));
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error(errno));
    }
    auto fd = open_folder(AT_FDCWD, folder.c_str());
    if (!fd) {
        return fd;
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the answer concerns the very folder used from
    // here on.
    if (fstat(*fd, &status) != 0 || status.st_uid != geteuid()) {
        close(*fd);
        return fail("the folder belongs to another user");
    }
    // A mode of 0755 leaves 0055 under the mask and is tightened to 0700; one of 0700 leaves 0 and
    // is not touched.
    if ((status.st_mode & 0077) != 0 && fchmod(*fd, 0700) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        close(*fd);
        return std::unexpected(system_error(code));
    }
    return fd;
}

// Made under a name that recovery passes over and renamed once the lock is held, so that
// a start looking for abandoned backlogs never takes one that is being set up.
Result<std::string> make_locked_folder(int cache_fd, int& lock_fd)
{
    // The pid separates processes and the counter separates backlogs within one. If a hidden
    // folder of that name is still there, mkdirat reports EEXIST and the loop goes on with the
    // next number.
    static std::atomic<uint64_t> counter{0};
    for (;;) {
        const std::string name = fmt::format("{}{}-{}", backlog_folder_prefix, getpid(), counter++);
        const std::string partial = "." + name;
        if (mkdirat(cache_fd, partial.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(system_error(errno));
        }
        const std::string lock_path = partial + "/" + std::string(lock_file_name);
        lock_fd = openat(cache_fd, lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Each step runs only if the one before it worked. The lock belongs to the open file, not
        // to its name, so it survives the rename.
        if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0 ||
            renameat(cache_fd, partial.c_str(), cache_fd, name.c_str()) != 0) {
            const int code = errno;
            if (lock_fd >= 0) {
                close(lock_fd);
                // The lock file must go before the folder, as only an empty directory can be
                // removed. The caller must not use lock_fd after a failure, since it is closed
                // here.
                unlinkat(cache_fd, lock_path.c_str(), 0);
            }
            unlinkat(cache_fd, partial.c_str(), AT_REMOVEDIR);
            return std::unexpected(system_error(code));
        }
        return name;
    }
}

}  // namespace

Result<std::shared_ptr<BacklogFolder>> BacklogFolder::create(const std::filesystem::path& cache_folder)
{
    auto cache_fd = open_cache_folder(cache_folder);
    if (!cache_fd) {
        return std::unexpected(std::move(cache_fd).error().context(cache_folder.string()));
    }
    int lock_fd = -1;
    auto name = make_locked_folder(*cache_fd, lock_fd);
    if (!name) {
        close(*cache_fd);
        return std::unexpected(std::move(name).error().context(cache_folder.string()));
    }
    auto dir_fd = open_folder(*cache_fd, name->c_str());
    close(*cache_fd);
    const std::filesystem::path path = cache_folder / *name;
    if (!dir_fd) {
        close(lock_fd);
        return std::unexpected(std::move(dir_fd).error().context(path.string()));
    }
    // The constructor is private, which rules out make_shared. The new object takes over both
    // descriptors.
    return std::shared_ptr<BacklogFolder>(new BacklogFolder(path, *dir_fd, lock_fd));
}

std::optional<std::shared_ptr<BacklogFolder>> BacklogFolder::adopt(const std::filesystem::path& path)
{
    auto dir_fd = open_folder(AT_FDCWD, path.c_str());
    if (!dir_fd) {
        return std::nullopt;
    }
    struct stat status {};
    // Opened without O_CREAT, so a folder that has no lock file is refused, not given one.
    const int lock_fd = openat(*dir_fd, std::string(lock_file_name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fstat(*dir_fd, &status) != 0 || status.st_uid != geteuid() || lock_fd < 0 ||
        flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (lock_fd >= 0) {
            close(lock_fd);
        }
        close(*dir_fd);
        return std::nullopt;
    }
    return std::shared_ptr<BacklogFolder>(new BacklogFolder(path, *dir_fd, lock_fd));
}

BacklogFolder::~BacklogFolder()
{
    if (!keep_.load()) {
        unlinkat(dir_fd_, std::string(streams_file_name).c_str(), 0);
        unlinkat(dir_fd_, std::string(lock_file_name).c_str(), 0);
        // A folder that still holds something (a file a failed removal left) stays.
        rmdir(path_.c_str());
    }
    close(dir_fd_);
    // Closed last, so the lock is held while the files are removed. When the files are kept, this
    // is what frees the folder for a later adopt.
    close(lock_fd_);
}

Result<FileDescriptor> BacklogFolder::create_file(std::string_view name) const
{
    // A string_view need not end in a null character, so the name is copied into a string that
    // lives until the call returns. O_EXCL turns an existing name into an error instead of reusing
    // the file.
    const int fd = openat(dir_fd_, std::string(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(system_error(errno).context((path_ / name).string()));
    }
    return FileDescriptor(fd);
}

Result<FileDescriptor> BacklogFolder::open_file(std::string_view name) const
{
    const int fd = openat(dir_fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(system_error(errno).context((path_ / name).string()));
    }
    return FileDescriptor(fd);
}

void BacklogFolder::remove_file(std::string_view name) const
{
    if (!keep_.load()) {
        unlinkat(dir_fd_, std::string(name).c_str(), 0);
    }
}

// Returns names in directory order, unsorted, with the lock and streams files among them. A
// failure gives an empty list, just like an empty folder.
std::vector<std::string> BacklogFolder::file_names() const
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the folder's own one is duplicated.
    const int fd = dup(dir_fd_);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return names;
    }
    // The duplicate shares its read position with dir_fd_; without this, a second call would start
    // where the last one stopped.
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

Result<> BacklogFolder::write_file(std::string_view name, std::span<const std::byte> bytes) const
{
    auto fd = create_file(name);
    if (!fd) {
        return std::unexpected(std::move(fd).error());
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd->get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as EIO, and treating it as a
            // failure keeps the loop from spinning. The code is read before remove_file, which may
            // change errno.
            const int code = n < 0 ? errno : EIO;
            remove_file(name);
            return std::unexpected(system_error(code).context((path_ / name).string()));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

void BacklogFolder::end(Error failure)
{
    std::lock_guard lock(mutex_);
    if (!failure_) {
        failure_ = std::move(failure);
    }
    // Set after the failure is stored, so whoever sees ended() return true also finds an error in
    // failure().
    ended_.store(true, std::memory_order_release);
}

std::optional<Error> BacklogFolder::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

// The padding keeps text order equal to number order within a stream up to sequence 99999999; a
// longer number would sort too early.
std::string block_file_name(std::size_t stream, uint64_t sequence) { return fmt::format("s{}-{:08}", stream, sequence); }

}  // namespace vastrel
