/*
 * Turns a packet into one self-contained record in a file, and such a record back into a packet. A
 * record is a fixed header, then the side data entries, then the payload, all in the machine's own
 * byte order. Writing gathers these parts, puts a checksum over them into the header and sends
 * them to a given offset. Reading takes two steps: parse_record checks bytes already in memory and
 * returns views into them, and fill_packet points a packet at those views. The bytes must
 * therefore outlive both the record and the packet's use of its payload.
 */
#include "core/backlog_record.h"

#include <sys/uio.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vastrel {

namespace {

constexpr uint32_t record_magic = 0x52425456;  // "VTBR" read as little-endian bytes

// Each side data entry: its type and size, then its bytes.
struct SideDataHeader {
    uint32_t type = 0;
    // Counts the entry's data alone, without this header.
    uint32_t size = 0;
};

// Continues from the checksum of the bytes before, so chained calls give the same value as one
// pass over all the parts joined.
uint32_t crc_of(uint32_t crc, std::span<const std::byte> bytes)
{
    // zlib takes a null buffer as a request for the initial value.
    if (bytes.empty()) {
        return crc;
    }
    return static_cast<uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The header is taken by value, so clearing its crc leaves the caller's alone. Writer and reader
// both compute with that field at zero, as a checksum cannot cover itself.
uint32_t record_crc(RecordHeader header, std::span<const std::byte> side_data, std::span<const std::byte> payload)
{
    header.crc = 0;
    uint32_t crc = crc_of(0, std::as_bytes(std::span(&header, 1)));
    crc = crc_of(crc, side_data);
    return crc_of(crc, payload);
}

// Entries follow each other without padding: with 8-byte headers, entries of 8 and 10 bytes take
// 16 + 18 = 34 bytes. Later headers may thus be unaligned, which is why fill_packet copies them
// out.
std::vector<std::byte> side_data_of(const AVPacket& packet)
{
    std::vector<std::byte> bytes;
    for (int i = 0; i < packet.side_data_elems; ++i) {
        const AVPacketSideData& entry = packet.side_data[i];
        const SideDataHeader header{static_cast<uint32_t>(entry.type), static_cast<uint32_t>(entry.size)};
        const auto header_bytes = std::as_bytes(std::span(&header, 1));
        bytes.insert(bytes.end(), header_bytes.begin(), header_bytes.end());
        const auto* data = reinterpret_cast<const std::byte*>(entry.data);
        bytes.insert(bytes.end(), data, data + entry.size);
    }
    return bytes;
}

}  // namespace

// Must add up to what write_record writes for the same packet, so any change to the layout has to
// be made in both.
uint64_t record_length(const AVPacket& packet)
{
    uint64_t length = sizeof(RecordHeader) + static_cast<uint64_t>(packet.size);
    for (int i = 0; i < packet.side_data_elems; ++i) {
        length += sizeof(SideDataHeader) + packet.side_data[i].size;
    }
    return length;
}

// Writes at `offset` without using or moving the file position. After a failure part of the record
// may already be in the file.
Result<uint64_t> write_record(int fd, uint64_t offset, const AVPacket& packet)
{
    const std::vector<std::byte> side_data = side_data_of(packet);
    const std::span payload(reinterpret_cast<const std::byte*>(packet.data), static_cast<std::size_t>(packet.size));
    RecordHeader header{.magic = record_magic,
                        .size = static_cast<uint32_t>(packet.size),
                        .pts = packet.pts,
                        .dts = packet.dts,
                        .duration = packet.duration,
                        .flags = static_cast<uint32_t>(packet.flags),
                        .side_data_size = static_cast<uint32_t>(side_data.size())};
    // Filled in last, since the checksum covers all the other header fields.
    header.crc = record_crc(header, side_data, payload);

    iovec parts[3] = {{&header, sizeof header},
                      {const_cast<std::byte*>(side_data.data()), side_data.size()},
                      {const_cast<std::byte*>(payload.data()), payload.size()}};
    const uint64_t length = sizeof header + side_data.size() + payload.size();
    uint64_t written = 0;
    int part = 0;
    while (written < length) {
        const ssize_t n = pwritev(fd, parts + part, 3 - part, static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(Error(std::error_code(errno, std::system_category()).message()));
        }
        // Without this a write that makes no progress would repeat forever.
        if (n == 0) {
            return fail("nothing written");
        }
        // A short write: skip what went out and go on with the rest.
        written += static_cast<uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        // If a write ends 20 bytes into 34 bytes of side data, the header is skipped, the side
        // data start moves on by 20 and 14 bytes remain. The >= also steps over empty parts, such
        // as the side data of a packet that has none.
        while (part < 3 && left >= parts[part].iov_len) {
            left -= parts[part].iov_len;
            ++part;
        }
        if (part < 3) {
            parts[part].iov_base = static_cast<std::byte*>(parts[part].iov_base) + left;
            parts[part].iov_len -= left;
        }
    }
    return length;
}

// Gives none for bytes that end before the record does, so a record cut short is not returned.
// Bytes beyond the record are allowed; `length` tells where the next one would start.
std::optional<StoredRecord> parse_record(std::span<const std::byte> bytes, RecordCheck check)
{
    StoredRecord record;
    if (bytes.size() < sizeof record.header) {
        return std::nullopt;
    }
    // Copied out because the bytes may start at an address not aligned for the header.
    std::memcpy(&record.header, bytes.data(), sizeof record.header);
    const RecordHeader& header = record.header;
    // Added in 64 bits, as two 32-bit sizes could wrap and slip past the bound below. That bound
    // has to hold before the subspans are taken.
    const uint64_t length = sizeof header + uint64_t{header.side_data_size} + header.size;
    if (header.magic != record_magic || length > bytes.size()) {
        return std::nullopt;
    }
    record.side_data = bytes.subspan(sizeof header, header.side_data_size);
    record.payload = bytes.subspan(sizeof header + header.side_data_size, header.size);
    record.length = static_cast<std::size_t>(length);
    // The checksum reads the whole record, so it is computed only on request; otherwise just the
    // magic and the lengths are checked.
    if (check == RecordCheck::length_and_crc && record_crc(header, record.side_data, record.payload) != header.crc) {
        return std::nullopt;
    }
    return record;
}

Result<> fill_packet(const StoredRecord& record, AVPacket& packet)
{
    // Releases what the packet held before, so it can be filled again and again without leaking.
    av_packet_free_side_data(&packet);
    av_buffer_unref(&packet.buf);
    const RecordHeader& header = record.header;
    packet.pts = header.pts;
    packet.dts = header.dts;
    packet.duration = header.duration;
    packet.flags = static_cast<int>(header.flags);
    packet.size = static_cast<int>(header.size);
    // Borrowed, not copied: buf stays null, so the packet does not own its payload. Side data, in
    // contrast, is copied into memory the packet owns.
    packet.data = reinterpret_cast<uint8_t*>(const_cast<std::byte*>(record.payload.data()));

    std::span<const std::byte> rest = record.side_data;
    while (!rest.empty()) {
        SideDataHeader entry;
        if (rest.size() < sizeof entry) {
            return fail("damaged side data");
        }
        std::memcpy(&entry, rest.data(), sizeof entry);
        rest = rest.subspan(sizeof entry);
        // Checked before allocating, so a damaged size can neither ask for a huge buffer nor read
        // past the end. On failure the packet keeps the fields and entries set so far.
        if (entry.size > rest.size()) {
            return fail("damaged side data");
        }
        uint8_t* data = av_packet_new_side_data(&packet, static_cast<AVPacketSideDataType>(entry.type), entry.size);
        if (data == nullptr) {
            return fail("av_packet_new_side_data failed");
        }
        std::memcpy(data, rest.data(), entry.size);
        rest = rest.subspan(entry.size);
    }
    return {};
}

}  // namespace vastrel
