/*
 * Listens to the PipeWire registry for removed globals and runs the callback when the removed id
 * is that of the watched node.
 */
#include "video/wayland/pipewire_node_watch.h"

#include <utility>

namespace vastrel::video {

PipeWireNodeWatch::PipeWireNodeWatch(pw_core* core, uint32_t node_id, std::function<void()> on_removed)
    : node_id_(node_id), on_removed_(std::move(on_removed))
{
    registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry_ == nullptr) {
        return;  // the stream's own state is then the only sign of an end
    }
    registry_events_.version = PW_VERSION_REGISTRY_EVENTS;
    // The other handlers stay null, which PipeWire skips, so new globals are not reported here.
    registry_events_.global_remove = on_global_remove;
    pw_registry_add_listener(registry_, &registry_listener_, &registry_events_, this);
}

PipeWireNodeWatch::~PipeWireNodeWatch()
{
    if (registry_ != nullptr) {
        // The hook is unlinked while the registry that holds it in its listener list still exists.
        spa_hook_remove(&registry_listener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
}

void PipeWireNodeWatch::on_global_remove(void* data, uint32_t id)
{
    auto* self = static_cast<PipeWireNodeWatch*>(data);
    if (id == self->node_id_) {
        self->on_removed_();
    }
}

}  // namespace vastrel::video
