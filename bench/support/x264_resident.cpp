// Preloaded into a benchmark (LD_PRELOAD) to tell libx264's share of the resident
// memory: x264 takes all of its memory through memalign, and much of what it takes is
// never touched, so its allocations' sizes say little. The benchmark asks, through
// vastrel_x264_resident_bytes (looked up with dlsym), how many bytes of x264's live
// allocations lie on pages that are present and the process's own (not the shared zero
// page). A page x264 shares with a neighbour counts only for the bytes x264 holds of it.
// vastrel_x264_stack_bytes does the same for the stacks of the threads x264 starts
// (it starts one or two per core), which are no allocation of its own.
//
// Plain C calls only: it runs inside malloc's callers before and after C++'s runtime.
// Its own tables are 72 KB of .bss, resident only where x264's entries land.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

using MemalignFunction = void* (*)(size_t, size_t);
using FreeFunction = void (*)(void*);

// Open addressing with linear probing; x264 holds a few hundred allocations (about 20
// per slice thread). Kept small so that its pages barely move the process's RssAnon.
struct Entry {
    uintptr_t address;
    size_t size;
};
constexpr size_t slot_count = 4096;
constexpr size_t most_held = slot_count * 3 / 4;
Entry table[slot_count];
std::atomic<size_t> held{0};
std::atomic<bool> overflowed{false};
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
    if (held.load(std::memory_order_relaxed) >= most_held) {
        overflowed = true;
        return;
    }
    size_t slot = home(address);
    while (table[slot].address != 0) {
        slot = (slot + 1) % slot_count;
    }
    table[slot] = {address, size};
    ++held;
}

void forget(uintptr_t address)
{
    size_t slot = home(address);
    while (table[slot].address != 0 && table[slot].address != address) {
        slot = (slot + 1) % slot_count;
    }
    if (table[slot].address == 0) {
        return;
    }
    --held;
    // Backward-shift deletion keeps every probe chain unbroken.
    size_t hole = slot;
    table[hole].address = 0;
    for (size_t next = (hole + 1) % slot_count; table[next].address != 0; next = (next + 1) % slot_count) {
        const size_t wanted = home(table[next].address);
        const bool stays = hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
        if (!stays) {
            table[hole] = table[next];
            table[next].address = 0;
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

// The stacks of x264's running threads; a slot is free while its low end is 0, and
// taken but not yet filled in while it is `reserved`.
struct Stack {
    std::atomic<uintptr_t> low;
    std::atomic<size_t> size;
};
constexpr size_t most_threads = 512;
Stack stacks[most_threads];
std::atomic<bool> stacks_overflowed{false};
constexpr uintptr_t reserved = 1;

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void forget_stack(void* slot) { static_cast<Stack*>(slot)->low.store(0, std::memory_order_release); }

// Runs an x264 thread with its stack listed for as long as the thread runs.
void* run_listed(void* start_memory)
{
    const ThreadStart start = *static_cast<ThreadStart*>(start_memory);
    free(start_memory);
    pthread_attr_t attributes;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &low, &size);
        pthread_attr_destroy(&attributes);
    }
    Stack* slot = nullptr;
    for (Stack& stack : stacks) {
        uintptr_t expected = 0;
        if (low != nullptr && stack.low.compare_exchange_strong(expected, reserved)) {
            stack.size.store(size, std::memory_order_relaxed);
            stack.low.store(reinterpret_cast<uintptr_t>(low), std::memory_order_release);
            slot = &stack;
            break;
        }
    }
    if (slot == nullptr) {
        stacks_overflowed = true;
        return start.routine(start.argument);
    }
    void* result = nullptr;
    pthread_cleanup_push(forget_stack, slot);
    result = start.routine(start.argument);
    pthread_cleanup_pop(1);
    return result;
}

long long own_resident_bytes(int pagemap, uintptr_t start, uintptr_t end, long page_size)
{
    const auto page_bytes = static_cast<uintptr_t>(page_size);
    long long bytes = 0;
    for (uintptr_t page = start & ~(page_bytes - 1); page < end; page += page_bytes) {
        if (own_resident(pagemap, page, page_size)) {
            bytes += static_cast<long long>(std::min(end, page + page_bytes) - std::max(start, page));
        }
    }
    return bytes;
}

// Own resident bytes over the ranges `walk` hands to its argument, read from one open
// pagemap; -1 when the pagemap cannot be read.
template <typename Walk>
long long own_resident_bytes_in(Walk walk)
{
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) {
        return -1;
    }
    const long page_size = sysconf(_SC_PAGESIZE);
    long long bytes = 0;
    walk([&](uintptr_t start, uintptr_t end) { bytes += own_resident_bytes(pagemap, start, end, page_size); });
    close(pagemap);
    return bytes;
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
std::atomic<MemalignFunction> real_memalign{nullptr};
std::atomic<CreateFunction> real_pthread_create{nullptr};
std::atomic<FreeFunction> real_free{nullptr};

}  // namespace

// x264's bytes on own resident pages; -1 when it held more allocations than the table
// takes, so that no figure is printed from a partial count.
extern "C" long long vastrel_x264_resident_bytes()
{
    if (overflowed) {
        return -1;
    }
    return own_resident_bytes_in([](const auto& add) {
        lock();
        for (const Entry& entry : table) {
            if (entry.address != 0) {
                add(entry.address, entry.address + entry.size);
            }
        }
        unlock();
    });
}

// The resident part of the stacks of x264's running threads, -1 when they were not
// all listed.
extern "C" long long vastrel_x264_stack_bytes()
{
    if (stacks_overflowed) {
        return -1;
    }
    return own_resident_bytes_in([](const auto& add) {
        for (const Stack& stack : stacks) {
            const uintptr_t low = stack.low.load(std::memory_order_acquire);
            if (low > reserved) {
                add(low, low + stack.size.load(std::memory_order_relaxed));
            }
        }
    });
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    CreateFunction real_create = real_pthread_create.load(std::memory_order_relaxed);
    if (real_create == nullptr) {
        real_create = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
        real_pthread_create.store(real_create, std::memory_order_relaxed);
    }
    if (!called_from_x264(__builtin_return_address(0))) {
        return real_create(thread, attributes, routine, argument);
    }
    auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (start == nullptr) {
        return real_create(thread, attributes, routine, argument);
    }
    *start = {routine, argument};
    const int status = real_create(thread, attributes, run_listed, start);
    if (status != 0) {
        free(start);
    }
    return status;
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    MemalignFunction next = real_memalign.load(std::memory_order_relaxed);
    if (next == nullptr) {
        next = reinterpret_cast<MemalignFunction>(dlsym(RTLD_NEXT, "memalign"));
        real_memalign.store(next, std::memory_order_relaxed);
    }
    void* memory = next(alignment, size);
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
