#include "core/packet_block.h"

#include <cstring>

#include <gtest/gtest.h>

namespace vastrel {
namespace {

AvPacketPtr patterned_packet(int64_t pts, int size)
{
    AvPacketPtr p(av_packet_alloc());
    EXPECT_EQ(av_new_packet(p.get(), size), 0);
    for (int i = 0; i < size; ++i) {
        p->data[i] = static_cast<uint8_t>(pts + i);
    }
    p->pts = pts;
    p->dts = pts - 1;
    p->duration = 2;
    p->flags = pts % 2 == 0 ? AV_PKT_FLAG_KEY : 0;
    return p;
}

// Packets of every size keep their bytes and fields; small ones share a block, and one
// larger than a block gets a block of its own.
TEST(PacketStore, StoresPacketsBackToBackInBlocks)
{
    const int big = static_cast<int>(PacketBlock::capacity) * 3;
    const std::vector<int> sizes = {0, 1, 7, 500, 500, 40'000, big, 500, static_cast<int>(PacketBlock::capacity), 9};
    PacketStore store;
    std::vector<EncodedPacket> held;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        held.push_back(store.store(*patterned_packet(static_cast<int64_t>(i), sizes[i])));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const AVPacket p = held[i].view();
        ASSERT_EQ(p.size, sizes[i]) << i;
        EXPECT_EQ(p.pts, static_cast<int64_t>(i));
        EXPECT_EQ(p.dts, static_cast<int64_t>(i) - 1);
        EXPECT_EQ(p.duration, 2);
        EXPECT_EQ(p.flags, i % 2 == 0 ? AV_PKT_FLAG_KEY : 0);
        EXPECT_EQ(p.buf, nullptr);
        EXPECT_EQ(p.side_data_elems, 0);
        for (int b = 0; b < p.size; b += 97) {
            ASSERT_EQ(p.data[b], static_cast<uint8_t>(static_cast<int>(i) + b)) << i << " byte " << b;
        }
    }
    EXPECT_EQ(held[0].block(), held[5].block());
    EXPECT_NE(held[5].block(), held[6].block());  // the big one
    EXPECT_NE(held[6].block(), held[7].block());
    EXPECT_NE(held[7].block(), held[8].block());  // a whole block's payload leaves no room for its record
}

// A block goes as a whole once neither its packets nor the store refer to it.
TEST(PacketStore, ABlockIsFreedWithItsLastPacket)
{
    PacketStore store;
    EncodedPacket first = store.store(*patterned_packet(0, 1000));
    EncodedPacket second = store.store(*patterned_packet(1, 1000));
    const std::weak_ptr<const PacketBlock> watch = first.block();
    first = EncodedPacket();
    EXPECT_FALSE(watch.expired());  // its neighbour and the store still hold it

    // Fill the block up so the store starts the next one.
    EncodedPacket last;
    while ((last = store.store(*patterned_packet(2, 100'000))).block() == second.block()) {
    }
    EXPECT_FALSE(watch.expired());
    second = EncodedPacket();
    EXPECT_TRUE(watch.expired());
}

// Side data is rare but must come through whole, also for packets of odd sizes (the
// entries after them are aligned) and those filling a block up to its records.
TEST(PacketStore, KeepsSideDataThroughTheBlocks)
{
    PacketStore store;
    std::vector<EncodedPacket> held;
    for (int i = 0; i < 400; ++i) {
        AvPacketPtr p = patterned_packet(i, 1 + i * 37 % 9000);
        for (int entry = 0; entry < i % 3; ++entry) {
            uint8_t* side = av_packet_new_side_data(p.get(), entry == 0 ? AV_PKT_DATA_SKIP_SAMPLES
                                                                        : AV_PKT_DATA_NEW_EXTRADATA,
                                                    static_cast<std::size_t>(3 + i % 11));
            ASSERT_NE(side, nullptr);
            std::memset(side, i + entry, static_cast<std::size_t>(3 + i % 11));
        }
        held.push_back(store.store(*p));
    }
    EXPECT_NE(held.front().block(), held.back().block());
    for (int i = 0; i < 400; ++i) {
        const AVPacket view = held[static_cast<std::size_t>(i)].view();
        AvPacketPtr clone(av_packet_clone(&view));
        ASSERT_NE(clone, nullptr);
        ASSERT_EQ(clone->size, 1 + i * 37 % 9000);
        EXPECT_NE(clone->data, view.data);  // a copy that owns its bytes
        EXPECT_EQ(clone->data[clone->size - 1], static_cast<uint8_t>(i + clone->size - 1));
        ASSERT_EQ(clone->side_data_elems, i % 3) << i;
        for (int entry = 0; entry < i % 3; ++entry) {
            const AVPacketSideData& side = clone->side_data[entry];
            EXPECT_EQ(side.type, entry == 0 ? AV_PKT_DATA_SKIP_SAMPLES : AV_PKT_DATA_NEW_EXTRADATA);
            ASSERT_EQ(side.size, static_cast<std::size_t>(3 + i % 11));
            EXPECT_EQ(side.data[0], static_cast<uint8_t>(i + entry));
            EXPECT_EQ(side.data[side.size - 1], static_cast<uint8_t>(i + entry));
        }
    }
}

}  // namespace
}  // namespace vastrel
