#include "core/clip_plan.h"

#include <algorithm>
#include <deque>
#include <optional>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vastrel {

namespace {

// Position of the first packet with pts ≥ `pts`, by bisection over ascending pts.
std::size_t first_at_or_after(const PacketSnapshot& packets, int64_t pts)
{
    const auto found = std::partition_point(packets.begin(), packets.end(),
                                            [pts](const EncodedPacket& packet) { return packet->pts < pts; });
    return static_cast<std::size_t>(found - packets.begin());
}

bool is_keyframe(const EncodedPacket& packet) { return (packet->flags & AV_PKT_FLAG_KEY) != 0; }

// Where a clip of the stream may start: the pts of its keyframes, oldest first.
std::vector<int64_t> clip_starts(const StreamSnapshot& stream)
{
    std::vector<int64_t> starts;
    for (const DiskBlockView& block : stream.disk.blocks) {
        for (const BlockKey& key : block.summary.keys) {
            if (key.pts >= stream.disk.front) {
                starts.push_back(key.pts);
            }
        }
    }
    for (const EncodedPacket& packet : stream.packets) {
        if (is_keyframe(packet)) {
            starts.push_back(packet->pts);
        }
    }
    return starts;
}

// The end of the newest packet (exclusive). Some encoders (libx264 among them) leave the
// duration unset; video is stamped in frame slots, so the last frame then lasts one tick.
int64_t stream_end(const StreamSnapshot& stream)
{
    if (!stream.packets.empty()) {
        return stream.packets.back()->pts + std::max<int64_t>(stream.packets.back()->duration, 1);
    }
    const BlockSummary& last = stream.disk.blocks.back().summary;
    return last.last_pts + std::max<int64_t>(last.last_duration, 1);
}

// The stream's packets with from ≤ pts < to.
ClipInput clip_input(const StreamSnapshot& stream, int64_t from, int64_t to, int64_t offset)
{
    ClipInput input{.description = stream.description, .packets = {}, .offset = offset};
    input.disk.from = std::max(from, stream.disk.front);
    input.disk.to = to;
    for (const DiskBlockView& block : stream.disk.blocks) {
        if (block.summary.last_pts >= input.disk.from && block.summary.first_pts < to) {
            input.disk.blocks.push_back(block);
        }
    }
    const std::size_t first = first_at_or_after(stream.packets, from);
    const std::size_t last = std::max(first, first_at_or_after(stream.packets, to));
    input.packets = std::span<const EncodedPacket>(stream.packets).subspan(first, last - first);
    return input;
}

}  // namespace

Result<ClipPlan> plan_clip(const StreamSnapshot& video, std::span<const StreamSnapshot> audio,
                           std::optional<uint32_t> last_seconds)
{
    const std::vector<int64_t> starts = clip_starts(video);
    if (starts.empty()) {
        return fail("the backlog holds no keyframe yet");
    }

    ClipPlan plan;
    plan.end = stream_end(video);
    plan.start = starts.front();
    const AVRational video_time_base = video.description.time_base;
    if (last_seconds) {
        const int64_t latest_start = plan.end - av_rescale_q(*last_seconds, AVRational{1, 1}, video_time_base);
        // The last keyframe at or before that; the first keyframe stays when there is none.
        const auto after = std::ranges::upper_bound(starts, latest_start);
        if (after != starts.begin()) {
            plan.start = *std::prev(after);
        }
    }
    plan.seconds = static_cast<double>(plan.end - plan.start) * video_time_base.num / video_time_base.den;
    plan.inputs.push_back(clip_input(video, plan.start, plan.end, plan.start));

    for (const StreamSnapshot& stream : audio) {
        const AVRational time_base = stream.description.time_base;
        const int64_t audio_start = av_rescale_q(plan.start, video_time_base, time_base);
        const int64_t audio_end = av_rescale_q(plan.end, video_time_base, time_base);
        plan.inputs.push_back(clip_input(stream, audio_start, audio_end, audio_start));
    }
    return plan;
}

namespace {

// One input's packets in order: those on disk, then those in memory.
class InputReader {
public:
    explicit InputReader(const ClipInput& input) : input_(input), disk_(input.disk) {}
    // The current packet may be a member.
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // The packet next in turn, null once all are written.
    const AVPacket* current() const { return current_; }

    Result<> advance()
    {
        if (!disk_done_) {
            auto packet = disk_.next();
            if (!packet) {
                return std::unexpected(std::move(packet).error());
            }
            current_ = *packet;
            disk_done_ = current_ == nullptr;
            if (current_ != nullptr) {
                return {};
            }
        }
        if (next_ == input_.packets.size()) {
            current_ = nullptr;
            return {};
        }
        memory_packet_ = input_.packets[next_++].view();
        current_ = &memory_packet_;
        return {};
    }

private:
    const ClipInput& input_;
    DiskRangeReader disk_;
    bool disk_done_ = false;
    std::size_t next_ = 0;
    AVPacket memory_packet_{};  // a view of the packet in memory next in turn
    const AVPacket* current_ = nullptr;
};

}  // namespace

Result<> interleave_clip(const ClipPlan& plan, const ClipPacketWrite& write)
{
    std::deque<InputReader> readers;  // deque: a reader never moves
    for (const ClipInput& input : plan.inputs) {
        if (auto first = readers.emplace_back(input).advance(); !first) {
            return first;
        }
    }
    for (;;) {
        // The input whose next packet starts first; strict comparison keeps the lower
        // index on a tie, so video precedes audio and track 1 precedes track 2.
        std::optional<std::size_t> chosen;
        int64_t chosen_time = 0;
        for (std::size_t index = 0; index < plan.inputs.size(); ++index) {
            const ClipInput& input = plan.inputs[index];
            if (readers[index].current() == nullptr) {
                continue;
            }
            const int64_t time = readers[index].current()->pts - input.offset;
            if (!chosen || av_compare_ts(time, input.description.time_base, chosen_time,
                                         plan.inputs[*chosen].description.time_base) < 0) {
                chosen = index;
                chosen_time = time;
            }
        }
        if (!chosen) {
            return {};
        }
        const ClipInput& input = plan.inputs[*chosen];
        if (auto written = write(*chosen, *readers[*chosen].current(), input.offset); !written) {
            return written;
        }
        if (auto next = readers[*chosen].advance(); !next) {
            return next;
        }
    }
}

}  // namespace vastrel
