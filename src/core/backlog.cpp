/*
 * Keeps the recent encoded packets of a video stream and its audio streams, so that a clip can
 * start in what has already passed. A sink moves each packet into push, which tries the stream's
 * disk writer first and copies into memory blocks otherwise, then queues the result and trims
 * under the stream's mutex. Snapshots and byte counts take the same mutex. A stream that gives up
 * its disk writer does not get it back, so its disk part is always older than its packets in
 * memory; trimming and forgetting rely on that order.
 */
#include "core/backlog.h"

#include "core/backlog_streams.h"

#include <algorithm>

namespace vastrel {

// The window is computed from description_, as the parameter has been moved from by then; this
// needs description_ declared before window_ticks_. With a time base of 1/90000, 30 seconds become
// 30 × 90000 / 1 = 2700000 ticks.
StreamBacklog::StreamBacklog(StreamDescription description, uint32_t window_seconds,
                             std::shared_ptr<BacklogFolder> folder, std::size_t stream)
    : description_(std::move(description)),
      window_ticks_(static_cast<int64_t>(window_seconds) * description_.time_base.den /
                    description_.time_base.num)
{
    if (folder) {
        disk_writer_.emplace(std::move(folder), stream);
    }
}

// Runs without the mutex, as only the writer touches disk_writer_. On false the two outputs are
// left as they were, and push stores the same packet in memory instead.
bool StreamBacklog::write_to_disk(const AVPacket& packet, std::shared_ptr<const BlockFile>& new_file,
                                  uint64_t& length)
{
    if (!disk_writer_) {
        return false;
    }
    // A full disk, or another stream's failure: memory from here on.
    BacklogFolder& folder = disk_writer_->folder();
    if (folder.ended()) {
        disk_writer_.reset();
        return false;
    }
    auto written = disk_writer_->write(packet);
    if (!written) {
        // The folder is shared, so the other streams see ended() at their next packet and go over
        // to memory too.
        folder.end(std::move(written).error());
        disk_writer_.reset();
        return false;
    }
    new_file = std::move(written->new_file);
    length = written->length;
    return true;
}

void StreamBacklog::push(AvPacketPtr packet)
{
    drop_encoder_statistics(*packet);
    std::shared_ptr<const BlockFile> new_file;
    uint64_t record_length = 0;
    const bool on_disk = write_to_disk(*packet, new_file, record_length);
    // Stored before the lock; the encoder's packet is freed once the push is done.
    const EncodedPacket stored = on_disk ? EncodedPacket() : store_.store(*packet);
    // Age is measured against this packet's pts, not a clock: at pts 2790000 with a window of
    // 2700000 ticks, the limit is 90000.
    const int64_t limit = packet->pts - window_ticks_;
    // Declared before the lock: removing their files waits until it is released.
    std::vector<DiskBlockView> dropped;
    std::lock_guard lock(mutex_);
    keyframe_pushed_ = keyframe_pushed_ || (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (on_disk) {
        disk_.add(std::move(new_file), *packet, record_length);
    } else {
        packets_.push(stored);
    }
    trim(limit, dropped);
}

void StreamBacklog::trim(int64_t limit, std::vector<DiskBlockView>& dropped)
{
    if (packets_.empty()) {
        disk_.trim(limit, dropped);
        return;
    }
    if (limit < last_limit_) {
        // A pts went backwards: the earlier walk may have gone too far; walk afresh.
        expired_count_ = 0;
        last_expired_key_ = 0;
    }
    last_limit_ = limit;

    // Walk on while packets lie at or before the limit, remembering the last keyframe.
    bool key_expired = false;
    while (expired_count_ < packets_.size() && packets_[expired_count_].pts <= limit) {
        if (packets_[expired_count_].flags & AV_PKT_FLAG_KEY) {
            last_expired_key_ = expired_count_;
            key_expired = true;
        }
        ++expired_count_;
    }
    if (!disk_.empty()) {
        // The disk part lies before every packet in memory: gone once a keyframe in memory
        // has expired, otherwise trimmed on its own.
        if (key_expired || (expired_count_ > 0 && (packets_[0].flags & AV_PKT_FLAG_KEY) != 0)) {
            disk_.clear(dropped);
        } else {
            disk_.trim(limit, dropped);
            // The memory packets stay uncut while the disk part still holds the keyframe they
            // follow; expired_count_ is kept, so the next push resumes the walk here.
            return;
        }
    }

    // Drop everything before that keyframe; it becomes the front.
    const std::size_t cut = last_expired_key_;
    // For pts 0 (key), 10, 20, 30 (key), 40 and limit 35, the walk counts four packets and notes
    // index 3. Three are erased, 30 becomes the front, and expired_count_ falls to 1.
    packets_.erase_front(cut);
    expired_count_ -= cut;
    last_expired_key_ = 0;
}

PacketSnapshot StreamBacklog::snapshot() const
{
    std::lock_guard lock(mutex_);
    return packets_.snapshot();
}

StreamSnapshot StreamBacklog::full_snapshot() const
{
    // One lock covers both parts, so no trim can fall between copying the memory packets and the
    // disk blocks.
    std::lock_guard lock(mutex_);
    return StreamSnapshot{description_, packets_.snapshot(), disk_.snapshot()};
}

bool StreamBacklog::holds_keyframe() const
{
    std::lock_guard lock(mutex_);
    return keyframe_pushed_;
}

void StreamBacklog::forget_before(int64_t pts)
{
    // Outlives the lock for the same reason as the list in push.
    std::vector<DiskBlockView> passed;
    std::lock_guard lock(mutex_);
    disk_.forget_before(pts, passed);
    std::size_t dropped = 0;
    while (dropped < packets_.size() && packets_[dropped].pts < pts) {
        ++dropped;
    }
    packets_.erase_front(dropped);
    // Dropping 2 of 3 expired packets leaves 1; dropping 5 leaves 0, where a plain subtraction
    // would wrap. last_expired_key_ needs no change, as trim always leaves it at 0.
    expired_count_ -= std::min(dropped, expired_count_);
    // Worked out again from what is left, so it can turn false; memory is scanned only when the
    // disk part has no keyframe.
    keyframe_pushed_ = disk_.holds_key();
    for (std::size_t i = 0; i < packets_.size() && !keyframe_pushed_; ++i) {
        keyframe_pushed_ = (packets_[i].flags & AV_PKT_FLAG_KEY) != 0;
    }
}

uint64_t StreamBacklog::bytes() const
{
    std::lock_guard lock(mutex_);
    return disk_.bytes() + packets_.bytes();
}

PacketBacklog::PacketBacklog(StreamDescription video, const std::vector<StreamDescription>& audio,
                             uint32_t backlog_seconds, std::shared_ptr<BacklogFolder> folder)
    : folder_(std::move(folder)), video_(std::move(video), backlog_seconds, folder_, 0)
{
    for (const StreamDescription& description : audio) {
        // The size is read before the new stream is added, so the first audio track writes as
        // stream 1, next to video's 0.
        audio_.emplace_back(description, backlog_seconds + audio_extra_seconds, folder_, audio_.size() + 1);
    }
    if (folder_) {
        std::vector<StreamDescription> streams{video_.description()};
        streams.insert(streams.end(), audio.begin(), audio.end());
        // The streams already have their writers by now; after a failure here each finds the
        // folder ended at its first push and keeps to memory.
        if (auto written = folder_->write_file(streams_file_name, encode_streams(streams)); !written) {
            folder_->end(std::move(written).error());
        }
    }
}

void PacketBacklog::forget_before(int64_t video_pts)
{
    video_.forget_before(video_pts);
    for (StreamBacklog& stream : audio_) {
        // A video pts of 180000 at 1/90000 is 2 seconds, hence 96000 for audio at 1/48000.
        stream.forget_before(av_rescale_q(video_pts, video_.description().time_base, stream.description().time_base));
    }
}

uint64_t backlog_bytes(const PacketBacklog& backlog)
{
    uint64_t total = backlog.video().bytes();
    for (std::size_t track = 0; track < backlog.audio_count(); ++track) {
        total += backlog.audio(track).bytes();
    }
    return total;
}

PacketSink video_sink(std::shared_ptr<PacketBacklog> backlog)
{
    return [backlog = std::move(backlog)](AvPacketPtr packet) {
        backlog->video().push(std::move(packet));
    };
}

PacketSink audio_sink(std::shared_ptr<PacketBacklog> backlog, std::size_t track)
{
    // Taken before the pointer is moved into the sink. The reference stays valid because the sink
    // owns the backlog, and a track out of range throws here, not at the first packet.
    StreamBacklog& stream = backlog->audio(track);
    return [backlog = std::move(backlog), &stream](AvPacketPtr packet) {
        stream.push(std::move(packet));
    };
}

}  // namespace vastrel
