// LockedFifo's reads in place: the oldest items as one run, or as two where they wrap at the ring's
// end, each with its index in the read, and only what was there.
#include <cstring>
#include <vector>

#include "tests/support/kernel_fixture.h"
#include "usb-driver/transfer/locked_fifo.h"

namespace {

class LockedFifoTest : public plat::test::KernelTest {};

struct ReadRun {
    ULONG index;
    std::vector<ULONG> items;
};

std::vector<ReadRun> ReadRuns(LockedFifo& fifo, ULONG count, ULONG* moved) {
    std::vector<ReadRun> runs;
    *moved = fifo.ReadInPlace(count, [&](const UCHAR* items, ULONG index, ULONG n) {
        ReadRun run{index, std::vector<ULONG>(n)};
        memcpy(run.items.data(), items, n * sizeof(ULONG));
        runs.push_back(run);
    });
    return runs;
}

TEST_F(LockedFifoTest, ReadsInPlaceSplitAtTheEndOfTheRingAndTakeOnlyWhatIsThere) {
    LockedFifo* fifo = LockedFifo::Create(sizeof(ULONG), 5);
    ASSERT_NE(fifo, nullptr);
    const ULONG in[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(fifo->Write(in, 4), 4u);
    ULONG moved = 0;
    std::vector<ReadRun> runs = ReadRuns(*fifo, 3, &moved);  // the head at the fourth slot, one item there
    ASSERT_EQ(moved, 3u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].index, 0u);
    EXPECT_EQ(runs[0].items, (std::vector<ULONG>{1, 2, 3}));
    ASSERT_EQ(fifo->Write(in, 3), 3u);  // 4 | 1 2 3: the last two slots, then the first two

    runs = ReadRuns(*fifo, 3, &moved);
    ASSERT_EQ(moved, 3u);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].index, 0u);
    EXPECT_EQ(runs[0].items, (std::vector<ULONG>{4, 1}));
    EXPECT_EQ(runs[1].index, 2u);
    EXPECT_EQ(runs[1].items, (std::vector<ULONG>{2}));
    EXPECT_EQ(fifo->Count(), 1u);

    runs = ReadRuns(*fifo, 4, &moved);  // fewer there than asked
    ASSERT_EQ(moved, 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].items, (std::vector<ULONG>{3}));
    runs = ReadRuns(*fifo, 4, &moved);  // none: the take is not called
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(runs.empty());
    LockedFifo::Destroy(fifo);
}

}  // namespace
