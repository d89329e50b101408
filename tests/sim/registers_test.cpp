// Register and gain writes on endpoint 0x04, decoded into the register file, the LEDs, REG_CONTROL, the
// channel-status block and the gain groups.
#include <functional>
#include <string>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

class RegisterTest : public ModelTest {
  protected:
    void SetUp() override { Start(); }
};

std::vector<size_t> LitLeds(const DeviceState& s) {
    std::vector<size_t> lit;
    for (size_t n = 0; n < LED_COUNT; ++n)
        if (s.Led(n)) lit.push_back(n);
    return lit;
}

struct WriteCase {
    const char* name;
    std::vector<uint8_t> transfer;
    std::function<void(const DeviceState&)> check;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterWriteTest : public RegisterTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RegisterWriteTest, Decodes) {
    WriteRegisters(GetParam().transfer);
    GetParam().check(model.State());
    const auto log = model.RegisterTransfers();
    // Start() writes no registers, so this transfer is the sole entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, GetParam().transfer);
    EXPECT_TRUE(log[0].applied);
    EXPECT_EQ(log[0].frame, frame);
}

// LED n is bit n % 8 of register 25 + n / 8: LED 32 is bit 0 of register 29, LED 25 bit 1 of 28,
// LED 55 bit 7 of 31.
INSTANTIATE_TEST_SUITE_P(
    Writes, RegisterWriteTest,
    ::testing::Values(
        WriteCase{"LedTransferLightsLed32",
                  {25, 0x00, 26, 0x00, 27, 0x00, 28, 0x00, 29, 0x01, 30, 0x00, 31, 0x00},
                  [](const DeviceState& s) { EXPECT_EQ(LitLeds(s), std::vector<size_t>{32}); }},
        WriteCase{"MonLampIsLed25",
                  {28, 0x02},
                  [](const DeviceState& s) { EXPECT_EQ(LitLeds(s), std::vector<size_t>{25}); }},
        WriteCase{"LastLed",
                  {31, 0x80},
                  [](const DeviceState& s) { EXPECT_EQ(LitLeds(s), std::vector<size_t>{55}); }},
        WriteCase{"FirstAndEighth",
                  {25, 0x81},
                  [](const DeviceState& s) {
                      // The extra parentheses keep the macro from splitting the list at its comma.
                      EXPECT_EQ(LitLeds(s), (std::vector<size_t>{0, 7}));
                  }},
        WriteCase{"ControlAnalog44k",
                  {20, 0x08},
                  [](const DeviceState& s) {
                      EXPECT_EQ(s.control, 0x08);
                      EXPECT_EQ(s.sampleRate, 44100u);
                      EXPECT_FALSE(s.digitalInput);
                  }},
        WriteCase{"Control48k", {20, 0x09}, [](const DeviceState& s) { EXPECT_EQ(s.sampleRate, 48000u); }},
        WriteCase{"ControlDigitalInput",
                  {20, 0x19},
                  [](const DeviceState& s) {
                      EXPECT_TRUE(s.digitalInput);
                      // 0x19 is 0x09 with bit 0x10 added: that bit selects the digital input, and
                      // the rate then follows that input instead of the 48000 that 0x09 gives.
                      EXPECT_EQ(s.sampleRate, s.digitalInputRate);
                  }},
        WriteCase{"MonitorGain",
                  {2, 0x2D, 0xF8, 0x2E, 0x41},
                  [](const DeviceState& s) {
                      // Two 16-bit words, high byte first: 2D F8 becomes 0x2DF8.
                      EXPECT_EQ(s.gains[2], (GainPair{0x2DF8, 0x2E41}));
                  }},
        WriteCase{"OutputLevel",
                  {4, 0x40, 0x00, 0x40, 0x00},
                  [](const DeviceState& s) {
                      EXPECT_EQ(s.gains[GAIN_GROUP_OUTPUT], (GainPair{0x4000, 0x4000}));
                  }},
        WriteCase{"ChannelStatusBit",
                  {24, 0x45},
                  [](const DeviceState& s) {
                      // The low bit of the written byte is the value and the bits above it the
                      // index: 0x45 - 0x40 = 5 = 2 * 2 + 1 sets bit 2, which is 0x04 in byte 0.
                      EXPECT_EQ(s.channelStatus[0], 0x04);
                      // The register itself keeps the raw byte.
                      EXPECT_EQ(s.registers[REG_CHANNEL_STATUS], 0x45);
                  }},
        WriteCase{"GainAndRegisterInOneTransfer",
                  {0, 0x7F, 0xFF, 0x00, 0x00, 20, 0x01},
                  [](const DeviceState& s) {
                      // The first byte decides the record's length: group 0 takes four more, so
                      // the pair 20, 0x01 starts at the sixth byte.
                      EXPECT_EQ(s.gains[0], (GainPair{0x7FFF, 0}));
                      EXPECT_EQ(s.control, 0x01);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterTest, ChannelStatusBlockFromItsBitWrites) {
    auto sendBlock = [&](bool is48k) {
        for (uint8_t bit = 0; bit < 32; ++bit) {
            const bool value = bit == 2 || (bit == 25 && is48k);
            // Bit 25 set goes out as 0x40 + 50 + 1 = 0x73; the largest, bit 31, stays within 0x7F.
            WriteRegisters({REG_CHANNEL_STATUS, static_cast<uint8_t>(0x40 + 2 * bit + value)});
        }
    };
    sendBlock(true);
    std::array<uint8_t, CHANNEL_STATUS_BYTES> expected{};
    expected[0] = 0x04;
    // Bit 25 lies in byte 3, which begins at bit 24, so it is 0x02 there.
    expected[3] = 0x02;
    EXPECT_EQ(model.State().channelStatus, expected);
    // The second block writes bit 25 as 0, which must clear what the first one set.
    sendBlock(false);
    expected[3] = 0x00;
    EXPECT_EQ(model.State().channelStatus, expected);
    EXPECT_EQ(model.RegisterTransfers().size(), 64u);
}

TEST_F(RegisterTest, PartialRecordChangesNothing) {
    // The last two begin with a complete register pair, {20, 8} and {25, 0xFF}, and then break off
    // inside a gain record. The transfer is refused as a whole, so control stays 0 and no LED
    // lights.
    const std::vector<uint8_t> broken[] = {{20}, {0, 1, 2}, {20, 8, 2, 1}, {25, 0xFF, 4}};
    for (const auto& transfer : broken) WriteRegisters(transfer);
    const DeviceState s = model.State();
    EXPECT_EQ(s.control, 0);
    EXPECT_TRUE(LitLeds(s).empty());
    EXPECT_EQ(s.gains[2], GainPair{});
    const auto log = model.RegisterTransfers();
    ASSERT_EQ(log.size(), 4u);
    // Refused transfers are still logged, marked as malformed and not applied.
    for (const auto& t : log) {
        EXPECT_FALSE(t.wellFormed);
        EXPECT_FALSE(t.applied);
    }
}

TEST_F(RegisterTest, TransfersAreRecordedInOrderWithTheirFrame) {
    WriteRegisters({20, 0x08});
    Tick(3);
    WriteRegisters({4, 0x40, 0x00, 0x40, 0x00});
    const auto log = model.RegisterTransfers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{20, 0x08}));
    EXPECT_EQ(log[1].frame, log[0].frame + 3);
}

TEST_F(RegisterTest, PowerLossForgetsEverything) {
    // Non-zero values go into the control, LED, gain and channel-status parts first, so that the
    // zeros expected below prove a reset.
    WriteRegisters({20, 0x19});
    WriteRegisters({25, 0xFF, 26, 0xFF});
    WriteRegisters({1, 0x10, 0x00, 0x10, 0x00});
    WriteRegisters({24, 0x45});
    model.PowerLoss();
    model.PowerOn();
    const DeviceState s = model.State();
    EXPECT_EQ(s.registers, (std::array<uint8_t, 256>{}));
    EXPECT_EQ(s.gains[1], GainPair{});
    EXPECT_EQ(s.channelStatus[0], 0);
}

}  // namespace
}  // namespace sim::test
