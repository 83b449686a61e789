#include "core/freed_memory.h"

#include <malloc.h>

namespace vastrel {

namespace {

// One arena for the UI thread and one shared by the recording's threads.
constexpr int arena_count = 2;

}  // namespace

void limit_allocator_arenas() { mallopt(M_ARENA_MAX, arena_count); }

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace vastrel
