#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"
#include "core/packet.h"

namespace vastrel {

// How a packet is kept in a backlog file: a fixed header, the packet's side data and its
// payload, all covered by one CRC-32. A reader tells from the length and the CRC a
// complete record from one cut short by a kill or left as zeros by a power loss.
struct RecordHeader {
    uint32_t magic = 0;
    uint32_t size = 0;  // payload bytes
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    uint32_t flags = 0;
    uint32_t side_data_size = 0;  // bytes of the side data entries that follow the header
    uint32_t crc = 0;             // over the header with this field 0, side data and payload
    uint32_t reserved = 0;
};
static_assert(sizeof(RecordHeader) == 48);

// The bytes the packet's record takes.
uint64_t record_length(const AVPacket& packet);

// Writes the packet's record at `offset` of the file (no sync: the page cache is the
// buffer) and returns its length. A failure may leave part of it written.
Result<uint64_t> write_record(int fd, uint64_t offset, const AVPacket& packet);

// A record read back, pointing into the bytes it was parsed from.
struct StoredRecord {
    RecordHeader header;
    std::span<const std::byte> side_data;
    std::span<const std::byte> payload;
    std::size_t length = 0;  // of the whole record
};

// Whether reading a record checks its CRC: needed for files a killed program left; the
// records of a live backlog were complete when counted in.
enum class RecordCheck { length, length_and_crc };

// The record at the start of `bytes`; none when it is incomplete or damaged.
std::optional<StoredRecord> parse_record(std::span<const std::byte> bytes,
                                         RecordCheck check = RecordCheck::length_and_crc);

// Makes `packet` the stored one for a muxer to read: fields, payload (pointing into the
// record's bytes, no buffer reference) and a copy of the side data.
Result<> fill_packet(const StoredRecord& record, AVPacket& packet);

}  // namespace vastrel
