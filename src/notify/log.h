#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace vastrel::log {

// Log targets, named after the emitting module.
inline constexpr std::string_view main = "vastrel";
inline constexpr std::string_view app = "vastrel::app";
inline constexpr std::string_view config = "vastrel::config";
inline constexpr std::string_view pipeline = "vastrel::pipeline";
inline constexpr std::string_view audio = "vastrel::audio";
inline constexpr std::string_view audio_capture = "vastrel::audio::capture";
inline constexpr std::string_view ff_venc = "vastrel::ff::venc";
inline constexpr std::string_view ff_log = "vastrel::ff::log";
inline constexpr std::string_view notify = "vastrel::notify";
inline constexpr std::string_view video = "vastrel::video";

// Sets up the console sink (when standard error is open) and the file sink at
// `log_file` (emptied when above 1 MiB; its folder is made). Never fails: a sink that
// cannot be opened is left out.
void init_logging(const std::filesystem::path& log_file);

// The logger of one target; before init_logging a logger without sinks.
spdlog::logger& logger(std::string_view target);

// The process-wide level switch: off silences every target, on restores INFO.
void set_enabled(bool enabled);
bool info_enabled();

template <typename... Args>
void error(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args)
{
    logger(target).error(format, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args)
{
    logger(target).warn(format, std::forward<Args>(args)...);
}

template <typename... Args>
void info(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args)
{
    logger(target).info(format, std::forward<Args>(args)...);
}

template <typename... Args>
void debug(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args)
{
    logger(target).debug(format, std::forward<Args>(args)...);
}

}  // namespace vastrel::log
