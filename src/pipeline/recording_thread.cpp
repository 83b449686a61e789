/*
 * Runs a body on a named thread and marks its end in a flag shared by thread and owner, so the
 * flag stays valid even when the owner's object is moved.
 */
#include "pipeline/recording_thread.h"

#include <pthread.h>

#include <system_error>

namespace vastrel {

Result<RecordingThread> RecordingThread::start(std::string name, std::move_only_function<void()> body)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([name = std::move(name), body = std::move(body), finished]() mutable {
            name_current_thread(name);
            // An unexpected failure ends only this thread; the owner sees it as ended.
            try {
                // An exception leaving a thread function would terminate the process, so it is
                // swallowed here and the flag is set either way.
                body();
            } catch (...) {
            }
            finished->store(true, std::memory_order_release);
        });
        return RecordingThread(std::move(finished), std::move(thread));
    } catch (const std::system_error& error) {
        return fail("{}", error.what());
    }
}

void RecordingThread::join()
{
    // A second call, or one on a moved-from object, does nothing.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void name_current_thread(const std::string& name)
{
    // Linux limits names to 16 bytes with the terminator and rejects longer ones, hence the cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace vastrel
