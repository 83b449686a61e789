#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/backlog.h"
#include "core/error.h"
#include "video/capture.h"

namespace vastrel {

// A running recording as the controller sees it: it is polled for failures once a
// second, hands its backlog to saves, and stops (joining its threads) when destroyed.
class Recording {
public:
    virtual ~Recording() = default;

    // The first failure of a recording thread, or that one has ended; nothing while
    // every thread runs.
    virtual std::optional<std::string> check() const = 0;
    // The captured monitor went away (unplugged, or the display connection broke).
    virtual bool capture_lost() const = 0;
    virtual std::shared_ptr<PacketBacklog> backlog() const = 0;
    virtual const std::string& monitor_name() const = 0;
    virtual bool monitor_hdr() const = 0;
    // The SDR white level the HDR recording was converted with.
    virtual float sdr_white_nits() const = 0;
    // The newest captured picture at the capture's size; none before the first one.
    virtual video::CapturedFramePtr latest_picture() const { return nullptr; }
    // How often the recorded window went away; the recording goes on meanwhile.
    virtual uint64_t window_losses() const { return 0; }
    // Why the disk backlog ended (recording goes on in memory); nothing while it works
    // or the backlog is in memory.
    virtual std::optional<Error> disk_failure() const { return std::nullopt; }
    // Why a start that runs in the background failed; nothing while it runs or waits.
    virtual std::optional<Error> start_failure() const { return std::nullopt; }
    // The lists of programs in `settings` apply from now on, without a restart.
    virtual void follow_program_lists(const Audio& settings) = 0;
};

// Starts a recording with a configuration; the controller's only way to make one, so
// tests can put recordings of their own in its place.
using RecordingFactory = std::function<Result<std::unique_ptr<Recording>>(const Config&)>;

// The real one: a RecordingPipeline of the monitor and the sound server, started in the
// background (the desktop may ask the user which screen to share first, and a server
// may be slow to answer); start_failure tells how that went.
Result<std::unique_ptr<Recording>> start_pipeline_recording(const Config& config);

}  // namespace vastrel
