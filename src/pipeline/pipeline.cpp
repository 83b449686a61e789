/*
 * Assembles a recording, hands its parts to threads and gives the owner a view of their state.
 * start opens the screen source, the encoder, the converter and the audio, describes the streams
 * for the backlog, and only then launches the video thread, followed by the audio threads. Encoded
 * packets flow through sinks into the shared backlog; the stop request and failures travel through
 * the shared signals. The threads hold their own references to both, never a pointer to the
 * pipeline, which is why the pipeline can be moved while they run.
 */
#include "pipeline/pipeline.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "audio/audio_setup.h"
#include "core/clock.h"
#include "ff/stream_description.h"
#include "notify/log.h"
#include "pipeline/assembly_rules.h"
#include "pipeline/encoder_choice.h"
#include "pipeline/screen_source.h"
#include "video/convert.h"
#include "video/display.h"
#include "video/session_type.h"
#include "video/video_thread.h"

namespace vastrel {
namespace {

// libx264 asks for transparent huge pages for each of its buffers of 1.75 MB and
// more. A huge page is resident as a whole, so its bitstream buffers, of which a
// frame uses a few hundred KB, would hold 2 MB each; small pages cost no measurable
// encoding time. The setting is process-wide; kernels before 3.15 refuse it.
void keep_encoder_buffers_in_small_pages()
{
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        log::info(log::pipeline, "transparent huge pages stay allowed: prctl: {}", std::strerror(errno));
    }
}

}  // namespace

Result<RecordingPipeline> RecordingPipeline::start(const Config& config, std::stop_token stop,
                                                   const ff::OpenEncoder& open_encoder)
{
    const Video& settings = config.video;

    auto source = open_screen_source(video::session_type_from_environment(), settings, std::move(stop));
    if (!source) {
        return std::unexpected(source.error());
    }
    const video::MonitorInfo& monitor = source->monitor;

    const OutputSize size = output_size(settings, monitor.width, monitor.height);
    // The bit rate is widened before the multiplication: 50 Mbit/s becomes 50,000,000, and from
    // 4295 Mbit/s on the product no longer fits 32 bits.
    const ff::VideoParams params{.bit_rate = uint64_t{settings.bitrate_mbit} * 1'000'000,
                                 .width = size.width,
                                 .height = size.height,
                                 .fps = settings.fps};

    auto adapters = video::enumerate_adapters();
    if (!adapters) {
        return std::unexpected(adapters.error());
    }
    // Called before an encoder is opened, so that the setting is in force when the encoder
    // allocates its buffers.
    keep_encoder_buffers_in_small_pages();
    auto opened = open_on_first_adapter(candidate_adapters(monitor, *adapters), params, settings, open_encoder);
    if (!opened) {
        return std::unexpected(opened.error());
    }

    video::ScreenCapture& capture = source->capture;
    // Created after the encoder, because the encoder that was found decides the picture format to
    // convert to.
    auto converter = video::FrameConverter::create(capture.width(), capture.height(), size.width, size.height,
                                                   opened->encoder.picture_format(), monitor.hdr_white_nits);
    if (!converter) {
        return std::unexpected(converter.error());
    }
    log::info(log::pipeline, "recording {} at {}x{}, {} fps, {} Mbit/s, {} on {}, backlog {} s",
              video::monitor_description(monitor), size.width, size.height, settings.fps, settings.bitrate_mbit,
              opened->encoder.name(), opened->adapter.description, config.backlog.seconds);

    // Taken after the screen source and the encoder are open, so the time those took, such as a
    // wait for the screen chooser, is not part of the recording. Video slots and the audio epoch
    // both derive from this value.
    const int64_t t0 = MediaClock::now();
    auto audio = audio::set_up_audio(config.audio);
    if (!audio) {
        return std::unexpected(audio.error());
    }

    // The streams are described while the encoders are still here; further down they are moved
    // into their threads.
    auto video_stream = ff::describe_stream(opened->encoder.context());
    if (!video_stream) {
        return std::unexpected(video_stream.error());
    }
    std::vector<StreamDescription> audio_streams;
    for (const auto& track : audio->tracks) {
        auto described = track.encoder.describe();
        if (!described) {
            return std::unexpected(described.error());
        }
        audio_streams.push_back(std::move(*described));
    }

    RecordingPipeline pipeline;
    // Stays null for a backlog in memory, whether that was configured or is the fallback.
    std::shared_ptr<BacklogFolder> folder;
    if (config.backlog.storage == Storage::disk) {
        // Without the folder the recording goes on in memory, and says why.
        if (auto made = BacklogFolder::create(cache_dir())) {
            folder = std::move(*made);
            log::info(log::pipeline, "backlog on disk in {}", folder->path().string());
        } else {
            log::warn(log::pipeline, "backlog in memory: no folder for it on disk: {}", made.error().to_string());
            pipeline.disk_unavailable_ = std::move(made).error();
        }
    }
    pipeline.monitor_name_ = monitor.name;
    pipeline.monitor_hdr_ = monitor.hdr_white_nits.has_value();
    pipeline.sdr_white_nits_ = monitor.hdr_white_nits.value_or(0.0f);
    pipeline.programs_ = audio->programs;
    pipeline.backlog_ = std::make_shared<PacketBacklog>(std::move(*video_stream), audio_streams, config.backlog.seconds,
                                                       std::move(folder));

    // Has to be fetched before the capture is moved into the thread's parts. Being a weak
    // reference, it does not keep the capture alive once the video thread has let go of it.
    pipeline.capture_ = capture.shared_source();
    video::VideoThreadParts parts{std::move(opened->encoder), std::move(capture), std::move(*converter),
                                  video_sink(pipeline.backlog_), settings.fps, t0};
    // The lambda owns a reference to the signals, so the flags and the error slot that `shared`
    // refers to live as long as the thread's work. It is mutable because the parts are moved out
    // of it.
    auto video_thread = RecordingThread::start(
        "video", [parts = std::move(parts), signals = pipeline.signals_]() mutable {
            const video::VideoThreadShared shared{
                signals->stop, signals->capture_lost,
                [&signals](std::string message) { signals->first_error.set(std::move(message)); }};
            video::run_video_thread(std::move(parts), shared);
        });
    if (!video_thread) {
        return std::unexpected(video_thread.error());
    }
    pipeline.threads_.push_back(std::move(*video_thread));

    // On failure the pipeline built so far goes out of scope: its threads are stopped
    // and joined, the video thread first, before the error is returned.
    if (auto started = pipeline.start_audio_threads(std::move(*audio), audio_epoch(t0, settings.fps)); !started) {
        return std::unexpected(started.error());
    }
    return pipeline;
}

