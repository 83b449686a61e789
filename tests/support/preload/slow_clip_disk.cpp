// Loaded with LD_PRELOAD: a disk that takes its time over clips. Every write to an MP4
// file, or to a file without a name (as a clip has until it is complete), waits first, so
// that a test can act while a clip is being written however fast the machine is.

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

constexpr auto delay_per_write = std::chrono::milliseconds(20);

bool writes_a_clip(int fd)
{
    std::array<char, 32> link{};
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    std::array<char, 4096> target{};
    const ssize_t length = readlink(link.data(), target.data(), target.size());
    const std::string_view path(target.data(), length > 0 ? static_cast<size_t>(length) : 0);
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return path.ends_with(".mp4") || (name.starts_with('#') && name.ends_with(" (deleted)"));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (writes_a_clip(fd)) {
        std::this_thread::sleep_for(delay_per_write);
    }
    return real_write(fd, data, size);
}
