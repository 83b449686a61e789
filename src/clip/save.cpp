/*
 * Turns a packet backlog into a clip on disk. A save takes snapshots, plans the clip from them,
 * muxes the planned streams and gives the file its name only once the muxing has succeeded. Both
 * save_clip overloads share save_range, which also returns the clip's end so that the clearing
 * overload knows how much to forget. start_save_thread runs that overload in the background. The
 * first step that fails returns its error and the later steps do not run.
 */
#include "clip/save.h"


#include "clip/clip_file.h"
#include "ff/mux.h"

namespace vastrel {

namespace {

Result<> mux_clip(const ClipPlan& plan, const std::filesystem::path& path)
{
    // The descriptions keep the order of plan.inputs, because the writer is told by index which
    // stream a packet belongs to.
    std::vector<StreamDescription> descriptions;
    for (const ClipInput& input : plan.inputs) {
        descriptions.push_back(input.description);
    }
    auto writer = ff::ClipWriter::open(path, descriptions);
    if (!writer) {
        return std::unexpected(std::move(writer).error());
    }
    auto written = interleave_clip(plan, [&](std::size_t index, const AVPacket& packet, int64_t offset) {
        return writer->write(index, packet, offset);
    });
    if (!written) {
        return written;
    }
    return std::move(*writer).finish();
}

}  // namespace

Result<std::filesystem::path> write_clip(const ClipPlan& plan, const std::filesystem::path& path)
{
    auto file = ClipFile::create(path);
    if (!file) {
        return std::unexpected(std::move(file).error());
    }
    // Muxes through the handle's path, not the requested one. A failure returns before name() is
    // called, so no unfinished file appears under the clip's name.
    if (auto muxed = mux_clip(plan, file->handle_path()); !muxed) {
        return std::unexpected(std::move(muxed).error());
    }
    return file->name();
}

namespace {

// The clip saved, and where its video ends (exclusive, video time base).
struct SavedRange {
    SavedClip clip;
    int64_t end = 0;
};

Result<SavedRange> save_range(const PacketBacklog& backlog, const std::filesystem::path& path,
                              std::optional<uint32_t> last_seconds)
{
    const StreamSnapshot video = backlog.video().full_snapshot();
    std::vector<StreamSnapshot> audio;
    if (backlog.audio_count() > 0) {
        // The video snapshot must come before this wait and the audio after it, or the clip's last
        // pictures could lack sound. Without audio tracks there is no wait.
        std::this_thread::sleep_for(audio_settle_time);
        for (std::size_t track = 0; track < backlog.audio_count(); ++track) {
            audio.push_back(backlog.audio(track).full_snapshot());
        }
    }
    auto plan = plan_clip(video, audio, last_seconds);
    if (!plan) {
        return std::unexpected(std::move(plan).error());
    }
    auto written = write_clip(*plan, path);
    if (!written) {
        return std::unexpected(std::move(written).error());
    }
    return SavedRange{SavedClip{std::move(*written), plan->seconds}, plan->end};
}

}  // namespace

Result<SavedClip> save_clip(const PacketBacklog& backlog, const std::filesystem::path& path,
                            std::optional<uint32_t> last_seconds)
{
    auto saved = save_range(backlog, path, last_seconds);
    if (!saved) {
        return std::unexpected(std::move(saved).error());
    }
    return std::move(saved->clip);
}

Result<SavedClip> save_clip(PacketBacklog& backlog, const std::filesystem::path& path,
                            std::optional<uint32_t> last_seconds, AfterSave after)
{
    auto saved = save_range(backlog, path, last_seconds);
    if (!saved) {
        return std::unexpected(std::move(saved).error());
    }
    if (after == AfterSave::clear) {
        // Up to the clip's end, not the moment it is done: what came meanwhile is the next clip's.
        backlog.forget_before(saved->end);
    }
    return std::move(saved->clip);
}

Result<> check_last_seconds(uint32_t seconds, uint32_t backlog_seconds)
{
    // With a backlog of 120 seconds, 1 and 120 pass while 0 and 121 fail.
    if (seconds < 1 || seconds > backlog_seconds) {
        return fail("the last {} seconds cannot be saved: the length must be 1 to {} seconds, the length of the backlog",
                    seconds, backlog_seconds);
    }
    return {};
}

std::jthread start_save_thread(std::filesystem::path path, std::shared_ptr<PacketBacklog> backlog,
                               std::function<void(SaveOutcome)> send, std::optional<uint32_t> last_seconds,
                               AfterSave after)
{
    // The thread holds its own backlog reference, so the caller may drop its own meanwhile.
    // Destroying the returned jthread waits until the save has ended; send runs on the save
    // thread.
    return std::jthread([path = std::move(path), backlog = std::move(backlog), send = std::move(send),
                         last_seconds, after]() mutable {
        send(save_clip(*backlog, path, last_seconds, after));
        backlog.reset();
    });
}

}  // namespace vastrel
