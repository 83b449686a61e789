#pragma once

#include <cstddef>
#include <memory>

#include "core/packet.h"

namespace vastrel {

// Packets stored back to back in one large allocation, each as its AVPacket followed by
// its payload, and freed together when the last handle into the block goes. A backlog
// holds some 150 packets a second; one allocation per megabyte instead of three per
// packet saves their headers and the heap's fragments, and a block leaves the window
// whole.
//
// Threads: one writer appends; handles to packets already appended may be read from
// any thread once they were handed over under a lock.
class PacketBlock {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 20;

    // Room for a packet at least `payload_size` large; more than `capacity` when needed.
    explicit PacketBlock(std::size_t payload_size);
    ~PacketBlock();

    PacketBlock(const PacketBlock&) = delete;
    PacketBlock& operator=(const PacketBlock&) = delete;

    bool fits(std::size_t payload_size) const;

    // Copies the packet's fields and payload in and takes over its side data. The
    // returned packet holds no buffer reference: a clone of it copies the payload.
    const AVPacket* append(AVPacket& packet);

private:
    static std::size_t footprint(std::size_t payload_size);

    std::size_t size_;
    std::unique_ptr<std::byte[]> storage_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
};

// The writer's side of a stream's blocks: appends each packet to the current block,
// starting a new one when it is full.
class PacketStore {
public:
    EncodedPacket store(AvPacketPtr packet);

private:
    std::shared_ptr<PacketBlock> block_;
};

}  // namespace vastrel
