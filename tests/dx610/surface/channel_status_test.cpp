// The digital output's channel status as the DX-610 receives it: 32 transfers of one REG_CHANNEL_STATUS
// write each, bits 0-31 in ascending order, decoded by the device into the consumer block.
#include <gtest/gtest.h>

#include "tests/dx610/surface_fixture.h"

namespace dx610::test {
namespace {

using Block = std::array<uint8_t, 24>;

constexpr Block kBlock44k1 = {0x04};             // consumer, linear PCM, copying permitted, 44.1 kHz
constexpr Block kBlock48k = {0x04, 0, 0, 0x02};  // bit 25: 48 kHz

struct ChannelStatusCase {
    const char* name;
    uint8_t rate48k;
    Op operation;  // SendChannelStatus, or SetWordLength24 with the argument
    uint32_t argument;
    Block block;
};

class ChannelStatusTest : public SurfaceTest, public testing::WithParamInterface<ChannelStatusCase> {};

void PrintTo(const ChannelStatusCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ChannelStatusTest, SendsBitsZeroToThirtyOneOneTransferEach) {
    const ChannelStatusCase& c = GetParam();
    Run(Op::RequestSampleRate, c.rate48k);
    S().channelStatus[0] = 0xFF;  // what an earlier block left is rebuilt, not kept
    S().channelStatus[2] = 0x40;
    Run(c.operation, c.argument);

    std::vector<Bytes> writes = TakeTransfers(32);
    ASSERT_EQ(writes.size(), 32u);
    for (size_t i = 0; i < writes.size(); ++i) {
        ASSERT_EQ(writes[i].size(), 2u) << i;
        EXPECT_EQ(writes[i][0], 24) << i;
        EXPECT_EQ(writes[i][1] & 0xFE, 0x40 + 2 * i) << "bit " << i << " out of order";
    }
    EXPECT_EQ(writes[0][1], 0x40);
    EXPECT_EQ(writes[1][1], 0x42);
    EXPECT_EQ(writes[2][1], 0x45);  // copying permitted
    EXPECT_EQ(writes[3][1], 0x46);
    EXPECT_EQ(writes[25][1], c.rate48k ? 0x73 : 0x72);
    EXPECT_EQ(writes[31][1], 0x7E);
    EXPECT_EQ(Model().channelStatus, c.block);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(S().channelStatus[i], c.block[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndWordLengths, ChannelStatusTest,
    testing::Values(ChannelStatusCase{"44.1 kHz", 0, Op::SendChannelStatus, 0, kBlock44k1},
                    ChannelStatusCase{"48 kHz", 1, Op::SendChannelStatus, 0, kBlock48k},
                    ChannelStatusCase{"16-bit words at 44.1 kHz", 0, Op::SetWordLength24, 0, kBlock44k1},
                    ChannelStatusCase{"24-bit words at 44.1 kHz", 0, Op::SetWordLength24, 1, kBlock44k1},
                    ChannelStatusCase{"16-bit words at 48 kHz", 1, Op::SetWordLength24, 0, kBlock48k},
                    ChannelStatusCase{"24-bit words at 48 kHz", 1, Op::SetWordLength24, 1, kBlock48k}),
    [](const testing::TestParamInfo<ChannelStatusCase>& info) {
        return "Case" + std::to_string(info.index);
    });

class WordLengthTest : public SurfaceTest {};

TEST_F(WordLengthTest, IsReportedButNotInTheBlock) {
    for (uint32_t on : {0u, 1u, 5u}) {
        SCOPED_TRACE(on);
        Run(Op::SetWordLength24, on);
        TakeTransfers(32);
        EXPECT_EQ(S().wordLength24, on ? 1 : 0);
        EXPECT_EQ(Model().channelStatus, kBlock44k1);
    }
}

// Each write carries the block as it stood when the call began: at DISPATCH_LEVEL as at PASSIVE_LEVEL.
TEST_F(WordLengthTest, TheBlockIsSentAtDispatchLevelToo) {
    Run(Op::RequestSampleRate, 1);
    RunAt(DISPATCH_LEVEL, Op::SendChannelStatus);
    TakeTransfers(32);
    EXPECT_EQ(Model().channelStatus, kBlock48k);
}

}  // namespace
}  // namespace dx610::test
