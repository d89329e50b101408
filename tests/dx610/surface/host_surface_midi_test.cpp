// The host's lamp commands end to end: USB-MIDI packets of the surface cable go to the parser the way
// the MIDI-out path hands them over, and the next processed reports show the lamps on the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/dx610/report_fixture.h"
#include "usb-driver/surface/host_surface_midi.h"

namespace dx610::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<uint32_t>;

constexpr uint8_t kId = SURFACE_SYSEX_MAKER_ID;

// The first MIDI byte lands in bits 16-23 and the top byte is cable 2 plus the code index, so
// Packet(6, 1, 0xF7) is 0x2601F700. A code index above 15 would spill into the cable number.
constexpr uint32_t Packet(uint8_t codeIndex, uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0) {
    return 0x20000000u | uint32_t{codeIndex} << 24 | uint32_t{b0} << 16 | uint32_t{b1} << 8 | b2;
}

// A whole frame as a host sends it: code index 4 for each full three bytes, then 5, 6 or 7 for the end.
Packets Split(const Bytes& frame) {
    Packets packets;
    size_t k = 0;
    // Strictly more than three, so that one to three bytes stay behind for the closing packet: 8
    // bytes go out as 3, 3 and 2, and 6 bytes as 3 and 3, the second with code index 7. The frame
    // must not be empty, because frame[k] is read below without a check.
    for (; frame.size() - k > 3; k += 3) packets.push_back(Packet(4, frame[k], frame[k + 1], frame[k + 2]));
    const size_t rest = frame.size() - k;
    const uint8_t b1 = rest > 1 ? frame[k + 1] : 0;
    const uint8_t b2 = rest > 2 ? frame[k + 2] : 0;
    packets.push_back(Packet(static_cast<uint8_t>(4 + rest), frame[k], b1, b2));
    return packets;
}

// The header and the given command bytes, closed by F7.
Bytes Frame(const Bytes& data) {
    Bytes frame(data.size() + 5);
    const uint8_t header[] = {0xF0, kId, 0x00, 0x12};
    std::copy(std::begin(header), std::end(header), frame.begin());
    std::copy(data.begin(), data.end(), frame.begin() + 4);
    frame.back() = 0xF7;
    return frame;
}

// Send feeds the parser, whose effect on the surface state can be checked at once through S(). The
// LEDs follow only when reports are processed, so a test reads them through AfterReports.
class HostSurfaceMidiTest : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        BootSurface();
    }
    // One call per packet, so the parser has to carry a frame from call to call. A failed ASSERT
    // leaves only this helper; the test itself goes on.
    void Send(const Packets& packets) {
        for (uint32_t packet : packets) {
            Dx610SurfaceCall call{};
            call.operation = Dx610SurfaceOperation::ParseHostSurfaceMidi;
            call.arguments[0] = packet;
            ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
        }
    }
    // The parser's position, read under the lock that its senders take.
    UCHAR SysexIndex() {
        SurfaceState& s = S();
        KIRQL irql;
        KeAcquireSpinLock(&s.hostSysexLock, &irql);
        // Copied out so that the lock is released and the old IRQL is back before an assertion
        // uses the value.
        const UCHAR index = s.hostSysexIndex;
        KeReleaseSpinLock(&s.hostSysexLock, irql);
        return index;
    }
    // The LEDs as the model shows them after the next reports.
    sim::DeviceState AfterReports() {
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(RunReports(3));
        return Model().State();
    }
};

TEST_F(HostSurfaceMidiTest, AFrameSplitOverThreePacketsLightsItsLamp) {
    // Cut by hand so that the strip (2) and its value (1) arrive in different packets.
    Send({Packet(4, 0xF0, kId, 0x00), Packet(4, 0x12, LAMP_CMD_SEL, 2), Packet(6, 1, 0xF7)});
    EXPECT_EQ(S().hostSelLamp[2], 1);
    EXPECT_EQ(S().ledRefresh, 1);
    EXPECT_TRUE(AfterReports().Led(2));
    Send(Split(Frame({LAMP_CMD_SEL, 2, 0})));
    EXPECT_FALSE(AfterReports().Led(2));
}

