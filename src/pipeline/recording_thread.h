#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/error.h"

namespace vastrel {

// A named thread of a recording whose end its owner can see without joining it.
// The thread sets `finished` as its last act; only the owner joins.
class RecordingThread {
public:
    // Fails with the system's text when no thread can be started.
    static Result<RecordingThread> start(std::string name, std::move_only_function<void()> body);

    bool finished() const { return finished_->load(std::memory_order_acquire); }
    void join();

private:
    RecordingThread(std::shared_ptr<std::atomic<bool>> finished, std::jthread thread)
        : finished_(std::move(finished)), thread_(std::move(thread))
    {
    }

    std::shared_ptr<std::atomic<bool>> finished_;
    std::jthread thread_;
};

// Names the calling thread (at most 15 bytes are kept); failures are ignored.
void name_current_thread(const std::string& name);

}  // namespace vastrel
