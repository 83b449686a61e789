/*
 * Selects the packets of a clip from stream snapshots and hands them out in file order. plan_clip
 * fixes the start and end on the video stream, then converts both to each audio stream's time base
 * and cuts that stream to match. interleave_clip merges the resulting ranges by time. The plan
 * holds only views of the packets, so the snapshots must stay alive and unchanged until the merge
 * is done.
 */
#include "core/clip_plan.h"

#include <algorithm>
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

}  // namespace

Result<ClipPlan> plan_clip(const StreamSnapshot& video, std::span<const StreamSnapshot> audio,
                           std::optional<uint32_t> last_seconds)
{
    const PacketSnapshot& packets = video.packets;
    auto keyframe = std::find_if(packets.begin(), packets.end(), is_keyframe);
    // An empty snapshot also ends here, so packets.back() below has an element to refer to.
    if (keyframe == packets.end()) {
        return fail("the backlog holds no keyframe yet");
    }

    ClipPlan plan;
    // Some encoders (libx264 among them) leave the duration unset; video is stamped in
    // frame slots, so the last frame then lasts one tick.
    plan.end = packets.back()->pts + std::max<int64_t>(packets.back()->duration, 1);
    const AVRational video_time_base = video.description.time_base;
    if (last_seconds) {
        // With a time base of 1/60, an end of 600 and 5 seconds asked for, this is 600 − 300 =
        // 300.
        const int64_t latest_start = plan.end - av_rescale_q(*last_seconds, AVRational{1, 1}, video_time_base);
        // The comparison is strict so that a keyframe exactly at latest_start still lies before
        // `after` and can be chosen.
        const auto after = std::find_if(keyframe, packets.end(), [latest_start](const EncodedPacket& packet) {
            return packet->pts > latest_start;
        });
        // The last keyframe before `after`; the first keyframe stays when there is none.
        const auto later = std::find_if(std::make_reverse_iterator(after), std::make_reverse_iterator(keyframe),
                                        is_keyframe);
        if (later != std::make_reverse_iterator(keyframe)) {
            // The base of a reverse iterator is one past the element it refers to, hence the step
            // back.
            keyframe = std::prev(later.base());
        }
    }
    plan.start = (*keyframe)->pts;
    plan.seconds = static_cast<double>(plan.end - plan.start) * video_time_base.num / video_time_base.den;
    plan.inputs.push_back(ClipInput{
        .description = video.description,
        .packets = std::span<const EncodedPacket>(keyframe, packets.end()),
        .offset = plan.start,
    });

    for (const StreamSnapshot& stream : audio) {
        const AVRational time_base = stream.description.time_base;
        // The video limits are rescaled because pts of different streams are not comparable as
        // plain numbers.
        const int64_t audio_start = av_rescale_q(plan.start, video_time_base, time_base);
        const int64_t audio_end = av_rescale_q(plan.end, video_time_base, time_base);
        // The range is half open: a packet that begins before the start is left out even if its
        // sound reaches past it, and one that begins at the end is left out too.
        const std::size_t first = first_at_or_after(stream.packets, audio_start);
        // Keeps last − first from wrapping around, as both are unsigned.
        const std::size_t last = std::max(first, first_at_or_after(stream.packets, audio_end));
        plan.inputs.push_back(ClipInput{
            .description = stream.description,
            .packets = std::span<const EncodedPacket>(stream.packets).subspan(first, last - first),
            .offset = audio_start,
        });
    }
    return plan;
}

Result<> interleave_clip(const ClipPlan& plan, const ClipPacketWrite& write)
{
    // One read position per input; an input is finished when its position reaches its packet
    // count.
    std::vector<std::size_t> next(plan.inputs.size(), 0);
    for (;;) {
        // The input whose next packet starts first; strict comparison keeps the lower
        // index on a tie, so video precedes audio and track 1 precedes track 2.
        std::optional<std::size_t> chosen;
        int64_t chosen_time = 0;
        for (std::size_t index = 0; index < plan.inputs.size(); ++index) {
            const ClipInput& input = plan.inputs[index];
            if (next[index] == input.packets.size()) {
                continue;
            }
            // The time stays in the input's own time base, and av_compare_ts weighs the two bases:
            // video tick 1 of 1/60 (16.7 ms) goes before audio tick 1024 of 1/48000 (21.3 ms).
            const int64_t time = input.packets[next[index]]->pts - input.offset;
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
        // The packet is passed with its original timestamps; taking off the offset is left to the
        // callback.
        if (auto written = write(*chosen, *input.packets[next[*chosen]], input.offset); !written) {
            return written;
        }
        ++next[*chosen];
    }
}

}  // namespace vastrel
