#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/packet.h"
#include "core/packet_block.h"

namespace vastrel {

// A stream's packets at one moment, oldest first. Holding it keeps every packet valid
// however the live queue is trimmed afterwards; payloads are shared, never copied.
using PacketSnapshot = std::vector<EncodedPacket>;

// The packets a stream holds in memory, oldest first: its blocks in order, each with the
// run of its records still held. It costs a handle per block, not one per packet; the
// records are reached by their position in the queue.
//
// Threads: none of its own; the stream's lock guards it.
class PacketQueue {
public:
    // Appends a packet just stored; packets of one block come in the order stored.
    void push(const EncodedPacket& packet);

    std::size_t size() const { return blocks_.empty() ? 0 : next_sequence_ - blocks_.front().sequence; }
    bool empty() const { return blocks_.empty(); }
    const PacketRecord& operator[](std::size_t index) const;

    // Drops the oldest `count` packets, and every block left without one.
    void erase_front(std::size_t count);

    // Sum of the payload sizes held.
    uint64_t bytes() const { return bytes_; }

    // A handle to each packet held.
    PacketSnapshot snapshot() const;

private:
    struct HeldBlock {
        std::shared_ptr<const PacketBlock> block;
        uint64_t sequence = 0;  // of record `first`, counting every packet pushed
        std::size_t first = 0;  // the block's records [first, end) are held
        std::size_t end = 0;
    };

    std::deque<HeldBlock> blocks_;
    uint64_t next_sequence_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace vastrel
