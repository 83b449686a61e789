/*
 * Writes packets as records into a temporary file, reads the bytes back and checks what the record
 * parser makes of them. One test takes a single packet through write_record, parse_record and
 * fill_packet and compares the result with the original. The other builds one good block of four
 * records, damages a fresh copy for each case and checks how far scan_block gets. Both count on
 * record_length giving the size that write_record really used.
 */
#include "core/backlog_record.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "core/disk_blocks.h"

namespace vastrel {
namespace {

// The bytes depend on position and pts, so a shifted payload or a neighbour's does not compare
// equal: pts 42 starts 42, 49, 56. dts lies one behind pts so that swapped fields show.
AvPacketPtr packet(int64_t pts, int size, bool key)
{
    AvPacketPtr p(av_packet_alloc());
    av_new_packet(p.get(), size);
    for (int i = 0; i < size; ++i) {
        p->data[i] = static_cast<uint8_t>(i * 7 + pts);
    }
    p->pts = pts;
    p->dts = pts - 1;
    p->duration = 1;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    return p;
}

// The records of the packets, back to back, as a block file holds them.
std::vector<std::byte> block_of(const std::vector<AvPacketPtr>& packets)
{
    FILE* file = std::tmpfile();
    uint64_t length = 0;
    for (const AvPacketPtr& p : packets) {
        // length is the end of what is written so far, so it serves as the offset of the next
        // record and, after the loop, as the size of the block.
        length += write_record(fileno(file), length, *p).value();
    }
    std::vector<std::byte> bytes(length);
    EXPECT_EQ(pread(fileno(file), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(length));
    std::fclose(file);
    return bytes;
}

TEST(BacklogRecord, ReadsBackThePacketWithItsSideData)
{
    AvPacketPtr original = packet(42, 1000, true);
    uint8_t* side = av_packet_new_side_data(original.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
    std::memset(side, 0x5a, 10);
    std::vector<AvPacketPtr> one;
    one.push_back(std::move(original));
    const std::vector<std::byte> block = block_of(one);
    EXPECT_EQ(block.size(), record_length(*one[0]));

    const auto record = parse_record(block);
    ASSERT_TRUE(record);
    AvPacketPtr read(av_packet_alloc());
    ASSERT_TRUE(fill_packet(*record, *read));
    EXPECT_EQ(read->pts, 42);
    EXPECT_EQ(read->dts, 41);
    EXPECT_EQ(read->duration, 1);
    EXPECT_EQ(read->flags, AV_PKT_FLAG_KEY);
    ASSERT_EQ(read->size, 1000);
    EXPECT_EQ(std::memcmp(read->data, one[0]->data, 1000), 0);
    ASSERT_EQ(read->side_data_elems, 1);
    EXPECT_EQ(read->side_data[0].type, AV_PKT_DATA_SKIP_SAMPLES);
    ASSERT_EQ(read->side_data[0].size, 10u);
    EXPECT_EQ(read->side_data[0].data[9], 0x5a);
}

TEST(BacklogRecord, AScanCountsOnlyTheCompleteRecordsBeforeTheFirstBadOne)
{
    std::vector<AvPacketPtr> packets;
    packets.push_back(packet(0, 500, true));
    packets.push_back(packet(1, 300, false));
    packets.push_back(packet(2, 400, false));
    packets.push_back(packet(3, 200, true));
    const std::vector<std::byte> whole = block_of(packets);
    // Records lie back to back, so the third starts where the first two end. An edit at third + n
    // leaves those two whole, hence the count of 2; a fourth record still intact behind the damage
    // does not count.
    const std::size_t third = record_length(*packets[0]) + record_length(*packets[1]);

    struct Case {
        const char* name;
        std::function<void(std::vector<std::byte>&)> harm;
        std::size_t count;
    };
    const Case cases[] = {
        {"whole", [](std::vector<std::byte>&) {}, 4},
        {"cut inside the last payload", [](std::vector<std::byte>& b) { b.resize(b.size() - 1); }, 3},
        {"cut inside a header", [&](std::vector<std::byte>& b) { b.resize(third + 20); }, 2},
        {"a payload byte changed", [&](std::vector<std::byte>& b) { b[third + 100] ^= std::byte{1}; }, 2},
        {"a header field changed", [&](std::vector<std::byte>& b) { b[third + 8] ^= std::byte{1}; }, 2},
        {"zeros from a record on", [&](std::vector<std::byte>& b) { std::fill(b.begin() + third, b.end(), std::byte{0}); }, 2},
        {"a length past the end", [&](std::vector<std::byte>& b) { b[third + 7] = std::byte{0x7f}; }, 2},
        {"nothing", [](std::vector<std::byte>& b) { b.clear(); }, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> bytes = whole;
        c.harm(bytes);
        const BlockSummary summary = scan_block(bytes);
        EXPECT_EQ(summary.count, c.count) << c.name;
        if (c.count == 0) {
            continue;
        }
        EXPECT_EQ(summary.first_pts, 0) << c.name;
        // The pts run 0, 1, 2, 3, so the last one counted is count − 1: three records end at pts
        // 2.
        EXPECT_EQ(summary.last_pts, static_cast<int64_t>(c.count) - 1) << c.name;
        // The keyframes a clip may start at: the first packet and the one after non-keyframes.
        EXPECT_EQ(summary.keys.size(), c.count == 4 ? 2u : 1u) << c.name;
    }
}

}  // namespace
}  // namespace vastrel
