/*
 * Puts a RecordingPipeline behind the Recording interface. start_pipeline_recording starts the
 * pipeline and moves it into an adapter whose methods each forward to the pipeline's method of the
 * same name, so callers hold a Recording and need not know the pipeline type.
 */
#include "app/recording.h"
#include "pipeline/pipeline.h"

namespace vastrel {
namespace {

class PipelineRecording final : public Recording {
public:
    explicit PipelineRecording(RecordingPipeline pipeline) : pipeline_(std::move(pipeline)) {}

    std::optional<std::string> check() const override { return pipeline_.check(); }
    bool capture_lost() const override { return pipeline_.capture_lost(); }
    std::shared_ptr<const PacketBacklog> backlog() const override { return pipeline_.backlog(); }
    const std::string& monitor_name() const override { return pipeline_.monitor_name(); }
    bool monitor_hdr() const override { return pipeline_.monitor_hdr(); }

private:
    RecordingPipeline pipeline_;
};

}  // namespace

Result<std::unique_ptr<Recording>> start_pipeline_recording(const Config& config)
{
    // A failed start hands its error on before an adapter is made, so this function wraps only a
    // pipeline that started.
    auto pipeline = RecordingPipeline::start(config);
    if (!pipeline) {
        return std::unexpected(std::move(pipeline).error());
    }
    return std::make_unique<PipelineRecording>(std::move(*pipeline));
}

}  // namespace vastrel