TEST_F(HostSurfaceMidiTest, EachCommandLightsItsLed) {
    struct Case {
        Bytes data;
        size_t led;
    };
    // Strip commands count from the first LED of their row: SEL from 0, row 2 from 8, MUTE from
    // 16, so MUTE strip 7 is LED 23. Transport controllers 19, 20, 22 and 23 take LEDs 28 to 31,
    // with 21 left out.
    const Case cases[] = {
        {{LAMP_CMD_TRANSPORT, 19, 1}, 28}, {{LAMP_CMD_TRANSPORT, 20, 1}, 29},
        {{LAMP_CMD_TRANSPORT, 22, 1}, 30}, {{LAMP_CMD_TRANSPORT, 23, 1}, 31},
        {{LAMP_CMD_MUTE, 7, 1}, 23},       {{LAMP_CMD_SEL, 0, 1}, 0},
        {{LAMP_CMD_ROW2, 3, 1}, 11},       {{LAMP_CMD_NULL, 1}, 34},
        {{LAMP_CMD_LED24, 1}, 24},         {{LAMP_CMD_LED26, 1}, 26},
        {{LAMP_CMD_LED27, 1}, 27},         {{LAMP_CMD_BAND_HI, 1}, 39},
        {{LAMP_CMD_BAND_HIMID, 1}, 38},    {{LAMP_CMD_BAND_LOMID, 1}, 37},
        {{LAMP_CMD_LED44, 3, 1}, 47},      {{LAMP_CMD_LED41, 2, 1}, 43},
        {{LAMP_CMD_LED40, 1}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.led);
        // Lamps lit by earlier cases stay lit, so each case needs an LED of its own that is still
        // dark.
        ASSERT_FALSE(Model().State().Led(c.led));
        Send(Split(Frame(c.data)));
        EXPECT_TRUE(AfterReports().Led(c.led));
    }
    EXPECT_TRUE(Model().State().Led(36)) << "LO starts lit";
    Send(Split(Frame({LAMP_CMD_BAND_LO, 0})));
    EXPECT_FALSE(AfterReports().Led(36));
}

TEST_F(HostSurfaceMidiTest, MalformedFramesAndOtherMessagesChangeNothing) {
    struct Case {
        const char* name;
        Packets packets;
    };
    // The bad indices are each one past the last valid one. The final case also puts F0 into
    // packets whose code index is not a SysEx one, which must not open a frame.
    const Case cases[] = {
        {"seven data bytes", Split(Frame({LAMP_CMD_SEL, 4, 1, 0, 0, 0, 0}))},
        {"second F0 for the maker ID", Split({0xF0, 0xF0, 0x00, 0x12, LAMP_CMD_SEL, 4, 1, 0xF7})},
        {"foreign maker", Split({0xF0, 0x41, 0x00, 0x12, LAMP_CMD_SEL, 4, 1, 0xF7})},
        {"mute strip 8", Split(Frame({LAMP_CMD_MUTE, 8, 1}))},
        {"sel strip 8", Split(Frame({LAMP_CMD_SEL, 8, 1}))},
        {"led44 index 4", Split(Frame({LAMP_CMD_LED44, 4, 1}))},
        {"led41 index 3", Split(Frame({LAMP_CMD_LED41, 3, 1}))},
        {"command 17", Split(Frame({17, 4, 1}))},
        {"note on, control change, single byte",
         {Packet(9, 0x90, 60, 100), Packet(0xB, 0xB0, 7, 1), Packet(0xF, 0xF0), Packet(3, 0xF0, kId, 0)}},
    };
    // The cases share one boot with no reset between them, so a frame half kept from one case
    // would show in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.packets);
        EXPECT_EQ(S().ledRefresh, 0) << "no refresh requested";
        EXPECT_EQ(S().hostSelLamp[4], 0);
        EXPECT_EQ(S().hostMuteLamp[7], 0);
        EXPECT_EQ(S().hostLamp44[3], 0);
        EXPECT_EQ(S().hostLamp41[2], 0);
        EXPECT_EQ(SysexIndex(), 0) << "the next frame starts clean";
    }
    // The frames that were dropped leave the parser ready: six data bytes execute.
    Send(Split(Frame({LAMP_CMD_SEL, 5, 1, 0, 0, 0})));
    EXPECT_EQ(S().hostSelLamp[5], 1);
    EXPECT_TRUE(AfterReports().Led(5));
    // Strip 4 is the one the rejected SEL frames named; the good frame uses strip 5 to keep the
    // two apart.
    EXPECT_FALSE(Model().State().Led(4));
}

