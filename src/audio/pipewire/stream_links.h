#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/program_filter.h"

namespace vastrel::audio {

// One link from a program's output port to an input port of our capture stream.
struct PortLink {
    uint32_t output_node = 0;
    uint32_t output_port = 0;
    uint32_t input_node = 0;
    uint32_t input_port = 0;
    auto operator<=>(const PortLink&) const = default;
};

// Which links our capture stream needs in the sound server's graph, from what the
// server announced: every output port of every other program's output stream goes to
// our input port of the same side. Mono and centre channels go to both sides, as a
// stereo output plays them. Streams of our own process are never linked, so our own
// sounds stay out of the recording. Of the other programs only those the filter takes
// are linked; a change of the filter changes the links at once.
//
// Objects arrive in any order (a port before its node, a node's process id only once
// its details are read); wanted() always reflects what is known now.
class StreamLinks {
public:
    explicit StreamLinks(int64_t own_process_id) : own_process_id_(own_process_id) {}

    // An output stream of some program, or new details of one; `process_id` is absent
    // when it did not say.
    void add_output_stream(uint32_t node, std::optional<int64_t> process_id, ProgramNames names = {});
    void set_filter(ProgramFilter filter) { filter_ = std::move(filter); }
    void add_port(uint32_t port, uint32_t node, bool is_output, std::string channel);
    void set_capture_node(uint32_t node) { capture_node_ = node; }
    // A node or port went away.
    void remove(uint32_t id);

    // Sorted, without duplicates.
    std::vector<PortLink> wanted() const;

private:
    struct Port {
        uint32_t node = 0;
        bool is_output = false;
        std::string channel;
    };

    int64_t own_process_id_;
    ProgramFilter filter_;
    std::optional<uint32_t> capture_node_;
    // Output streams of other programs, by the names the filter goes by.
    std::map<uint32_t, ProgramNames> linkable_nodes_;
    std::map<uint32_t, Port> ports_;
};

}  // namespace vastrel::audio
