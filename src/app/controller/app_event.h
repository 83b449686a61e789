#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "clip/recover.h"
#include "clip/save.h"
#include "pipeline/screenshot.h"

namespace vastrel {

// Where a caller who asked for a save hears how it ended: the clip's path once it is
// written, or why there is none, in the words of the log.
using SaveAnswer = std::function<void(Result<std::filesystem::path>)>;

// A message from another thread (or a Qt callback) to the controller on the UI thread.
struct AppEvent {
    // A save hotkey was pressed. The time tells a press made before a restart of the
    // recording from one made afterwards, as for every way to save.
    struct Hotkey {
        std::chrono::steady_clock::time_point pressed_at;
        // The second hotkey, which saves only the configured last seconds.
        bool save_last = false;
    };
    // A tray menu item was chosen; `id` names its entry.
    struct Menu {
        std::string id;
    };
    // A save thread has finished.
    struct Saved {
        SaveOutcome outcome;
    };
    // Another program asked for a save (the save command) and waits for the answer.
    struct SaveCall {
        std::chrono::steady_clock::time_point requested_at;
        std::optional<uint32_t> last_seconds;
        SaveAnswer answer;
    };
    // The screenshot hotkey was pressed, or another program asked for a screenshot (then
    // `answer` waits for the path).
    struct Screenshot {
        SaveAnswer answer;
    };
    // A screenshot thread has finished.
    struct ScreenshotTaken {
        ScreenshotOutcome outcome;
    };

    // The backlogs left on disk by an earlier run that was killed have been saved.
    struct Recovered {
        std::vector<Recovery> recoveries;
    };

    using Kinds = std::variant<Hotkey, Menu, Saved, SaveCall, Screenshot, ScreenshotTaken, Recovered>;

    template <typename Kind>
        requires std::is_constructible_v<Kinds, Kind&&>
    AppEvent(Kind&& kind) : kind(std::forward<Kind>(kind))
    {
    }

    Kinds kind;
};

// An unbounded queue of events into the UI thread. Any thread may send; each send is
// followed by the wake-up, which makes the UI thread drain the queue soon. Senders never
// block beyond the short lock of the append.
class AppEventChannel {
public:
    // `wake` must be callable from any thread.
    explicit AppEventChannel(std::function<void()> wake) : wake_(std::move(wake)) {}

    void send(AppEvent event)
    {
        {
            std::lock_guard guard(lock_);
            events_.push_back(std::move(event));
        }
        wake_();
    }

    // Everything sent so far, oldest first; the queue is empty afterwards.
    std::deque<AppEvent> take_all()
    {
        std::lock_guard guard(lock_);
        return std::exchange(events_, {});
    }

private:
    const std::function<void()> wake_;
    std::mutex lock_;
    std::deque<AppEvent> events_;
};

}  // namespace vastrel
