// The control surface as 21-byte reports on interrupt endpoint 0x84, one per polling interval.
#include <algorithm>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

class SurfaceTest : public ModelTest {
  protected:
    void SetUp() override { Start(); }

    // Takes the one report due in the current polling interval. A second call needs
    // Tick(SURFACE_INTERVAL_MS) first, otherwise the model has nothing to send and the
    // expectations fail.
    SurfaceReport Read() {
        std::vector<uint8_t> buffer(SURFACE_REPORT_BYTES);
        const TransferOutcome o = model.BulkOrInterruptIn(EP_SURFACE, buffer);
        EXPECT_EQ(o.kind, Kind::Done);
        EXPECT_EQ(o.length, SURFACE_REPORT_BYTES);
        SurfaceReport r{};
        std::copy(buffer.begin(), buffer.end(), r.begin());
        return r;
    }
};

TEST_F(SurfaceTest, ReportLayout) {
    model.SetFader(Fader::F1, 10);
    model.SetFader(Fader::F2, 20);
    model.SetFader(Fader::F3, 30);
    model.SetFader(Fader::F4, 40);
    model.SetFader(Fader::Master, 200);
    for (Button b : {Button::Play, Button::Null, Button::Mon, Button::Ana, Button::Hi, Button::DataL,
                     Button::Sel3, Button::Mute8, Button::Aux1, Button::Fn3})
        model.SetButton(b, true);
    model.SetDigitalStatus(STATUS_SLIP | STATUS_CLIP_LEFT);
    model.TurnEncoder(Encoder::Gain, 5);
    model.TurnEncoder(Encoder::Freq, 1);
    model.TurnEncoder(Encoder::Q, 2);
    model.TurnEncoder(Encoder::Pan, 3);
    // -3 wraps to 253 in the unsigned report byte.
    model.TurnEncoder(Encoder::Data, -3);

    // Bytes 0 to 3 hold faders F1 to F4, byte 8 the master, bytes 9 to 15 button and status bits,
    // and bytes 16 to 20 the encoder counts.
    const SurfaceReport expected = {10,   20,   30,   40,   0,    0, 0, 0, 200, 0x82, 0x81,
                                    0x84, 0x04, 0x80, 0x44, 0x81, 5, 1, 2, 3,   253};
    EXPECT_EQ(Read(), expected);
    // Surface() gives the same bytes without a USB transfer.
    EXPECT_EQ(model.Surface(), expected);
}

TEST_F(SurfaceTest, EveryReportByteCanBeSetAlsoThoseNoControlMoves) {
    SurfaceReport expected{};
    for (size_t i = 0; i < SURFACE_REPORT_BYTES; ++i) {
        expected[i] = static_cast<uint8_t>(0xA0 + i);
        model.SetReportByte(i, expected[i]);
    }
    EXPECT_EQ(Read(), expected);
    model.SetButton(Button::Mon, true);
    // Byte 10 was set to 0xAA; Mon adds bit 0 and leaves the others.
    EXPECT_EQ(model.Surface()[10], 0xAB) << "the controls still change their bits";
}

TEST_F(SurfaceTest, ButtonsReleaseAndEncodersWrap) {
    model.SetButton(Button::Rew, true);
    model.SetButton(Button::Record, true);
    model.SetButton(Button::Rew, false);
    model.TurnEncoder(Encoder::Pan, 250);
    // 250 + 9 = 259, which leaves 3 in a byte.
    model.TurnEncoder(Encoder::Pan, 9);
    const SurfaceReport r = Read();
    EXPECT_EQ(r[9], 0x01);
    EXPECT_EQ(r[19], 3);
}

TEST_F(SurfaceTest, OneReportPerInterval) {
    std::vector<uint32_t> reportFrames;
    std::vector<uint8_t> buffer(SURFACE_REPORT_BYTES);
    for (int i = 0; i < 80; ++i) {
        Tick();
        // The other polls end without a report: 80 frames at one per 8 frames give 10.
        if (model.BulkOrInterruptIn(EP_SURFACE, buffer).kind == Kind::Done) reportFrames.push_back(frame);
    }
    ASSERT_EQ(reportFrames.size(), 10u);
    for (size_t i = 1; i < reportFrames.size(); ++i) EXPECT_EQ(reportFrames[i] - reportFrames[i - 1], 8u);
    EXPECT_EQ(model.State().surfaceReports, 10u);
}

TEST_F(SurfaceTest, EachReportShowsTheSurfaceWhenSent) {
    model.SetFader(Fader::Master, 1);
    EXPECT_EQ(Read()[8], 1);
    model.SetFader(Fader::Master, 2);
    // Without this wait the second Read() would find no report due.
    Tick(SURFACE_INTERVAL_MS);
    EXPECT_EQ(Read()[8], 2);
}

TEST_F(SurfaceTest, SmallBufferOverruns) {
    // 8 bytes can't take a 21-byte report, so the transfer ends in an error instead of a silent
    // cut.
    std::vector<uint8_t> buffer(8);
    const TransferOutcome o = model.BulkOrInterruptIn(EP_SURFACE, buffer);
    EXPECT_EQ(o.kind, Kind::Error);
    EXPECT_EQ(o.usbdStatus, USBD_STATUS_DATA_OVERRUN);
}

// A scripted length cuts the report short or pads it with zeros; past the host's buffer it overruns.
TEST_F(SurfaceTest, ScriptedLengthCutsOrPadsTheReport) {
    struct Case {
        size_t length;
        size_t buffer;
        bool overrun;
    };
    // Length 5 moves five report bytes; 30 into 32 moves 21 report bytes and 9 zeros and leaves 2
    // bytes alone; 30 into 25 fills the buffer, with 4 zeros at the end, and reports the overrun.
    const Case cases[] = {{0, 32, false}, {5, 32, false}, {21, 32, false}, {30, 32, false}, {30, 25, true}};
    for (const Case& c : cases) {
        for (size_t i = 0; i < SURFACE_REPORT_BYTES; ++i)
            model.SetReportByte(i, static_cast<uint8_t>(0xA0 + i));
        // Makes a report due again after the previous case's read.
        Tick(SURFACE_INTERVAL_MS);
        model.AddFault(EP_SURFACE, Fault::PacketLength(c.length));
        // 0xEE marks bytes the model did not write; no report byte or padding has that value.
        std::vector<uint8_t> buffer(c.buffer, 0xEE);
        const TransferOutcome o = model.BulkOrInterruptIn(EP_SURFACE, buffer);
        const size_t moved = std::min(c.length, c.buffer);
        EXPECT_EQ(o.kind, c.overrun ? Kind::Error : Kind::Done) << c.length;
        EXPECT_EQ(o.length, moved) << c.length;
        for (size_t i = 0; i < c.buffer; ++i) {
            const uint8_t expected =
                i >= moved ? 0xEE : (i < SURFACE_REPORT_BYTES ? static_cast<uint8_t>(0xA0 + i) : 0);
            EXPECT_EQ(buffer[i], expected) << c.length << " byte " << i;
        }
    }
}

}  // namespace
}  // namespace sim::test
