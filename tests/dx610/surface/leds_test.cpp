// The surface's LEDs as the DX-610 receives them: one 14-byte transfer of the seven LED registers per
// refresh, computed from the surface state in either protocol and in MON mode, with the NULL latch's
// two lamps, the digital-input lamp and its blink.
#include <gtest/gtest.h>

#include "tests/dx610/surface_fixture.h"

namespace dx610::test {
namespace {

using Registers = std::array<uint8_t, 7>;  // LED registers 25 to 31

class LedTest : public SurfaceTest {
  protected:
    // Everything the LEDs are computed from back to zero: the band selections the record starts with,
    // and the bitmaps that the start's refresh lit.
    void SetUp() override {
        SurfaceTest::SetUp();
        for (int k = 0; k < 4; ++k) {
            S().hostBandLamp[k] = 0;
            S().bandSelect[k] = 0;
        }
        for (int k = 0; k < 7; ++k) {
            S().ledOn[k] = 0;
            S().ledBlink[k] = 0;
        }
    }

    // A refresh, checked as the one transfer and as the LEDs the device decoded; the registers sent.
    Registers Refresh() {
        Run(Op::RefreshLeds);
        const Bytes transfer = TakeTransfer();
        Registers registers{};
        EXPECT_EQ(transfer.size(), 14u);
        for (size_t k = 0; k < registers.size() && 2 * k + 1 < transfer.size(); ++k)
            registers[k] = transfer[2 * k + 1];
        EXPECT_EQ(transfer, LedTransfer(registers));
        EXPECT_EQ(Model().leds, registers);
        return registers;
    }
    void SelectDigitalInput() { S().controlShadow = 0x18; }

    // Each flag alone lights what its case says.
    struct FlagCase {
        const char* name;
        SharedByte* flag;
        Registers expected;
    };
    void ExpectEachFlagLights(std::initializer_list<FlagCase> cases) {
        for (const FlagCase& c : cases) {
            SCOPED_TRACE(c.name);
            *c.flag = 1;
            EXPECT_EQ(Refresh(), c.expected);
            *c.flag = 0;
        }
    }

