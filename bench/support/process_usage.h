#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vastrel::bench {

// User plus system CPU time this process has used, in seconds.
double cpu_seconds();

// User plus system CPU time another process has used, in seconds; 0 when it is gone.
double process_cpu_seconds(pid_t pid);

// RssAnon of this process in bytes: the private memory the backlog lives in.
uint64_t anonymous_resident_bytes();

}  // namespace vastrel::bench
