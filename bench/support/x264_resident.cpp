// Preloaded into a benchmark (LD_PRELOAD) to tell libx264's share of the resident
// memory: x264 takes all of its memory through memalign, and much of what it takes is
// never touched, so its allocations' sizes say little. Every 5 s prints to stderr the
// pages of its live allocations that are present and the process's own (not the shared
// zero page), counting those wholly inside an allocation apart from the pages it
// shares with its neighbours.
//
// Plain C calls only: it runs inside malloc's callers before and after C++'s runtime.
// Its own table makes the process's RssAnon read up to ~2 MB high.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using MemalignFunction = void* (*)(size_t, size_t);
using FreeFunction = void (*)(void*);

// Open addressing with linear probing; x264 holds a few hundred allocations.
constexpr size_t slot_count = size_t{1} << 16;
uintptr_t addresses[slot_count];
size_t sizes[slot_count];
std::atomic<size_t> held{0};
std::atomic_flag table_lock = ATOMIC_FLAG_INIT;

void lock() { while (table_lock.test_and_set(std::memory_order_acquire)) {} }
void unlock() { table_lock.clear(std::memory_order_release); }
size_t home(uintptr_t address) { return (address >> 4) * 2654435761u % slot_count; }

bool called_from_x264(void* return_address)
{
    Dl_info info;
    return dladdr(return_address, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libx264") != nullptr;
}

void remember(uintptr_t address, size_t size)
{
    size_t slot = home(address);
    while (addresses[slot] != 0) {
        slot = (slot + 1) % slot_count;
    }
    addresses[slot] = address;
    sizes[slot] = size;
    ++held;
}

void forget(uintptr_t address)
{
    size_t slot = home(address);
    while (addresses[slot] != 0 && addresses[slot] != address) {
        slot = (slot + 1) % slot_count;
    }
    if (addresses[slot] == 0) {
        return;
    }
    --held;
    // Backward-shift deletion keeps every probe chain unbroken.
    size_t hole = slot;
    addresses[hole] = 0;
    for (size_t next = (hole + 1) % slot_count; addresses[next] != 0; next = (next + 1) % slot_count) {
        const size_t wanted = home(addresses[next]);
        const bool stays = hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
        if (!stays) {
            addresses[hole] = addresses[next];
            sizes[hole] = sizes[next];
            addresses[next] = 0;
            hole = next;
        }
    }
}

// Present (bit 63) and mapped by this process alone (bit 56) in /proc/self/pagemap.
bool own_resident(int pagemap, uintptr_t page, long page_size)
{
    uint64_t entry = 0;
    const off_t at = static_cast<off_t>(page / static_cast<uintptr_t>(page_size) * sizeof entry);
    return pread(pagemap, &entry, sizeof entry, at) == sizeof entry && (entry >> 63 & 1) && (entry >> 56 & 1);
}

void* report(void*)
{
    const long page_size = sysconf(_SC_PAGESIZE);
    const auto page_mask = ~static_cast<uintptr_t>(page_size - 1);
    while (true) {
        sleep(5);
        const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        if (pagemap < 0) {
            continue;
        }
        long pages = 0;
        long whole_pages = 0;
        lock();
        for (size_t slot = 0; slot < slot_count; ++slot) {
            const uintptr_t start = addresses[slot];
            if (start == 0) {
                continue;
            }
            const uintptr_t end = start + sizes[slot];
            for (uintptr_t page = start & page_mask; page < end; page += static_cast<uintptr_t>(page_size)) {
                if (own_resident(pagemap, page, page_size)) {
                    ++pages;
                    whole_pages += page >= start && page + static_cast<uintptr_t>(page_size) <= end;
                }
            }
        }
        const size_t allocations = held.load(std::memory_order_relaxed);
        unlock();
        close(pagemap);
        if (allocations > 0) {
            std::fprintf(stderr, "libx264: %.1f MB resident in its %zu allocations, %.1f MB of it in pages of its own\n",
                         static_cast<double>(pages * page_size) / 1e6, allocations,
                         static_cast<double>(whole_pages * page_size) / 1e6);
        }
    }
    return nullptr;
}

MemalignFunction real_memalign = nullptr;
std::atomic<FreeFunction> real_free{nullptr};
pthread_once_t started = PTHREAD_ONCE_INIT;

void start()
{
    real_memalign = reinterpret_cast<MemalignFunction>(dlsym(RTLD_NEXT, "memalign"));
    pthread_t reporter;
    if (pthread_create(&reporter, nullptr, report, nullptr) == 0) {
        pthread_detach(reporter);
    }
}

}  // namespace

extern "C" void* memalign(size_t alignment, size_t size)
{
    pthread_once(&started, start);
    void* memory = real_memalign(alignment, size);
    if (memory != nullptr && called_from_x264(__builtin_return_address(0))) {
        lock();
        remember(reinterpret_cast<uintptr_t>(memory), malloc_usable_size(memory));
        unlock();
    }
    return memory;
}

extern "C" void free(void* memory)
{
    FreeFunction next = real_free.load(std::memory_order_relaxed);
    if (next == nullptr) {
        next = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
        real_free.store(next, std::memory_order_relaxed);
    }
    if (memory != nullptr && held.load(std::memory_order_relaxed) > 0) {
        lock();
        forget(reinterpret_cast<uintptr_t>(memory));
        unlock();
    }
    next(memory);
}
