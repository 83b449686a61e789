#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/backlog_folder.h"
#include "core/disk_part.h"
#include "core/packet.h"
#include "core/packet_block.h"
#include "core/packet_queue.h"

namespace vastrel {

// A stream's packets at one moment: those on disk, then those in memory, each oldest
// first. Holding it keeps every packet valid (and every block file in place) however the
// live stream is trimmed afterwards; payloads are shared, never copied.
struct StreamSnapshot {
    StreamDescription description;
    PacketSnapshot packets;
    DiskSnapshot disk = {};
};

// One stream of the backlog: the last `window_ticks` of packets, trimmed at keyframes
// so that it always starts with one once trimming has begun. The packets are kept in
// memory, or with a folder in its block files: then memory holds only what is known of
// each block. When the disk backlog ends (a write failed), the stream goes on in memory
// after the packets already on disk, which stay until they leave the window.
//
// Threads: exactly one writer (the stream's encoder sink) calls push; any thread may
// call snapshot and bytes. The queue and the trimming state sit behind the one mutex,
// held only for queue operations and reference copies; the blocks are filled by the
// writer before it takes the lock.
class StreamBacklog {
public:
    // window_ticks = seconds × den / num of the stream's time base. With a folder the
    // stream writes its blocks there as `stream` (0 video, then the audio tracks).
    StreamBacklog(StreamDescription description, uint32_t window_seconds,
                  std::shared_ptr<BacklogFolder> folder = nullptr, std::size_t stream = 0);

    StreamBacklog(const StreamBacklog&) = delete;
    StreamBacklog& operator=(const StreamBacklog&) = delete;

    const StreamDescription& description() const { return description_; }
    int64_t window_ticks() const { return window_ticks_; }

    // Appends the packet (its payload copied into the stream's blocks) and drops whole
    // keyframe intervals that lie entirely before the newest packet's pts − window_ticks.
    // Packets are expected in ascending pts.
    void push(AvPacketPtr packet);

    // The packets held in memory: all of them in a backlog kept in memory.
    PacketSnapshot snapshot() const;
    // Everything, on disk and in memory, with the description: what a save reads.
    StreamSnapshot full_snapshot() const;

    // Sum of the payload sizes held.
    uint64_t bytes() const;

    // Whether a clip could start here: true from the first keyframe on, as trimming
    // only ever drops packets before a later keyframe; after forget_before, from the
    // first keyframe held then or pushed since.
    bool holds_keyframe() const;

    // Drops every packet whose pts lies before `pts` (a clip already holds them). Packets
    // pushed later stay, so the queue may then start short of a keyframe; a clip skips
    // those up to its first keyframe, and trimming drops them once that one expires.
    void forget_before(int64_t pts);

private:
    // Records the packet in a block file; false once the disk backlog has ended.
    bool write_to_disk(const AVPacket& packet, std::shared_ptr<const BlockFile>& new_file, uint64_t& length);
    // Drops what lies before the last keyframe at or before `limit`, on disk and in memory.
    void trim(int64_t limit, std::vector<DiskBlockView>& dropped);

    const StreamDescription description_;
    const int64_t window_ticks_;
    PacketStore store_;                     // the writer's alone
    std::optional<DiskWriter> disk_writer_;  // the writer's alone; none once the disk ended

    mutable std::mutex mutex_;
    DiskPart disk_;  // before the packets in memory
    PacketQueue packets_;
    // The front `expired_count_` packets are known to lie at or before an earlier limit;
    // `last_expired_key_` is the index of the last keyframe among them (0 when none).
    // Limits only grow while pts ascend, so each push resumes the walk where the last one
    // stopped instead of starting at the front again.
    std::size_t expired_count_ = 0;
    std::size_t last_expired_key_ = 0;
    int64_t last_limit_ = INT64_MIN;
    bool keyframe_pushed_ = false;
};

// The whole backlog of one recording: one video stream and zero to two audio streams.
// Shared by reference counting between the pipeline, its encoder sinks and any running
// save; each stream is locked on its own, never two at once.
class PacketBacklog {
public:
    // Extra seconds the audio streams keep, so that audio still covers the stretch from
    // the keyframe a clip starts at, up to one keyframe interval before the video window.
    static constexpr uint32_t audio_extra_seconds = 4;

    // With a folder the streams keep their packets there (see StreamBacklog); the
    // folder's "streams" file describes them for a recovery.
    PacketBacklog(StreamDescription video, const std::vector<StreamDescription>& audio,
                  uint32_t backlog_seconds, std::shared_ptr<BacklogFolder> folder = nullptr);

    PacketBacklog(const PacketBacklog&) = delete;
    PacketBacklog& operator=(const PacketBacklog&) = delete;

    StreamBacklog& video() { return video_; }
    const StreamBacklog& video() const { return video_; }
    std::size_t audio_count() const { return audio_.size(); }
    StreamBacklog& audio(std::size_t track) { return audio_.at(track); }
    const StreamBacklog& audio(std::size_t track) const { return audio_.at(track); }

    // Empties every stream of what lies before `video_pts` (video time base), each audio
    // stream of what starts before the same moment in its own time base.
    void forget_before(int64_t video_pts);

    // The folder of a disk backlog, also once it has ended; null for one in memory.
    const std::shared_ptr<BacklogFolder>& folder() const { return folder_; }

private:
    std::shared_ptr<BacklogFolder> folder_;
    StreamBacklog video_;
    std::deque<StreamBacklog> audio_;  // deque: the streams hold mutexes and never move
};

// Payload bytes held, stream by stream (video, then audio in order), each under its own
// lock; not an atomic total across streams.
uint64_t backlog_bytes(const PacketBacklog& backlog);

// Sinks for the encoders: each pushes into its stream and keeps the backlog alive.
PacketSink video_sink(std::shared_ptr<PacketBacklog> backlog);
PacketSink audio_sink(std::shared_ptr<PacketBacklog> backlog, std::size_t track);

}  // namespace vastrel
