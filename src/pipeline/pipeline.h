#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/audio_setup.h"
#include "config/config.h"
#include "core/backlog.h"
#include "core/error.h"
#include "ff/venc_search.h"
#include "pipeline/first_error.h"
#include "pipeline/recording_thread.h"
#include "video/capture.h"

namespace vastrel {

// What the owner and the recording threads share: the stop request, the capture-loss
// flag (written by the video thread only) and the first failure of any thread.
struct RecordingSignals {
    std::atomic<bool> stop{false};
    std::atomic<bool> capture_lost{false};
    FirstError first_error;
};

// One running recording: a monitor captured, encoded and mixed with the audio tracks
// into a shared backlog by the video thread and the audio threads.
// Threads: the owner (the thread that called start) creates, checks and destroys it;
// the recording threads touch only the backlog (under its stream locks) and `signals`.
class RecordingPipeline {
public:
    // Captures the screen as the session allows (see open_screen_source); `stop` ends
    // a wait for the desktop's screen chooser. `open_encoder` opens one encoder
    // candidate (see open_on_first_adapter).
    static Result<RecordingPipeline> start(const Config& config, std::stop_token stop = {},
                                           const ff::OpenEncoder& open_encoder = ff::open_encoder_by_name);

    RecordingPipeline(RecordingPipeline&&) noexcept = default;
    RecordingPipeline& operator=(RecordingPipeline&&) = delete;
    // Stops the threads and joins them, the video thread first.
    ~RecordingPipeline();

    // The first failure of a thread, or "a recording thread has ended"; nothing while
    // every thread runs. Never blocks.
    std::optional<std::string> check() const;

    const std::string& monitor_name() const { return monitor_name_; }
    bool monitor_hdr() const { return monitor_hdr_; }
    float sdr_white_nits() const { return sdr_white_nits_; }
    bool capture_lost() const { return signals_->capture_lost.load(std::memory_order_relaxed); }

    // The captures record the programs of the lists in `settings` from now on, within
    // one capture poll; the recording goes on.
    void follow_program_lists(const Audio& settings) const { programs_.follow(settings); }
    // The newest captured picture, at the capture's size: what a screenshot holds. None
    // before the first picture or once the video thread has ended. Any thread.
    video::CapturedFramePtr latest_picture() const;
    // How often the recorded window went away (the recording goes on in black).
    uint64_t window_losses() const;

    // Why the disk backlog asked for ended or never began (recording goes on in memory).
    std::optional<Error> disk_failure() const;

    // A save takes its own reference, so it may outlive the pipeline.
    const std::shared_ptr<PacketBacklog>& backlog() const { return backlog_; }

private:
    RecordingPipeline() = default;

    // One "audio capture" thread per source, then the "audio mix" thread; each thread
    // joins `threads_` as soon as it runs, so a failure part-way stops those started.
    Result<> start_audio_threads(audio::AudioSetup setup, int64_t t0a);

    std::string monitor_name_;
    bool monitor_hdr_ = false;
    float sdr_white_nits_ = 0;
    std::shared_ptr<PacketBacklog> backlog_;
    std::optional<Error> disk_unavailable_;
    audio::ProgramFilters programs_;
    std::weak_ptr<const video::CaptureSource> capture_;
    std::shared_ptr<RecordingSignals> signals_ = std::make_shared<RecordingSignals>();
    std::vector<RecordingThread> threads_;  // the video thread first, then the audio threads
};

}  // namespace vastrel
