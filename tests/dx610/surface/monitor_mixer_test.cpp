// The monitor mixer as the DX-610 receives it: one GainWrite per monitor channel from its level, pan
// and mute and a master index, the ASIO host's direct-monitor gain, the ramp around an input switch,
// and the gain law's two tables.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "tests/dx610/surface_fixture.h"

namespace dx610::test {
namespace {

class MonitorMixerTest : public SurfaceTest {
  protected:
    uint32_t FaderLaw(uint32_t index) { return Run(Op::FaderLawEntry, index); }
    // The output-level GainWrite at fader-law index x, from the driver's table (checked on its own).
    Bytes OutputWrite(uint32_t x) {
        uint32_t entry = FaderLaw(x);
        auto level = static_cast<uint16_t>((entry == 0xFFFF ? 0x10000 : entry) >> 2);
        auto hi = static_cast<uint8_t>(level >> 8), lo = static_cast<uint8_t>(level);
        return {4, hi, lo, hi, lo};
    }
};

struct MonitorGainCase {
    uint8_t level, pan, mute, master;
    std::array<uint8_t, 4> gains;  // left high, left low, right high, right low
};

TEST_F(MonitorMixerTest, SendMonitorGainSendsTheChannelsGainWrite) {
    const MonitorGainCase cases[] = {
        {192, 128, 0, 255, {0x2D, 0xF8, 0x2E, 0x41}},  // the level a new record has, master at the top
        {254, 128, 0, 254, {0x59, 0xF2, 0x5A, 0x82}},  // unity level and master: the pan law itself
        {255, 0, 0, 255, {0x7F, 0xFF, 0x00, 0x00}},    // full left saturates at 0x7FFF
        {255, 255, 0, 255, {0x00, 0x00, 0x7F, 0xFF}},  // and full right mirrors it
        {128, 64, 0, 192, {0x0B, 0xAF, 0x04, 0xCF}},
        {200, 200, 0, 100, {0x02, 0x89, 0x07, 0x4C}},
        {192, 128, 1, 255, {0, 0, 0, 0}},  // muted
        {192, 128, 7, 255, {0, 0, 0, 0}},  // any non-zero mute
        {0, 128, 0, 255, {0, 0, 0, 0}},    // levels 0 and 1 are silence
        {1, 0, 0, 255, {0, 0, 0, 0}},
        {255, 0, 0, 0, {0, 0, 0, 0}},  // and so are masters 0 and 1
        {255, 0, 0, 1, {0, 0, 0, 0}},
    };
    uint8_t channel = 0;
    for (const MonitorGainCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "level " << int(c.level) << " pan " << int(c.pan) << " mute " << int(c.mute)
                     << " master " << int(c.master) << " channel " << int(channel));
        S().level[channel] = c.level;
        S().pan[channel] = c.pan;
        S().mute[channel] = c.mute;
        Run(Op::SendMonitorGain, channel, c.master);
        EXPECT_EQ(TakeTransfer(), (Bytes{channel, c.gains[0], c.gains[1], c.gains[2], c.gains[3]}));
        const sim::GainPair gain = Model().gains[channel];
        EXPECT_EQ(gain.left, c.gains[0] << 8 | c.gains[1]);
        EXPECT_EQ(gain.right, c.gains[2] << 8 | c.gains[3]);
        channel = static_cast<uint8_t>((channel + 1) % 4);
    }
}

TEST_F(MonitorMixerTest, SendMonitorGainIgnoresChannelsAboveThree) {
    Run(Op::SendMonitorGain, 4, 255);
    ExpectNoTransfer();
}

struct DirectGainCase {
    uint32_t masterFaderMode;
    uint8_t masterPosition;
    uint32_t gain, pan;
    std::array<uint8_t, 4> gains;
};

TEST_F(MonitorMixerTest, SetDirectMonitorGainSendsTheAsioGainAndLeavesTheLiveMix) {
    const DirectGainCase cases[] = {
        {0, 255, 0x20000000, 0x3FFFFFFF, {0x5A, 0x82, 0x59, 0xF2}},  // 0 dB, centre
        {0, 255, 0x20000000, 0, {0x7F, 0xFF, 0x00, 0x00}},           // 0 dB, left
        {0, 255, 0x7FFFFFFF, 0x7FFFFFFF, {0x00, 0x00, 0x7F, 0xFF}},  // above 0 dB saturates, right
        {0, 255, 0, 0x3FFFFFFF, {0, 0, 0, 0}},                       // monitoring off
        {0, 255, 0x20000000, 0xFFFFFFFF, {0x00, 0x00, 0x7F, 0xFF}},  // beyond the pan scale is right
        {0, 255, 0x10000000, 0x40000000, {0x2C, 0xF9, 0x2D, 0x41}},  // -6 dB, just right of centre
        {0, 128, 0x20000000, 0, {0x7F, 0xFF, 0x00, 0x00}},           // mode 0: the master does not count
        {1, 128, 0x20000000, 0, {0x18, 0xC8, 0x00, 0x00}},           // mode 1: it does
        {1, 128, 0x20000000, 0x3FFFFFFF, {0x11, 0x85, 0x11, 0x69}},
    };
    uint8_t channel = 0;
    for (const DirectGainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.masterFaderMode << " master " << int(c.masterPosition)
                                        << " gain " << std::hex << c.gain << " pan " << c.pan);
        S().masterFaderMode = c.masterFaderMode;
        S().masterPosition = c.masterPosition;
        Run(Op::SetDirectMonitorGain, channel, c.gain, c.pan);
        EXPECT_EQ(TakeTransfer(), (Bytes{channel, c.gains[0], c.gains[1], c.gains[2], c.gains[3]}));
        EXPECT_EQ(S().level[channel], 192);
        EXPECT_EQ(S().pan[channel], 128);
        EXPECT_EQ(S().mute[channel], 0);
        channel = static_cast<uint8_t>((channel + 1) % 4);
    }
}

