/*
 * Takes CPU time from getrusage or /proc and resident memory from /proc, with a new reading on
 * each call and no state kept, so callers subtract two readings to measure an interval.
 */
#include "support/process_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vastrel::bench {

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double process_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name may itself contain spaces or parentheses, so only the last one ends it. A stat file
    // that cannot be opened leaves the text empty and gives 0.
    const size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) {
        return 0;
    }
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(end_of_name + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // After the name: state is field 0, utime field 11, stime field 12.
    const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
    // 250 ticks at 100 per second are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint64_t anonymous_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:")) {
            // The value is in kB: 2048 becomes 2,097,152 bytes. stoull skips the leading blanks
            // and stops at the unit.
            return std::stoull(line.substr(8)) * 1024;
        }
    }
    return 0;
}

}  // namespace vastrel::bench
