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

bool same_block(const EncodedPacket& a, const EncodedPacket& b) { return !a.owner_before(b) && !b.owner_before(a); }

// Packets of every size keep their bytes and fields; small ones share a block, and one
// larger than a block gets a block of its own.
TEST(PacketStore, StoresPacketsBackToBackInBlocks)
{
    const int big = static_cast<int>(PacketBlock::capacity) * 3;
    const std::vector<int> sizes = {0, 1, 7, 500, 500, 40'000, big, 500, static_cast<int>(PacketBlock::capacity), 9};
    PacketStore store;
    std::vector<EncodedPacket> held;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        held.push_back(store.store(patterned_packet(static_cast<int64_t>(i), sizes[i])));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const AVPacket& p = *held[i];
        ASSERT_EQ(p.size, sizes[i]) << i;
        EXPECT_EQ(p.pts, static_cast<int64_t>(i));
        EXPECT_EQ(p.dts, static_cast<int64_t>(i) - 1);
        EXPECT_EQ(p.duration, 2);
        EXPECT_EQ(p.flags, i % 2 == 0 ? AV_PKT_FLAG_KEY : 0);
        EXPECT_EQ(p.buf, nullptr);
        for (int b = 0; b < p.size; b += 97) {
            ASSERT_EQ(p.data[b], static_cast<uint8_t>(static_cast<int>(i) + b)) << i << " byte " << b;
        }
    }
    EXPECT_TRUE(same_block(held[0], held[5]));
    EXPECT_FALSE(same_block(held[5], held[6]));  // the big one
    EXPECT_FALSE(same_block(held[6], held[7]));
    EXPECT_FALSE(same_block(held[7], held[8]));  // a whole block's payload does not fit after a header
}

// A block goes as a whole once neither its packets nor the store refer to it.
TEST(PacketStore, ABlockIsFreedWithItsLastPacket)
{
    PacketStore store;
    EncodedPacket first = store.store(patterned_packet(0, 1000));
    EncodedPacket second = store.store(patterned_packet(1, 1000));
    const std::weak_ptr<const AVPacket> watch = first;
    first.reset();
    EXPECT_FALSE(watch.expired());  // its neighbour and the store still hold it

    // Fill the block up so the store starts the next one.
    EncodedPacket last;
    while (same_block(last = store.store(patterned_packet(2, 100'000)), second)) {
    }
    EXPECT_FALSE(watch.expired());
    second.reset();
    EXPECT_TRUE(watch.expired());
}

// A clone (what the save writes) carries the payload and the side data that was kept.
TEST(PacketStore, AHeldPacketClonesWithItsPayloadAndSideData)
{
    PacketStore store;
    AvPacketPtr p = patterned_packet(4, 3000);
    uint8_t* side = av_packet_new_side_data(p.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
    ASSERT_NE(side, nullptr);
    side[0] = 42;
    const EncodedPacket held = store.store(std::move(p));
    AvPacketPtr clone(av_packet_clone(held.get()));
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->size, 3000);
    EXPECT_EQ(std::memcmp(clone->data, held->data, 3000), 0);
    EXPECT_NE(clone->data, held->data);
    size_t side_size = 0;
    const uint8_t* cloned_side = av_packet_get_side_data(clone.get(), AV_PKT_DATA_SKIP_SAMPLES, &side_size);
    ASSERT_NE(cloned_side, nullptr);
    EXPECT_EQ(side_size, 10u);
    EXPECT_EQ(cloned_side[0], 42);
}

}  // namespace
}  // namespace vastrel
