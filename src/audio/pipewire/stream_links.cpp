/*
 * Works out the wanted links from plain tables of nodes and ports, without calling PipeWire. The
 * add and remove methods only record what was announced, in whatever order it comes; wanted()
 * joins the tables afresh on each call. A port therefore yields links only once its node is known
 * and taken by the filter and the capture node has a matching input.
 */
#include "audio/pipewire/stream_links.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vastrel::audio {
namespace {

enum class Side { left, right, both };

// The side of a stereo recording a channel belongs to; anything not plainly left or
// right (mono, centre, LFE, auxiliary channels) is heard on both.
Side side_of(std::string_view channel)
{
    // Names are compared exactly, so an empty or unknown channel name falls through to both sides.
    constexpr std::array<std::string_view, 10> left{"FL", "SL", "RL", "FLC", "RLC", "TFL", "TRL", "TSL", "FLW", "FLH"};
    constexpr std::array<std::string_view, 10> right{"FR", "SR", "RR", "FRC", "RRC", "TFR", "TRR", "TSR", "FRW", "FRH"};
    if (std::ranges::find(left, channel) != left.end()) {
        return Side::left;
    }
    if (std::ranges::find(right, channel) != right.end()) {
        return Side::right;
    }
    return Side::both;
}

}  // namespace

void StreamLinks::add_output_stream(uint32_t node, std::optional<int64_t> process_id, ProgramNames names)
{
    // An absent process id differs from ours too, so a stream that does not tell its process is
    // treated as another program's.
    if (process_id != own_process_id_) {
        linkable_nodes_[node] = std::move(names);
    }
}

void StreamLinks::add_port(uint32_t port, uint32_t node, bool is_output, std::string channel)
{
    ports_[port] = Port{node, is_output, std::move(channel)};
}

void StreamLinks::remove(uint32_t id)
{
    // Nodes and ports share one id space, so the id alone does not tell which table holds it. A
    // removed node's ports may stay behind: without the node they yield no links.
    linkable_nodes_.erase(id);
    ports_.erase(id);
    if (capture_node_ == id) {
        capture_node_.reset();
    }
}

std::vector<PortLink> StreamLinks::wanted() const
{
    std::vector<PortLink> links;
    if (!capture_node_) {
        return links;
    }
    std::optional<uint32_t> left_input;
    std::optional<uint32_t> right_input;
    for (const auto& [id, port] : ports_) {
        if (port.node == *capture_node_ && !port.is_output) {
            (port.channel == "FR" ? right_input : left_input) = id;
        }
    }
    for (const auto& [id, port] : ports_) {
        if (!port.is_output) {
            continue;
        }
        const auto program = linkable_nodes_.find(port.node);
        if (program == linkable_nodes_.end() || !filter_.takes(program->second)) {
            continue;
        }
        // With inputs 51 (left) and 52 (right), an FL port 41 gives 41 to 51 only, while a mono
        // port 43 gives 43 to 51 and 43 to 52.
        const Side side = side_of(port.channel);
        if (left_input && side != Side::right) {
            links.push_back({port.node, id, *capture_node_, *left_input});
        }
        if (right_input && side != Side::left) {
            links.push_back({port.node, id, *capture_node_, *right_input});
        }
    }
    std::ranges::sort(links);
    return links;
}

}  // namespace vastrel::audio
