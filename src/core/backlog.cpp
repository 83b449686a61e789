#include "core/backlog.h"

#include <algorithm>

namespace vastrel {

StreamBacklog::StreamBacklog(StreamDescription description, uint32_t window_seconds)
    : description_(std::move(description)),
      window_ticks_(static_cast<int64_t>(window_seconds) * description_.time_base.den /
                    description_.time_base.num)
{
}

void StreamBacklog::push(AvPacketPtr packet_in)
{
    EncodedPacket packet = store_.store(std::move(packet_in));
    const int64_t limit = packet->pts - window_ticks_;
    std::lock_guard lock(mutex_);
    keyframe_pushed_ = keyframe_pushed_ || (packet->flags & AV_PKT_FLAG_KEY) != 0;
    packets_.push_back(std::move(packet));

    if (limit < last_limit_) {
        // A pts went backwards: the earlier walk may have gone too far; walk afresh.
        expired_count_ = 0;
        last_expired_key_ = 0;
    }
    last_limit_ = limit;

    // Walk on while packets lie at or before the limit, remembering the last keyframe.
    while (expired_count_ < packets_.size() && packets_[expired_count_]->pts <= limit) {
        if (packets_[expired_count_]->flags & AV_PKT_FLAG_KEY) {
            last_expired_key_ = expired_count_;
        }
        ++expired_count_;
    }

    // Drop everything before that keyframe; it becomes the front.
    const std::size_t cut = last_expired_key_;
    packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(cut));
    expired_count_ -= cut;
    last_expired_key_ = 0;
}

PacketSnapshot StreamBacklog::snapshot() const
{
    std::lock_guard lock(mutex_);
    return PacketSnapshot(packets_.begin(), packets_.end());
}

bool StreamBacklog::holds_keyframe() const
{
    std::lock_guard lock(mutex_);
    return keyframe_pushed_;
}

void StreamBacklog::forget_before(int64_t pts)
{
    std::lock_guard lock(mutex_);
    const auto kept = std::find_if(packets_.begin(), packets_.end(),
                                   [pts](const EncodedPacket& packet) { return packet->pts >= pts; });
    const auto dropped = static_cast<std::size_t>(kept - packets_.begin());
    packets_.erase(packets_.begin(), kept);
    expired_count_ -= std::min(dropped, expired_count_);
    keyframe_pushed_ = std::ranges::any_of(
        packets_, [](const EncodedPacket& packet) { return (packet->flags & AV_PKT_FLAG_KEY) != 0; });
}

uint64_t StreamBacklog::bytes() const
{
    std::lock_guard lock(mutex_);
    uint64_t total = 0;
    for (const EncodedPacket& packet : packets_) {
        total += static_cast<uint64_t>(packet->size);
    }
    return total;
}

PacketBacklog::PacketBacklog(StreamDescription video, const std::vector<StreamDescription>& audio,
                             uint32_t backlog_seconds)
    : video_(std::move(video), backlog_seconds)
{
    for (const StreamDescription& description : audio) {
        audio_.emplace_back(description, backlog_seconds + audio_extra_seconds);
    }
}

void PacketBacklog::forget_before(int64_t video_pts)
{
    video_.forget_before(video_pts);
    for (StreamBacklog& stream : audio_) {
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
    StreamBacklog& stream = backlog->audio(track);
    return [backlog = std::move(backlog), &stream](AvPacketPtr packet) {
        stream.push(std::move(packet));
    };
}

}  // namespace vastrel
