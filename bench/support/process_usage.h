#pragma once

#include <cstdint>

namespace vastrel::bench {

// User plus system CPU time this process has used, in seconds.
double cpu_seconds();

// RssAnon of this process in bytes: the private memory the backlog lives in.
uint64_t anonymous_resident_bytes();

}  // namespace vastrel::bench
