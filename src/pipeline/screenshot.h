#pragma once

#include <filesystem>
#include <functional>
#include <thread>

#include "core/error.h"
#include "video/capture.h"

namespace vastrel {

// Writes `frame` at its own size as a PNG at `path`, or at the next free name (" (2)",
// " (3)", …) when something appeared there meanwhile, and returns the path written.
// Creates the missing parent folders; like a clip, the file gets its name only once it
// is complete, and nothing is left behind on a failure.
Result<std::filesystem::path> write_screenshot(const video::CapturedFrame& frame, const std::filesystem::path& path);

// What a screenshot thread reports: the file, or why there is none.
using ScreenshotOutcome = Result<std::filesystem::path>;

// Copies the picture, lets go of the capture's buffer at once (the capture has only a
// few), then writes the copy with write_screenshot on a thread of its own and hands
// the outcome to `send`.
std::jthread start_screenshot_thread(std::filesystem::path path, video::CapturedFramePtr frame,
                                     std::function<void(ScreenshotOutcome)> send);

}  // namespace vastrel
