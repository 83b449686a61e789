#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace vastrel {

// A set-once text slot shared by the recording threads and their owner: the first
// message stored wins, later ones are dropped. Neither side ever blocks: a writer
// claims the slot with one compare-exchange, the owner reads only a published text.
class FirstError {
public:
    // Returns whether this message was the one stored.
    bool set(std::string message);
    std::optional<std::string> get() const;

private:
    enum State : int { empty, writing, ready };
    std::atomic<int> state_{empty};
    std::string message_;
};

}  // namespace vastrel