// The output level (group 4) and the registers above it are not a monitor channel: a request from
// user mode writes none of them.
TEST_F(MonitorMixerTest, SetDirectMonitorGainWritesOnlyTheFourMonitorChannels) {
    for (uint32_t channel : {4u, 20u, 25u, 0xFFu}) {
        SCOPED_TRACE(channel);
        Run(Op::SetDirectMonitorGain, channel, 0x20000000, 0);
        ExpectNoTransfer();
    }
}

struct RampCase {
    const char* name;
    uint32_t masterFaderMode;
    uint8_t masterPosition;
    uint8_t rate48k;
    std::vector<uint32_t> down;         // output indices while fading down, the last one 0
    std::vector<uint32_t> up;           // and while fading up
    std::array<uint8_t, 4> firstGains;  // channel 0 (level 192, pan 128) at the first step
    std::array<uint8_t, 4> lastGains;   // and at the last
};

std::vector<uint32_t> Steps(int from, int step, int count, uint32_t last) {
    std::vector<uint32_t> indices;
    for (int i = 0; i < count; ++i) indices.push_back(static_cast<uint32_t>(from + step * i));
    indices.push_back(last);
    return indices;
}

void PrintTo(const RampCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchRampTest : public MonitorMixerTest, public testing::WithParamInterface<RampCase> {
  protected:
    // One fading step: the output level at this index, then the four channels; channel 0's write.
    Bytes StepAndTakeChannel0(uint32_t index) {
        EXPECT_EQ(Run(Op::StepSwitchRamp), 0u);
        std::vector<Bytes> writes = TakeTransfers(5);
        if (writes.size() != 5) return {};
        EXPECT_EQ(writes[0], OutputWrite(index)) << "index " << index;
        for (uint8_t channel = 0; channel < 4; ++channel) EXPECT_EQ(writes[1 + channel][0], channel);
        return writes[1];
    }
};

// From the master level (the top when the master fader does not set the output) down by 4 a step
// to 0, one step that switches to the digital input, and up by 4 to the level again; no channel
// goes above the master position.
TEST_P(SwitchRampTest, FadesDownSwitchesAndFadesUp) {
    const RampCase& c = GetParam();
    S().masterFaderMode = c.masterFaderMode;
    S().masterPosition = c.masterPosition;
    S().rate48k = c.rate48k;
    Run(Op::RequestInputSource, 1);
    ASSERT_EQ(Run(Op::StartRequestedSwitchRamp), 1u);
    EXPECT_EQ(S().rampState, 0);

    for (size_t i = 0; i < c.down.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "down step " << i);
        const Bytes channel0 = StepAndTakeChannel0(c.down[i]);
        if (i == 0) {
            EXPECT_EQ(channel0,
                      (Bytes{0, c.firstGains[0], c.firstGains[1], c.firstGains[2], c.firstGains[3]}));
        }
        if (i + 1 == c.down.size()) {
            EXPECT_EQ(channel0, (Bytes{0, 0, 0, 0, 0}));
        }
    }
    EXPECT_EQ(S().rampState, 1);
    EXPECT_EQ(S().digitalInput, 0) << "switched before the level reached 0";

    EXPECT_EQ(Run(Op::StepSwitchRamp), 1u) << "the input lamps change";
    EXPECT_EQ(TakeTransfer(), (Bytes{20, 0x18}));  // the start's bit 3 kept, bit 4 digital
    EXPECT_EQ(Model().control, 0x18);
    EXPECT_EQ(Run(Op::IsDigitalInput), 1u);
    EXPECT_EQ(Run(Op::GetSampleRate), c.rate48k ? 48000u : 44100u);
    EXPECT_EQ(S().lockState, 1u);
    EXPECT_EQ(S().statusAccum, 0);
    EXPECT_EQ(S().statusHold, 2);
    EXPECT_EQ(S().changed, 1);

    for (size_t i = 0; i < c.up.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "up step " << i);
        const Bytes channel0 = StepAndTakeChannel0(c.up[i]);
        if (i + 1 == c.up.size()) {
            EXPECT_EQ(channel0, (Bytes{0, c.lastGains[0], c.lastGains[1], c.lastGains[2], c.lastGains[3]}));
        }
    }
    EXPECT_EQ(S().rampState, 3);
    EXPECT_EQ(Run(Op::StepSwitchRamp), 0u);
    ExpectNoTransfer();
}

