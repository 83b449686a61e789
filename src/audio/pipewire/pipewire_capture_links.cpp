/*
 * Follows PipeWire's registry and keeps the capture's links in step with it. An output stream
 * takes two steps: its announcement makes on_global bind the node, and the node's info event later
 * hands its process id and names to StreamLinks. Ports go to StreamLinks straight from their
 * announcement. Each of these changes, and each removal, ends in update_links, which compares the
 * wanted links with made_links and creates or destroys only the difference.
 */
#include <spa/utils/string.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "audio/pipewire/pipewire_capture_graph.h"

namespace vastrel::audio {
namespace {

using Graph = PipeWireCapture::Graph;

// The whole text has to be a number that fits: "123" gives 123, while "12x" gives nothing because
// parsing stops before the end.
std::optional<int64_t> parse_integer(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc() || rest != end) {
        return std::nullopt;
    }
    return value;
}

void on_node_info(void* data, const pw_node_info* info)
{
    auto* bound = static_cast<Graph::BoundNode*>(data);
    // Info events also report other changes of a node, such as its state; without the properties
    // flag there is nothing new to learn about the program.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0 || info->props == nullptr) {
        return;
    }
    const auto text = [&](const char* key) {
        const char* value = spa_dict_lookup(info->props, key);
        return std::string(value != nullptr ? value : "");
    };
    // A later event for the same node overwrites its names, so the filter is applied again to what
    // the program calls itself now.
    bound->graph->links.add_output_stream(bound->id,
                                          parse_integer(spa_dict_lookup(info->props, PW_KEY_APP_PROCESS_ID)),
                                          ProgramNames{text(PW_KEY_APP_NAME), text(PW_KEY_APP_PROCESS_BINARY)});
    bound->graph->update_links();
}

const pw_node_events node_events = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = on_node_info;
    return events;
}();

void on_global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* graph = static_cast<Graph*>(data);
    if (props == nullptr) {
        return;
    }
    if (spa_streq(type, PW_TYPE_INTERFACE_Node)) {
        const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        // connect() reads this flag after its round trip and refuses a server that has announced
        // no sink by then.
        if (spa_streq(media_class, "Audio/Sink")) {
            graph->has_audio_output = true;
        } else if (spa_streq(media_class, "Stream/Output/Audio")) {
            graph->bind_output_stream(id);
        }
    } else if (spa_streq(type, PW_TYPE_INTERFACE_Port)) {
        const auto node = parse_integer(spa_dict_lookup(props, PW_KEY_NODE_ID));
        const char* channel = spa_dict_lookup(props, PW_KEY_AUDIO_CHANNEL);
        // A port is only useful through its node, so one without a readable node id is dropped.
        if (node) {
            graph->links.add_port(id, static_cast<uint32_t>(*node),
                                  spa_streq(spa_dict_lookup(props, PW_KEY_PORT_DIRECTION), "out"),
                                  channel != nullptr ? channel : "");
            graph->update_links();
        }
    }
}

void on_global_remove(void* data, uint32_t id) { static_cast<Graph*>(data)->forget(id); }

const pw_registry_events registry_events = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = on_global;
    events.global_remove = on_global_remove;
    return events;
}();

}  // namespace

// connect() calls this before it sends its sync: the announcements are then handled ahead of the
// reply that ends the wait.
Result<> Graph::watch_registry()
{
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry == nullptr) {
        return fail("read PipeWire's objects: {}", std::strerror(errno));
    }
    pw_registry_add_listener(registry, &registry_listener, &registry_events, this);
    return {};
}

void Graph::bind_output_stream(uint32_t id)
{
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (proxy == nullptr) {
        return;
    }
    // On the heap because the listener keeps both the hook's address and this pointer; neither may
    // move while the node stays bound.
    auto bound = std::make_unique<BoundNode>();
    bound->graph = this;
    bound->id = id;
    bound->proxy = proxy;
    pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &bound->listener, &node_events, bound.get());
    bound_nodes[id] = std::move(bound);
}

void Graph::forget(uint32_t id)
{
    // Runs for every removed object, also kinds never stored here, for which both lookups find
    // nothing. The id has to leave links before update_links, or its links would still count as
    // wanted.
    links.remove(id);
    if (const auto found = bound_nodes.find(id); found != bound_nodes.end()) {
        // The hook lives inside the BoundNode, so it is taken off its list before the erase frees
        // that memory.
        spa_hook_remove(&found->second->listener);
        pw_proxy_destroy(found->second->proxy);
        bound_nodes.erase(found);
    }
    update_links();
}

void Graph::update_links()
{
    const auto wanted = links.wanted();
    // Links whose ports went away are gone on the server already; dropping the proxy
    // frees our side.
    std::erase_if(made_links, [&](const auto& made) {
        // Relies on wanted() returning its links sorted, in the order PortLink compares by.
        if (std::ranges::binary_search(wanted, made.first)) {
            return false;
        }
        pw_proxy_destroy(made.second);
        return true;
    });
    for (const auto& link : wanted) {
        // A link that already exists is left alone, so a change to one program does not interrupt
        // the others.
        if (made_links.contains(link)) {
            continue;
        }
        // Without lingering, the link's life is tied to our connection.
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", link.output_node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", link.output_port);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", link.input_node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", link.input_port);
        auto* proxy = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        // A link that could not be requested is not recorded, so the next update_links tries it
        // again.
        if (proxy != nullptr) {
            made_links.emplace(link, proxy);
        }
    }
}

}  // namespace vastrel::audio
