#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/controller/recording.h"

namespace vastrel {

// Stops recordings that are no longer wanted away from the UI thread. Stopping joins a
// recording's threads, and one of them may sit in a call to a sound server or a desktop
// portal that does not answer yet; the tray must stay responsive meanwhile.
//
// Threads: the UI thread hands recordings over and may wait for them to be gone; one
// thread of the disposal's own destroys them in order. The queue and the count of
// recordings not yet destroyed sit behind `mutex_`, never held while one is destroyed.
class RecordingDisposal {
public:
    RecordingDisposal();
    // Waits for every recording handed over.
    ~RecordingDisposal();
    RecordingDisposal(const RecordingDisposal&) = delete;
    RecordingDisposal& operator=(const RecordingDisposal&) = delete;

    // Returns at once; the recording stops on the disposal's thread.
    void dispose(std::unique_ptr<Recording> recording);
    // Returns once every recording handed over so far is destroyed.
    void wait_until_stopped();

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::unique_ptr<Recording>> queue_;
    // Handed over and not yet destroyed: the queue and the one being destroyed.
    std::size_t pending_ = 0;
    std::jthread thread_;  // last: started once the rest exists
};

}  // namespace vastrel