Result<> RecordingPipeline::start_audio_threads(audio::AudioSetup setup, int64_t t0a)
{
    const audio::StopFlag stop(signals_, &signals_->stop);
    for (auto& source : setup.sources) {
        audio::CaptureInputs inputs{std::move(source.selection), source.level, std::move(source.buffer), t0a,
                                    std::move(source.programs)};
        auto thread = RecordingThread::start("audio capture", [inputs = std::move(inputs), stop]() mutable {
            audio::run_capture(std::move(inputs), std::move(stop));
        });
        if (!thread) {
            return std::unexpected(thread.error());
        }
        threads_.push_back(std::move(*thread));
    }
    // Without audio tracks there is nothing to mix, so no mix thread is started.
    if (setup.tracks.empty()) {
        return {};
    }
    std::vector<PacketSink> sinks;
    for (std::size_t i = 0; i < setup.tracks.size(); ++i) {
        // Sink i feeds audio stream i of the backlog. This relies on start having described the
        // streams in the order of the same tracks.
        sinks.push_back(audio_sink(backlog_, i));
    }
    audio::FailureReport report = [signals = signals_](std::string message) {
        signals->first_error.set(std::move(message));
    };
    auto mix = RecordingThread::start("audio mix", [tracks = std::move(setup.tracks), sinks = std::move(sinks), t0a,
                                                    stop, report = std::move(report)]() mutable {
        audio::run_mix(std::move(tracks), std::move(sinks), t0a, std::move(stop), std::move(report));
    });
    if (!mix) {
        return std::unexpected(mix.error());
    }
    threads_.push_back(std::move(*mix));
    return {};
}

// The stop flag is raised once before the first join, so all threads wind down together and not
// one after another.
RecordingPipeline::~RecordingPipeline()
{
    // The member initializer always creates the signals, so they are null only after the defaulted
    // move constructor took them. The threads then belong to the new object.
    if (!signals_) {
        return;  // moved from
    }
    signals_->stop.store(true, std::memory_order_relaxed);
    for (auto& thread : threads_) {
        thread.join();
    }
}

// Locking the weak reference keeps the capture alive for the length of the call, even if the video
// thread ends meanwhile.
video::CapturedFramePtr RecordingPipeline::latest_picture() const
{
    const auto capture = capture_.lock();
    return capture ? capture->latest_frame() : nullptr;
}

// Returns 0 once the capture is gone; the last count is not kept.
uint64_t RecordingPipeline::window_losses() const
{
    const auto capture = capture_.lock();
    return capture ? capture->window_losses() : 0;
}

// Covers two cases: the folder could not be created in start, or it was created and failed later.
// A backlog configured for memory has neither and yields nothing.
std::optional<Error> RecordingPipeline::disk_failure() const
{
    if (disk_unavailable_) {
        return disk_unavailable_;
    }
    const auto& folder = backlog_->folder();
    return folder ? folder->failure() : std::nullopt;
}

std::optional<std::string> RecordingPipeline::check() const
{
    // Asked first because a stored message names the cause, while a finished thread only shows
    // that something ended.
    if (auto message = signals_->first_error.get()) {
        return message;
    }
    for (const auto& thread : threads_) {
        if (thread.finished()) {
            return "a recording thread has ended";
        }
    }
    return std::nullopt;
}

}  // namespace vastrel
