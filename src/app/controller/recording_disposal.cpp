/*
 * Hands recordings over to a worker thread that destroys them one at a time, in the order they
 * came.
 */
#include "app/controller/recording_disposal.h"

namespace vastrel {

RecordingDisposal::RecordingDisposal() : thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

RecordingDisposal::~RecordingDisposal()
{
    wait_until_stopped();
    thread_.request_stop();
}

void RecordingDisposal::dispose(std::unique_ptr<Recording> recording)
{
    if (!recording) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(recording));
        ++pending_;
    }
    changed_.notify_all();
}

void RecordingDisposal::wait_until_stopped()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
}

void RecordingDisposal::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [this] { return !queue_.empty(); })) {
        // Taken out of the queue under the lock, so the slow destruction below can run without it.
        std::unique_ptr<Recording> recording = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        recording.reset();
        lock.lock();
        // Counted down only after the reset: waiting for an empty queue instead would let
        // wait_until_stopped return while the last recording is still stopping.
        --pending_;
        changed_.notify_all();
    }
}

}  // namespace vastrel