    // In this order, each protocol, MON mode and shift lights what its case says.
    struct ModeCase {
        const char* name;
        uint32_t protocol;
        uint8_t monMode;
        uint8_t shift;
        Registers expected;
    };
    void ExpectModesLight(std::initializer_list<ModeCase> cases) {
        for (const ModeCase& c : cases) {
            SCOPED_TRACE(c.name);
            S().surfaceProtocol = c.protocol;
            S().monMode = c.monMode;
            S().emulationShift = c.shift;
            EXPECT_EQ(Refresh(), c.expected);
        }
    }
};

// Only the analog-input lamp (32) is lit, and whatever MON mode and the protocol's shift pair add.
TEST_F(LedTest, AZeroStateLightsTheAnalogLampAndTheModeLamps) {
    ExpectModesLight({
        {"native", 0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"native, MON", 0, 1, 0, {0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00}},       // + 25
        {"emulation", 1, 0, 0, {0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00}},         // + 26, shift off
        {"emulation, shift", 1, 0, 1, {0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00}},  // + 27
        {"emulation, MON", 1, 1, 0, {0x00, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00}},    // + 25 and 26
    });
}

// The start refreshes a new record: the host's band lamp LO (36) is lit with the analog input.
TEST_F(LedTest, TheStartsRefreshShowsTheHostsLoLamp) {
    S().hostBandLamp[3] = 1;
    EXPECT_EQ(Refresh(), (Registers{0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00}));
}

TEST_F(LedTest, EachHostLampLightsItsLedInTheNativeProtocol) {
    ExpectEachFlagLights({
        {"SEL1", &S().hostSelLamp[0], {0x01, 0, 0, 0, 0x01, 0, 0}},
        {"SEL8", &S().hostSelLamp[7], {0x80, 0, 0, 0, 0x01, 0, 0}},
        {"row 2, strip 3", &S().hostRow2Lamp[2], {0, 0x04, 0, 0, 0x01, 0, 0}},
        {"MUTE8", &S().hostMuteLamp[7], {0, 0, 0x80, 0, 0x01, 0, 0}},
        {"24", &S().hostLamp24, {0, 0, 0, 0x01, 0x01, 0, 0}},
        {"26", &S().hostLamp26, {0, 0, 0, 0x04, 0x01, 0, 0}},
        {"27", &S().hostLamp27, {0, 0, 0, 0x08, 0x01, 0, 0}},
        {"REW", &S().hostTransportLamp[0], {0, 0, 0, 0x10, 0x01, 0, 0}},
        {"RECORD", &S().hostTransportLamp[3], {0, 0, 0, 0x80, 0x01, 0, 0}},
        {"NULL", &S().hostNullLamp, {0, 0, 0, 0, 0x05, 0, 0}},
        {"HI", &S().hostBandLamp[0], {0, 0, 0, 0, 0x81, 0, 0}},
        {"LO", &S().hostBandLamp[3], {0, 0, 0, 0, 0x11, 0, 0}},
        {"40", &S().hostLamp40, {0, 0, 0, 0, 0x01, 0x01, 0}},
        {"43", &S().hostLamp41[2], {0, 0, 0, 0, 0x01, 0x08, 0}},
        {"47", &S().hostLamp44[3], {0, 0, 0, 0, 0x01, 0x80, 0}},
    });
}

// The emulation protocol shows SEL 1-4 or 5-8 of the host on LEDs 0-3 by its shift, shows its own
// band selection, and leaves LEDs 4-7 as the native protocol last lit them; MON mode darkens them.
TEST_F(LedTest, TheEmulationShiftChoosesTheHostsLampLayer) {
    for (int k = 4; k < 8; ++k) S().hostSelLamp[k] = 1;
    S().hostLamp40 = 1;
    S().bandSelect[1] = 1;  // HIMID, 38
    ExpectModesLight({
        {"native", 0, 0, 0, {0xF0, 0, 0, 0x00, 0x01, 0x01, 0}},
        {"emulation", 1, 0, 0, {0xF0, 0, 0, 0x04, 0x41, 0x00, 0}},
        {"emulation, shifted", 1, 0, 1, {0xFF, 0, 0, 0x08, 0x41, 0x00, 0}},
        {"emulation, MON", 1, 1, 1, {0x00, 0, 0, 0x0A, 0x01, 0x00, 0}},
    });
}

struct NullLatchCase {
    uint8_t channel;
    uint8_t level, fader;
    uint8_t selLed, row2Led;  // registers 25 and 26
};

// With the latch, SEL lights while the fader stands at or below the level and the second-row lamp
// while it stands at or above it, compared in the 7-bit steps the host sees.
TEST_F(LedTest, TheNullLatchShowsWhereTheFaderStandsAgainstTheLevel) {
    S().monMode = 1;
    S().nullLatch = 1;
    S().hostSelLamp[0] = 1;  // the host's lamps do not show in MON mode
    S().hostRow2Lamp[1] = 1;
    const NullLatchCase cases[] = {
        {0, 100, 101, 0x01, 0x01}, {0, 100, 102, 0x00, 0x01}, {0, 102, 100, 0x01, 0x00},
        {1, 200, 201, 0x02, 0x02}, {1, 0, 255, 0x00, 0x02},   {1, 255, 0, 0x02, 0x00},
    };
    for (const NullLatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " level " << int(c.level)
                                        << " fader " << int(c.fader));
        for (int j = 0; j < 2; ++j) {
            S().level[j] = 0;  // the other channel's lamps both lit: 0 against 0
            S().lastFader[j] = 0;
        }
        S().level[c.channel] = c.level;
        S().lastFader[c.channel] = c.fader;
        const uint8_t other = c.channel == 0 ? 0x02 : 0x01;
        // NULL (34) shows the latch in MON mode.
        EXPECT_EQ(Refresh(), (Registers{static_cast<uint8_t>(c.selLed | other),
                                        static_cast<uint8_t>(c.row2Led | other), 0, 0x02, 0x05, 0, 0}));
    }
}

TEST_F(LedTest, WithoutTheLatchMonModeShowsTheSelectionAndTheMutesOfChannelsZeroAndOne) {
    S().monMode = 1;
    ExpectEachFlagLights({
        {"selected 0", &S().monSelect[0], {0x01, 0, 0, 0x02, 0x01, 0, 0}},
        {"selected 1", &S().monSelect[1], {0x02, 0, 0, 0x02, 0x01, 0, 0}},
        {"selected 2", &S().monSelect[2], {0x00, 0, 0, 0x02, 0x01, 0, 0}},
        {"muted 1", &S().mute[1], {0x00, 0, 0x02, 0x02, 0x01, 0, 0}},
        {"muted 3", &S().mute[3], {0x00, 0, 0x00, 0x02, 0x01, 0, 0}},
        {"host MUTE1", &S().hostMuteLamp[0], {0x00, 0, 0x00, 0x02, 0x01, 0, 0}},
        {"host LO", &S().hostBandLamp[3], {0x00, 0, 0x00, 0x02, 0x01, 0, 0}},
        {"host NULL", &S().hostNullLamp, {0x00, 0, 0x00, 0x02, 0x01, 0, 0}},
    });
}

struct DigitalLampCase {
    const char* name;
    bool digital;
    uint32_t lockState;
    uint8_t blinkPhase;
    uint8_t register29;  // LEDs 32-39
    bool blinking;
};

TEST_F(LedTest, TheDigitalInputLampIsSteadyWhenLockedAndBlinksWhenUnlocked) {
    const DigitalLampCase cases[] = {
        {"analog", false, 2, 1, 0x01, false},
        {"digital, not evaluated", true, 0, 1, 0x00, false},
        {"digital, locked", true, 1, 1, 0x02, false},
        {"digital, locked, dark phase", true, 1, 0, 0x02, false},
        {"digital, unlocked, lit phase", true, 2, 1, 0x02, true},
        {"digital, unlocked, dark phase", true, 2, 0, 0x00, true},
    };
    for (const DigitalLampCase& c : cases) {
        SCOPED_TRACE(c.name);
        S().controlShadow = c.digital ? 0x18 : 0x08;
        S().lockState = c.lockState;
        S().blinkPhase = c.blinkPhase;
        EXPECT_EQ(Refresh()[4], c.register29);
        EXPECT_EQ(S().ledBlink[4] & 0x02, c.blinking ? 0x02 : 0x00);
    }
}

// Unlocked on the digital input, LED 33 is lit for 30 processed reports and dark for 30.
TEST_F(LedTest, TheBlinkTogglesEveryThirtyReports) {
    SelectDigitalInput();
    S().lockState = 2;
    S().blinkPhase = 1;
    S().reportCount = 0;
    Refresh();
    std::vector<size_t> toggles;
    std::vector<uint8_t> shown;
    for (size_t report = 1; report <= 120; ++report) {
        if (Run(Op::CountReportForBlink)) {
            toggles.push_back(report);
            shown.push_back(Refresh()[4]);
        }
    }
    EXPECT_EQ(toggles, (std::vector<size_t>{30, 60, 90, 120}));
    EXPECT_EQ(shown, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x02}));
    EXPECT_EQ(S().reportCount, 0);
}

