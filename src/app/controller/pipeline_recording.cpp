#include <mutex>
#include <thread>

#include "app/controller/recording.h"
#include "pipeline/pipeline.h"
#include "video/session_type.h"

namespace vastrel {
namespace {

// A recording whose start runs on a thread of its own: on Wayland the start waits for
// the desktop's screen chooser, which may stay open as long as the user likes, and any
// start may wait on a sound server that does not answer; the UI thread must not wait
// with either. Until the pipeline runs there is no backlog.
//
// Threads: the start thread sets `pipeline_` or `failure_` once, under `mutex_`; the
// owner reads them under it. Destroying the object stops a start that still waits and
// joins it before the pipeline goes.
class PipelineRecording final : public Recording {
public:
    explicit PipelineRecording(const Config& config)
        : program_lists_(config.audio), thread_([this, config](std::stop_token stop) {
              auto started = RecordingPipeline::start(config, std::move(stop));
              std::lock_guard lock(mutex_);
              if (started) {
                  pipeline_.emplace(std::move(*started));
                  // Lists changed while the start ran apply as the recording begins.
                  pipeline_->follow_program_lists(program_lists_);
              } else {
                  failure_ = std::move(started).error();
              }
          })
    {
    }
    ~PipelineRecording() override
    {
        thread_.request_stop();
        thread_.join();
    }

    std::optional<std::string> check() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->check() : std::nullopt;
    }
    bool capture_lost() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ && pipeline_->capture_lost();
    }
    std::shared_ptr<PacketBacklog> backlog() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->backlog() : nullptr;
    }
    // Set once and never changed after: the reference stays valid.
    const std::string& monitor_name() const override
    {
        static const std::string waiting = video::session_type_from_environment() == video::SessionType::wayland
                                               ? "Waiting for the screen choice"
                                               : "Starting";
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->monitor_name() : waiting;
    }
    bool monitor_hdr() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ && pipeline_->monitor_hdr();
    }
    float sdr_white_nits() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->sdr_white_nits() : 0.0f;
    }
    video::CapturedFramePtr latest_picture() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->latest_picture() : nullptr;
    }
    std::optional<Error> disk_failure() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->disk_failure() : std::nullopt;
    }
    uint64_t window_losses() const override
    {
        std::lock_guard lock(mutex_);
        return pipeline_ ? pipeline_->window_losses() : 0;
    }
    std::optional<Error> start_failure() const override
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    void follow_program_lists(const Audio& settings) override
    {
        std::lock_guard lock(mutex_);
        program_lists_ = settings;
        if (pipeline_) {
            pipeline_->follow_program_lists(program_lists_);
        }
    }

private:
    mutable std::mutex mutex_;
    std::optional<RecordingPipeline> pipeline_;
    std::optional<Error> failure_;
    // The [audio] settings with the program lists the recording is to follow.
    Audio program_lists_;
    std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace

Result<std::unique_ptr<Recording>> start_pipeline_recording(const Config& config)
{
    return std::make_unique<PipelineRecording>(config);
}

}  // namespace vastrel