INSTANTIATE_TEST_SUITE_P(BothMasterFaderModes, SwitchRampTest,
                         testing::Values(
                             // 64 steps down (251, 247, ..., 3, 0), 64 up (4, 8, ..., 252, 255).
                             RampCase{"mode 0",
                                      0,
                                      255,
                                      0,
                                      Steps(251, -4, 63, 0),
                                      Steps(4, 4, 63, 255),
                                      {0x2C, 0xAC, 0x2C, 0xF3},
                                      {0x2D, 0xF8, 0x2E, 0x41}},
                             // The output still ramps from the top; the channels stay at the master position
                             // until the ramp passes below it.
                             RampCase{"mode 0, master 130",
                                      0,
                                      130,
                                      1,
                                      Steps(251, -4, 63, 0),
                                      Steps(4, 4, 63, 255),
                                      {0x09, 0x3B, 0x09, 0x4A},
                                      {0x09, 0x3B, 0x09, 0x4A}},
                             // From the master position, 130: 126, ..., 2, 0 and 4, ..., 128, 130.
                             RampCase{"mode 1, master 130",
                                      1,
                                      130,
                                      0,
                                      Steps(126, -4, 32, 0),
                                      Steps(4, 4, 32, 130),
                                      {0x08, 0x91, 0x08, 0x9F},
                                      {0x09, 0x3B, 0x09, 0x4A}}),
                         [](const testing::TestParamInfo<RampCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST_F(MonitorMixerTest, ANewRequestDuringTheRampStartsItAgainFromTheTop) {
    Run(Op::RequestInputSource, 1);
    Run(Op::StartRequestedSwitchRamp);
    for (int i = 0; i < 10; ++i) Run(Op::StepSwitchRamp);
    TakeTransfers(50);
    EXPECT_EQ(S().rampLevel, 255 - 40);
    EXPECT_EQ(Run(Op::StartRequestedSwitchRamp), 0u) << "no request pending";
    Run(Op::RequestInputSource, 0);
    EXPECT_EQ(Run(Op::StartRequestedSwitchRamp), 1u);
    EXPECT_EQ(S().rampState, 0);
    EXPECT_EQ(S().rampLevel, 255);
    Run(Op::StepSwitchRamp);
    EXPECT_EQ(TakeTransfers(5).front(), OutputWrite(251));
}

// The law's tables, read from the driver: every entry of the fader law as given, the pan law as its
// formula.
TEST_F(MonitorMixerTest, TheFaderLawIsTheGivenTable) {
    std::vector<uint32_t> fader;
    for (uint32_t i = 0; i < 256; ++i) fader.push_back(FaderLaw(i));
    EXPECT_EQ(std::accumulate(fader.begin(), fader.end(), 0ull), 5002040ull);  // the sum of the given entries
    EXPECT_EQ(fader[0], 0u);
    for (uint32_t i = 1; i <= 23; ++i) EXPECT_EQ(fader[i], 14 * (i - 1)) << i;
    for (uint32_t i = 24; i <= 254; ++i) EXPECT_GT(fader[i], fader[i - 1]) << i;
    EXPECT_EQ(fader[254], 65535u);
    EXPECT_EQ(fader[255], 65535u);
    const struct {
        uint32_t index, value;
        double decibels;
    } marks[] = {{24, 324, -46.1}, {64, 2433, -28.6}, {128, 12688, -14.3}, {192, 33494, -5.8}};
    for (const auto& m : marks) {
        EXPECT_EQ(fader[m.index], m.value) << m.index;
        EXPECT_NEAR(20 * std::log10(fader[m.index] / 65535.0), m.decibels, 0.05) << m.index;
    }
    const std::pair<uint32_t, uint32_t> entries[] = {{25, 339},    {31, 441},    {32, 475},    {100, 7036},
                                                     {160, 21641}, {207, 40114}, {240, 57198}, {253, 64917}};
    for (const auto& [index, value] : entries) EXPECT_EQ(fader[index], value) << index;
}

TEST_F(MonitorMixerTest, ThePanLawIsAQuarterCosine) {
    for (uint32_t i = 0; i < 255; ++i)
        EXPECT_EQ(Run(Op::PanLawEntry, i),
                  static_cast<uint32_t>(std::floor(32768 * std::cos(i * M_PI / 508))))
            << i;
    const std::pair<uint32_t, uint32_t> entries[] = {{0, 32768}, {127, 23170}, {128, 23026},
                                                     {253, 202}, {254, 0},     {255, 0}};
    for (const auto& [index, value] : entries) EXPECT_EQ(Run(Op::PanLawEntry, index), value) << index;
}

}  // namespace
}  // namespace dx610::test
