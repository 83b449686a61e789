#pragma once

#include <cstdint>
#include <functional>

#include <pipewire/pipewire.h>

namespace vastrel::video {

// Tells when one node leaves the PipeWire graph. A screen cast's node goes when the
// user stops sharing, the shared window closes or the compositor dies; the stream that
// reads it is not told reliably (WirePlumber 0.4 errors it, 0.5 leaves it idle), the
// removal of the node is seen on every version.
// Threads: made, called back and destroyed on the PipeWire loop's thread (or with the
// loop's lock held).
class PipeWireNodeWatch {
public:
    PipeWireNodeWatch(pw_core* core, uint32_t node_id, std::function<void()> on_removed);
    PipeWireNodeWatch(const PipeWireNodeWatch&) = delete;
    PipeWireNodeWatch& operator=(const PipeWireNodeWatch&) = delete;
    ~PipeWireNodeWatch();

private:
    static void on_global_remove(void* data, uint32_t id);

    uint32_t node_id_;
    std::function<void()> on_removed_;
    pw_registry* registry_ = nullptr;
    spa_hook registry_listener_{};
    pw_registry_events registry_events_{};
};

}  // namespace vastrel::video
