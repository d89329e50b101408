// ItemFifo: writes and reads move as many items as fit or as are there, around the end of the ring.
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/classlib/item_fifo.h"
#include "tests/support/kernel_fixture.h"

namespace {

class ItemFifoTest : public plat::test::KernelTest {};

struct Step {
    bool write;
    ULONG asked;
    ULONG moved;
    ULONG countAfter;
};

TEST_F(ItemFifoTest, MovesWhatFitsAndWhatIsThereAroundTheRing) {
    const Step steps[] = {
        {true, 3, 3, 3},  {true, 4, 2, 5},   // full after 2 of 4
        {true, 1, 0, 5},  {false, 2, 2, 3},  // nothing fits; reading frees room
        {true, 2, 2, 5},                     // wraps around the end
        {false, 9, 5, 0}, {false, 1, 0, 0},  // all of it, then nothing
        {true, 5, 5, 5},  {false, 5, 5, 0},
    };
    ItemFifo* fifo = ItemFifo::Create(sizeof(uint32_t), 5);
    ASSERT_NE(fifo, nullptr);
    uint32_t next = 0, expected = 0;
    for (const Step& s : steps) {
        std::vector<uint32_t> items(s.asked);
        if (s.write) {
            std::iota(items.begin(), items.end(), next);
            ULONG moved = fifo->Write(items.data(), s.asked);
            EXPECT_EQ(moved, s.moved);
            next += moved;
        } else {
            EXPECT_EQ(fifo->Read(items.data(), s.asked), s.moved);
            for (ULONG i = 0; i < s.moved; ++i) EXPECT_EQ(items[i], expected++);  // first in, first out
        }
        EXPECT_EQ(fifo->Count(), s.countAfter);
        EXPECT_EQ(fifo->IsEmpty(), s.countAfter == 0);
    }
    ItemFifo::Destroy(fifo);
}

TEST_F(ItemFifoTest, OddItemSizesKeepTheirBytesAcrossTheWrap) {
    struct Frame {
        uint8_t bytes[6];
    };
    ItemFifo* fifo = ItemFifo::Create(sizeof(Frame), 3);
    ASSERT_NE(fifo, nullptr);
    Frame in[3] = {{{1, 2, 3, 4, 5, 6}}, {{7, 8, 9, 10, 11, 12}}, {{13, 14, 15, 16, 17, 18}}};
    Frame out[3] = {};
    EXPECT_EQ(fifo->Write(in, 2), 2u);
    EXPECT_EQ(fifo->Read(out, 1), 1u);
    EXPECT_EQ(fifo->Write(in + 2, 1), 1u);
    EXPECT_EQ(fifo->Write(in, 1), 1u);  // the third slot taken; this one lands at the start
    EXPECT_EQ(fifo->Read(out, 3), 3u);
    EXPECT_EQ(out[0].bytes[0], 7);
    EXPECT_EQ(out[1].bytes[5], 18);
    EXPECT_EQ(out[2].bytes[3], 4);
    fifo->Write(in, 3);
    fifo->Flush();
    EXPECT_TRUE(fifo->IsEmpty());
    EXPECT_EQ(fifo->Capacity(), 3u);
    ItemFifo::Destroy(fifo);
}

// Views give the room and the oldest items as two runs where they wrap; only the commit moves them.
TEST_F(ItemFifoTest, ViewsSplitAtTheEndOfTheRingAndMoveNothingUntilTheCommit) {
    ItemFifo* fifo = ItemFifo::Create(sizeof(uint32_t), 5);
    ASSERT_NE(fifo, nullptr);
    const uint32_t in[4] = {1, 2, 3, 4};
    ASSERT_EQ(fifo->Write(in, 4), 4u);
    uint32_t out[3] = {};
    ASSERT_EQ(fifo->Read(out, 3), 3u);  // the head at the fourth slot, one item there

    ItemFifo::View room = fifo->WriteView(9);  // four free: the last slot, then three from the start
    EXPECT_EQ(room.firstCount, 1u);
    EXPECT_EQ(room.secondCount, 3u);
    EXPECT_EQ(room.Count(), 4u);
    EXPECT_EQ(fifo->Count(), 1u);
    const uint32_t five = 5, six = 6;
    memcpy(room.first, &five, sizeof five);
    memcpy(room.second, &six, sizeof six);
    fifo->CommitWrite(2);  // less than the view holds
    EXPECT_EQ(fifo->Count(), 3u);

    ItemFifo::View oldest = fifo->ReadView(9);
    EXPECT_EQ(oldest.firstCount, 2u);
    EXPECT_EQ(oldest.secondCount, 1u);
    uint32_t seen[3] = {};
    memcpy(seen, oldest.first, 2 * sizeof(uint32_t));
    memcpy(seen + 2, oldest.second, sizeof(uint32_t));
    EXPECT_EQ(seen[0], 4u);
    EXPECT_EQ(seen[1], 5u);
    EXPECT_EQ(seen[2], 6u);
    fifo->CommitRead(2);
    EXPECT_EQ(fifo->Read(out, 3), 1u);
    EXPECT_EQ(out[0], 6u);

    const ItemFifo::View none = fifo->ReadView(4);
    EXPECT_EQ(none.Count(), 0u);
    const ItemFifo::View unwrapped = fifo->WriteView(2);  // the head at the second slot
    EXPECT_EQ(unwrapped.firstCount, 2u);
    EXPECT_EQ(unwrapped.secondCount, 0u);
    ItemFifo::Destroy(fifo);
}

TEST_F(ItemFifoTest, CreationFailsWithoutPoolOrSize) {
    EXPECT_EQ(ItemFifo::Create(4, 0), nullptr);
    EXPECT_EQ(ItemFifo::Create(0, 4), nullptr);
    plat::PoolFailTag(plat::PoolTag("Fifo"), 1);
    EXPECT_EQ(ItemFifo::Create(4, 4, NonPagedPool, plat::PoolTag("Fifo")), nullptr);
    ItemFifo* fifo = ItemFifo::Create(4, 4, NonPagedPool, plat::PoolTag("Fifo"));
    EXPECT_EQ(plat::PoolOutstandingCount(plat::PoolTag("Fifo")), 1u);
    ItemFifo::Destroy(fifo);
    ItemFifo::Destroy(nullptr);
    EXPECT_EQ(plat::PoolOutstandingCount(plat::PoolTag("Fifo")), 0u);
}

}  // namespace