struct LedBitCase {
    uint16_t led;
    uint32_t mode;
    uint8_t blinkPhase;
    uint8_t on, blink;  // bit led % 8 of byte led / 8 afterwards
};

// SetLedBit changes only the bitmaps; SendLedRegisters then sends them as they stand.
TEST_F(LedTest, SetLedBitSetsTheBitmapsAndSendsNothing) {
    const LedBitCase cases[] = {
        {0, 1, 1, 1, 0},  {9, 2, 1, 1, 1},  {10, 2, 0, 0, 1},
        {47, 7, 0, 1, 0}, {55, 2, 1, 1, 1}, {9, 0, 1, 0, 0},
    };
    for (const LedBitCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "LED " << c.led << " mode " << c.mode << " phase " << int(c.blinkPhase));
        S().blinkPhase = c.blinkPhase;
        Run(Op::SetLedBit, c.led, c.mode);
        const uint8_t mask = static_cast<uint8_t>(1u << (c.led % 8));
        EXPECT_EQ(S().ledOn[c.led / 8] & mask, c.on ? mask : 0);
        EXPECT_EQ(S().ledBlink[c.led / 8] & mask, c.blink ? mask : 0);
    }
    Run(Op::SetLedBit, 56, 1);  // outside the 56 LEDs: nothing
    ExpectNoTransfer();
    Run(Op::SendLedRegisters);
    EXPECT_EQ(TakeTransfer(), LedTransfer({0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80}));
    EXPECT_EQ(Model().leds, (Registers{0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80}));
}

}  // namespace
}  // namespace dx610::test
