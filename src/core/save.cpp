/*
 * Turns a backlog into a clip file: it takes snapshots of the streams, plans the clip from them,
 * muxes the plan and reports the clip's length in seconds or the first error. Folder creation and
 * cleanup after a failed mux happen around the muxing step. The same path can run on a thread of
 * its own, which delivers the outcome through a callback.
 */
#include "core/save.h"

#include <system_error>

#include "ff/mux.h"

namespace vastrel {

namespace {

StreamSnapshot snapshot_of(const StreamBacklog& stream)
{
    return StreamSnapshot{stream.description(), stream.snapshot()};
}

Result<> mux_clip(const ClipPlan& plan, const std::filesystem::path& path)
{
    std::vector<StreamDescription> descriptions;
    for (const ClipInput& input : plan.inputs) {
        // Descriptions go in the order of the plan's inputs, so the index passed to the writer
        // below names the matching stream.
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

bool nameable(const std::filesystem::path& path)
{
    return path.native().find('\0') == std::string::npos;
}

bool occupied(const std::filesystem::path& path)
{
    std::error_code error;
    // Looks at a link itself, not its target, so a link that points nowhere still counts as
    // occupied.
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

Result<> write_clip(const ClipPlan& plan, const std::filesystem::path& path)
{
    // A bare file name has no parent folder, so there is nothing to create.
    if (const std::filesystem::path folder = path.parent_path(); !folder.empty() && nameable(folder)) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return fail("{}", error.message());
        }
    }
    // Only a file this save created is deleted after a failure. A path with a NUL byte
    // names nothing that could have been created; cut at the NUL it would name another file.
    const bool deletable = nameable(path) && !occupied(path);
    auto muxed = mux_clip(plan, path);
    // An error from the removal is dropped, so the caller gets the muxing error that caused it.
    if (!muxed && deletable) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return muxed;
}

Result<double> save_clip(const PacketBacklog& backlog, const std::filesystem::path& path)
{
    // The video is taken before the pause and the audio after it, so audio packets stored in the
    // meantime are still included. The pause blocks the calling thread and is skipped without
    // audio tracks.
    const StreamSnapshot video = snapshot_of(backlog.video());
    std::vector<StreamSnapshot> audio;
    if (backlog.audio_count() > 0) {
        std::this_thread::sleep_for(audio_settle_time);
        for (std::size_t track = 0; track < backlog.audio_count(); ++track) {
            audio.push_back(snapshot_of(backlog.audio(track)));
        }
    }
    auto plan = plan_clip(video, audio);
    if (!plan) {
        return std::unexpected(std::move(plan).error());
    }
    if (auto written = write_clip(*plan, path); !written) {
        return std::unexpected(std::move(written).error());
    }
    return plan->seconds;
}

std::jthread start_save_thread(std::filesystem::path path, std::shared_ptr<const PacketBacklog> backlog,
                               std::function<void(SaveOutcome)> send)
{
    // The function takes no stop token, so a stop request does not cut a save short, and
    // destroying the returned thread waits for it to end.
    return std::jthread([path = std::move(path), backlog = std::move(backlog), send = std::move(send)]() mutable {
        auto seconds = save_clip(*backlog, path);
        SaveOutcome outcome = seconds ? SaveOutcome(SavedClip{std::move(path), *seconds})
                                      : SaveOutcome(std::unexpected(std::move(seconds).error()));
        // Runs on the save thread, before the backlog is let go. If this was the last owner, the
        // backlog is destroyed here too, after the outcome has been sent.
        send(std::move(outcome));
        backlog.reset();
    });
}

}  // namespace vastrel
