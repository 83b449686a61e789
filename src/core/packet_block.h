#pragma once

#include <cstddef>
#include <memory>

#include "core/packet.h"

namespace vastrel {

// Packets stored in one large allocation: their payloads (and the rare side data) from
// the front, their records from the back, freed together when the last handle into the
// block goes. A backlog holds some 150 packets a second; one allocation per megabyte
// instead of several per packet saves their headers, FFmpeg's 104-byte AVPacket and the
// heap's fragments, and a block leaves the window whole.
//
// Threads: one writer appends; records and payloads already appended may be read from
// any thread once they were handed over under a lock. The count is the writer's alone.
class PacketBlock {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 20;

    // The size of a block that holds just this packet.
    static std::size_t room_for(const AVPacket& packet);

    // `size` is rounded up to keep the records aligned.
    explicit PacketBlock(std::size_t size);

    PacketBlock(const PacketBlock&) = delete;
    PacketBlock& operator=(const PacketBlock&) = delete;

    bool fits(const AVPacket& packet) const;

    // Copies the packet's fields, payload and side data in; the packet keeps its own.
    const PacketRecord& append(const AVPacket& packet);

    const PacketRecord& record(std::size_t index) const { return records_end()[-1 - static_cast<std::ptrdiff_t>(index)]; }
    std::size_t index_of(const PacketRecord& record) const
    {
        return static_cast<std::size_t>(records_end() - &record) - 1;
    }
    const uint8_t* payload(const PacketRecord& record) const;
    const AVPacketSideData* side_data(const PacketRecord& record) const;

private:
    // Where the packet's payload and side data end when placed at `offset`.
    static std::size_t bytes_end(std::size_t offset, const AVPacket& packet);
    const PacketRecord* records_end() const;
    PacketRecord* records_end();

    std::size_t size_;
    std::unique_ptr<std::byte[]> storage_;
    std::size_t used_ = 0;   // payload bytes from the front
    std::size_t count_ = 0;  // records from the back
};

// The writer's side of a stream's blocks: appends each packet to the current block,
// starting a new one when it is full.
class PacketStore {
public:
    EncodedPacket store(const AVPacket& packet);

private:
    std::shared_ptr<PacketBlock> block_;
};

}  // namespace vastrel