TEST_F(HostSurfaceMidiTest, AFrameWithoutArgumentsUsesThoseOfTheFrameBefore) {
    Send(Split(Frame({LAMP_CMD_SEL, 2, 1})));
    Send(Split(Frame({LAMP_CMD_NULL})));
    // The leftover argument is the strip number 2, and any non-zero value is stored as 1.
    EXPECT_EQ(S().hostNullLamp, 1) << "a = 2 from the frame before";
    const sim::DeviceState d = AfterReports();
    EXPECT_TRUE(d.Led(2));
    EXPECT_TRUE(d.Led(34));
}

TEST_F(HostSurfaceMidiTest, ATransportCommandForAnotherControllerOnlyRefreshes) {
    Send(Split(Frame({LAMP_CMD_TRANSPORT, 21, 0x7F})));
    // The value 0x7F is non-zero, so a store into a wrong slot would show here.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(S().hostTransportLamp[k], 0);
    EXPECT_EQ(S().ledRefresh, 1);
}

TEST_F(HostSurfaceMidiTest, TheResendCommandResendsTheFadersWithoutARefresh) {
    // The fader's own events are taken here, so that the list below holds only what the resend
    // produces.
    EventsOf([](sim::Dx610Model& m) { m.SetFader(sim::Fader::F2, 60); });
    Send(Split(Frame({LAMP_CMD_RESEND_FADERS})));
    EXPECT_EQ(S().ledRefresh, 0);
    EXPECT_EQ(S().resendFaders, 1);
    // Nothing moves this time. Position 60 goes out as 30, its 7-bit step, on controller 65, and
    // the untouched faders report 0.
    EXPECT_EQ(EventsOf([](sim::Dx610Model&) {}),
              (std::vector<uint32_t>{SurfaceCc(64, 0), SurfaceCc(65, 30), SurfaceCc(66, 0), SurfaceCc(67, 0),
                                     SurfaceCc(75, 0)}));
}

TEST_F(HostSurfaceMidiTest, InTheEmulationTheShiftAndBandLedsStayTheEmulationsOwn) {
    Dx610SurfaceCall call{};
    call.operation = Dx610SurfaceOperation::SetSurfaceProtocol;
    call.arguments[0] = 1;
    ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    Send(Split(Frame({LAMP_CMD_LED27, 1})));
    Send(Split(Frame({LAMP_CMD_BAND_HI, 1})));
    Send(Split(Frame({LAMP_CMD_SEL, 1, 1})));
    EXPECT_EQ(S().hostLamp27, 1) << "stored";
    const sim::DeviceState d = AfterReports();
    EXPECT_FALSE(d.Led(27)) << "the shift is off";
    EXPECT_TRUE(d.Led(26));
    EXPECT_FALSE(d.Led(39)) << "the band selection is LO";
    EXPECT_TRUE(d.Led(36));
    // SEL lamps still come from the host in the emulation: with the shift off, LEDs 0 to 3 show
    // its strips 0 to 3.
    EXPECT_TRUE(d.Led(1));
}

}  // namespace
}  // namespace dx610::test
