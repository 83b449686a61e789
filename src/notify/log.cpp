/*
 * Routes log lines from named spdlog loggers to standard error and a log file, all through one
 * process-wide registry. Loggers are created on first request and may exist before init_logging
 * runs; until then they have no sinks and their lines go nowhere. init_logging then gives the
 * sinks to the existing loggers, and later ones copy them at creation. The on/off switch is kept
 * in the registry too, so it also applies to loggers created afterwards.
 */
#include "notify/log.h"

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "notify/log_line.h"

namespace vastrel::log {
namespace {

constexpr std::uintmax_t log_file_limit_bytes = 1024 * 1024;

class LineFormatter final : public spdlog::formatter {
public:
    explicit LineFormatter(std::chrono::minutes utc_offset) : utc_offset_(utc_offset) {}

    void format(const spdlog::details::log_msg& record, spdlog::memory_buf_t& dest) override
    {
        const std::string line = format_line(record.time, utc_offset_, record.level,
                                             std::string_view(record.payload.data(), record.payload.size()));
        // Nothing is added after the text, so the line ending has to come from format_line.
        dest.append(line.data(), line.data() + line.size());
    }

    std::unique_ptr<spdlog::formatter> clone() const override
    {
        return std::make_unique<LineFormatter>(utc_offset_);
    }

private:
    std::chrono::minutes utc_offset_;
};

// Loggers are created on first use and share one set of sinks; the lock guards the
// map and the sink list, never a write (each sink locks its own line).
struct Registry {
    std::mutex lock;
    std::vector<spdlog::sink_ptr> sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    // Atomic because info_enabled reads it without taking the lock.
    std::atomic<bool> enabled{true};
    bool initialised = false;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

spdlog::level::level_enum active_level(const Registry& r)
{
    return r.enabled ? spdlog::level::info : spdlog::level::off;
}

// F_GETFD fails on a closed descriptor. init_logging asks before opening the log file, which could
// otherwise be given the free descriptor 2 and receive the standard error lines as well.
bool standard_error_open() { return fcntl(2, F_GETFD) != -1; }

// Appends to a file of up to 1048576 bytes and empties a larger one. The size is checked only
// here, so a file may outgrow the limit during a run. Returns null when the file cannot be opened,
// which leaves logging to the other sink.
spdlog::sink_ptr open_file_sink(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    const bool truncate = !error && size > log_file_limit_bytes;
    try {
        return std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), truncate);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

void init_logging(const std::filesystem::path& log_file)
{
    Registry& r = registry();
    std::vector<spdlog::sink_ptr> sinks;
    if (standard_error_open()) {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    std::error_code ignored;
    std::filesystem::create_directories(log_file.parent_path(), ignored);
    if (auto file = open_file_sink(log_file)) {
        sinks.push_back(std::move(file));
    }
    const auto utc_offset = local_utc_offset();
    for (auto& sink : sinks) {
        sink->set_formatter(std::make_unique<LineFormatter>(utc_offset));
    }

    std::lock_guard guard(r.lock);
    if (r.initialised) {
        return;
    }
    r.initialised = true;
    r.sinks = std::move(sinks);
    for (auto& [name, existing] : r.loggers) {
        existing->sinks() = r.sinks;
    }
}

// The reference stays valid while the registry lives, as loggers are never removed from the map.
spdlog::logger& logger(std::string_view target)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.loggers.find(target);
    if (found == r.loggers.end()) {
        auto created = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
        created->set_level(active_level(r));
        created->flush_on(spdlog::level::info);
        found = r.loggers.emplace(std::string(target), std::move(created)).first;
    }
    return *found->second;
}

void set_enabled(bool enabled)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.enabled = enabled;
    for (auto& [name, existing] : r.loggers) {
        existing->set_level(active_level(r));
    }
}

bool info_enabled() { return registry().enabled; }

}  // namespace vastrel::log
