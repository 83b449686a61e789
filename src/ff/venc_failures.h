#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vastrel::ff {

// The encoders that opened but then failed, in this run of the program: on their first
// pictures (a driver that cannot submit a picture or upload a surface) or later while
// recording. The candidate search skips them, so a restart after such a failure moves
// on to the next candidate, and in the end to the CPU encoder, instead of failing the
// same way for good. Failures to open are not kept: they may pass (a busy GPU), and
// trying again costs little.
// Threads: the thread that starts a recording looks up and adds; the video thread adds
// when an encode call fails. One lock, held for a lookup or an insert.
class EncoderFailures {
public:
    // `key` names the encoder on one adapter with one set of parameters.
    void add(const std::string& key, std::string reason);
    std::optional<std::string> find(const std::string& key) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> reasons_;  // guarded by mutex_
};

}  // namespace vastrel::ff
