// Scripted faults per endpoint, removal and power loss.
#include <functional>
#include <string>

#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

class FaultTest : public ModelTest {
  protected:
    void SetUp() override {
        Start();
        Tick();
    }

    // One transfer on the endpoint, the way the host would make it in the current frame.
    TransferOutcome Transfer(uint8_t endpoint) {
        // Each branch makes a transfer that ends as Done when no fault is set, so any other result
        // in the tests comes from the fault. A new endpoint in the list below needs the same.
        std::vector<uint8_t> buffer(ISO_MAX_PACKET);
        switch (endpoint) {
            case EP_CAPTURE: return model.IsochIn(endpoint, frame, buffer);
            // 264 bytes are 44 whole frames of 6 bytes.
            case EP_PLAYBACK: return model.IsochOut(endpoint, frame, std::vector<uint8_t>(264));
            case EP_SURFACE: return model.BulkOrInterruptIn(endpoint, buffer);
            case EP_MIDI_IN:
                // An empty MIDI endpoint answers with a NAK and uses up no fault, so a byte is
                // queued before every read.
                model.MidiIn(std::vector<uint8_t>{0xF8});
                return model.BulkOrInterruptIn(endpoint, buffer);
            case EP_REGISTERS: return Out(endpoint, {REG_LED_FIRST, 0x01});
            // Serves both EP_FPGA and EP_MIDI_OUT; for the latter the bytes are one whole USB-MIDI
            // packet holding a single F8.
            default: return Out(endpoint, {0x0F, 0xF8, 0x00, 0x00});
        }
    }
    // The next frame's transfer; the surface report is due only every few frames.
    TransferOutcome NextTransfer(uint8_t endpoint) {
        Tick(endpoint == EP_SURFACE ? SURFACE_INTERVAL_MS : 1);
        return Transfer(endpoint);
    }
};

class FaultEndpointTest : public FaultTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FaultEndpointTest, StallsUntilTheHostClearsIt) {
    const uint8_t ep = GetParam();
    // One fault is enough for all three transfers: the stall halts the endpoint, and the halt
    // lasts until it is cleared. The last transfer shows that the fault does not come back
    // afterwards.
    model.AddFault(ep, Fault::Stall());
    for (int i = 0; i < 3; ++i) {
        const TransferOutcome o = NextTransfer(ep);
        EXPECT_EQ(o.kind, Kind::Stall);
        EXPECT_EQ(o.usbdStatus, USBD_STATUS_STALL_PID);
    }
    EXPECT_TRUE(model.Halted(ep));
    model.ClearStall(ep);
    EXPECT_EQ(NextTransfer(ep).kind, Kind::Done);
}

TEST_P(FaultEndpointTest, HoldNaksUntilReleased) {
    const uint8_t ep = GetParam();
    // The endpoint has data or room all along, so the NAKs come from the hold alone, and the first
    // transfer after the release goes through.
    model.Hold(ep);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NextTransfer(ep).kind, Kind::Nak);
    model.Release(ep);
    EXPECT_EQ(NextTransfer(ep).kind, Kind::Done);
}

TEST_P(FaultEndpointTest, PassThenFailWithTheStatus) {
    const uint8_t ep = GetParam();
    // Faults on an endpoint queue up and are used in the order added, one count per transfer:
    // transfers 0 and 1 pass, 2 and 3 fail, and the hold, which has no count, takes 4 and 5.
    model.AddFault(ep, Fault::Pass(2));
    model.AddFault(ep, Fault::Fail(USBD_STATUS_CRC, 2));
    model.AddFault(ep, Fault::Hold());
    std::vector<Kind> kinds;
    std::vector<LONG> statuses;
    for (int i = 0; i < 6; ++i) {
        const TransferOutcome o = NextTransfer(ep);
        kinds.push_back(o.kind);
        statuses.push_back(o.usbdStatus);
    }
    EXPECT_EQ(kinds,
              (std::vector<Kind>{Kind::Done, Kind::Done, Kind::Error, Kind::Error, Kind::Nak, Kind::Nak}));
    EXPECT_EQ(statuses[2], USBD_STATUS_CRC);
    EXPECT_EQ(statuses[3], USBD_STATUS_CRC);
}

// std::to_string turns the endpoint address into a decimal number, so 0x88 appears as Endpoint136
// in the test names.
INSTANTIATE_TEST_SUITE_P(Endpoints, FaultEndpointTest,
                         ::testing::Values(EP_FPGA, EP_REGISTERS, EP_MIDI_OUT, EP_SURFACE, EP_MIDI_IN,
                                           EP_CAPTURE, EP_PLAYBACK),
                         [](const auto& info) { return "Endpoint" + std::to_string(info.param); });

TEST_F(FaultTest, FailedTransfersTakeNothing) {
    model.AddFault(EP_REGISTERS, Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING));
    // Register 20 is the one State() reports as control. The failed write must neither change it
    // nor appear in the record of register transfers.
    EXPECT_EQ(Out(EP_REGISTERS, {20, 0x01}).usbdStatus, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_EQ(model.State().control, 0);
    EXPECT_TRUE(model.RegisterTransfers().empty());

    model.MidiIn(std::vector<uint8_t>{0x90, 0x3C, 0x64});
    model.AddFault(EP_MIDI_IN, Fault::Fail(USBD_STATUS_CRC));
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_IN, buffer).kind, Kind::Error);
    // A Fail without a count covers one transfer, so the second read succeeds. The failed one must
    // not have taken the note from the queue: its three bytes come as one packet of four.
    const TransferOutcome retry = model.BulkOrInterruptIn(EP_MIDI_IN, buffer);
    EXPECT_EQ(retry.kind, Kind::Done);
    EXPECT_EQ(retry.length, 4u) << "the packet waits for the next read";
}

TEST_F(FaultTest, IdleEndpointUsesNoStep) {
    model.AddFault(EP_MIDI_IN, Fault::Fail(USBD_STATUS_CRC));
    std::vector<uint8_t> buffer(64);
    // The read finds nothing to send, so it is a plain NAK and leaves the fault in place for the
    // first read that has data.
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_IN, buffer).kind, Kind::Nak);
    model.MidiIn(std::vector<uint8_t>{0xFE});
    EXPECT_EQ(model.BulkOrInterruptIn(EP_MIDI_IN, buffer).kind, Kind::Error);
}

// The first size is what the device sends and the second the room the host gives. The rest is what
// the host sees: 306 bytes fit a slot of 400, but in one of 300 they end as an overrun with the
// length cut to 300.
struct LengthCase {
    const char* name;
    size_t bytes;
    size_t slot;
    Kind kind;
    LONG status;
    size_t length;
};
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureLengthTest : public FaultTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CaptureLengthTest, ShortAndOversizedPackets) {
    const LengthCase& c = GetParam();
    model.AddFault(EP_CAPTURE, Fault::PacketLength(c.bytes));
    Tick();
    std::vector<uint8_t> slot(c.slot);
    const TransferOutcome o = model.IsochIn(EP_CAPTURE, frame, slot);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.usbdStatus, c.status);
    EXPECT_EQ(o.length, c.length);
    Tick();
    // The next packet is back to the usual 44 frames, so the fault changed a single packet.
    EXPECT_EQ(model.IsochIn(EP_CAPTURE, frame, slot).length, 44 * FRAME_BYTES) << "one packet only";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CaptureLengthTest,
    ::testing::Values(LengthCase{"NotWholeFrames", 250, 300, Kind::Done, USBD_STATUS_SUCCESS, 250},
                      LengthCase{"FortyFrames", 240, 300, Kind::Done, USBD_STATUS_SUCCESS, 240},
                      LengthCase{"Empty", 0, 300, Kind::Done, USBD_STATUS_SUCCESS, 0},
                      LengthCase{"FiftyOneFrames", 306, 400, Kind::Done, USBD_STATUS_SUCCESS, 306},
                      LengthCase{"BeyondTheSlot", 306, 300, Kind::Error, USBD_STATUS_DATA_OVERRUN, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, OversizedPacketTakesItsExtraFramesFromTheStream) {
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    model.AddFault(EP_CAPTURE, Fault::PacketLength(51 * FRAME_BYTES));
    TransferOutcome o;
    const std::vector<StereoFrame> big = CaptureFrame(&o);  // the fixture's slot is 300 bytes
    EXPECT_EQ(o.usbdStatus, USBD_STATUS_DATA_OVERRUN);
    // 51 frames are 306 bytes, and the slot of 300 holds 50 of them. The last one is lost but has
    // left the stream, so the next packet starts at 51 and not at 50.
    ASSERT_EQ(big.size(), 50u);
    const std::vector<StereoFrame> next = CaptureFrame();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(RampCounter(next[0].a), 51u);
}

TEST_F(FaultTest, WrongFrameNumbers) {
    // The first number is the offset added to the frame number, the second how many packets get
    // it, one if left out. Two capture packets are thus off by 3 and the third is right again.
    model.AddFault(EP_CAPTURE, Fault::WrongFrame(3, 2));
    model.AddFault(EP_PLAYBACK, Fault::WrongFrame(-1));
    std::vector<uint32_t> served;
    for (int i = 0; i < 3; ++i) {
        TransferOutcome o;
        CaptureFrame(&o);
        served.push_back(o.frameNumber - frame);
    }
    EXPECT_EQ(served, (std::vector<uint32_t>{3, 3, 0}));
    EXPECT_EQ(Play(std::vector<StereoFrame>(44)).frameNumber, frame - 1);
    EXPECT_EQ(model.PlaybackPackets().back().frame, frame - 1);
}

TEST_F(FaultTest, RemovalFailsEverythingUntilReattached) {
    model.Remove();
    EXPECT_FALSE(model.Attached());
    // These four endpoints reach the model through its four different transfer calls, so each of
    // them is checked for the removed device.
    for (uint8_t ep : {EP_REGISTERS, EP_SURFACE, EP_CAPTURE, EP_PLAYBACK})
        EXPECT_EQ(NextTransfer(ep).usbdStatus, USBD_STATUS_DEVICE_GONE) << int(ep);
    EXPECT_TRUE(model.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0).empty());
    EXPECT_FALSE(model.SetConfiguration(DX610_CONFIGURATION));

    model.Reattach();
    const DeviceState s = model.State();
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.configuration, 0);
    EXPECT_FALSE(s.fpga.configured) << "unplugging takes the power";
    // Bringing the device up must work again from the state a replugged one is in, with no
    // configuration and an empty FPGA.
    Start();
}

TEST_F(FaultTest, ScheduledRemoval) {
    // The event takes effect as its frame begins: after two ticks the device is still there, and
    // the third removes it.
    model.At(frame + 3, FrameEvent::Remove);
    Tick(2);
    EXPECT_TRUE(model.Attached());
    Tick();
    EXPECT_FALSE(model.Attached());
}

TEST_F(FaultTest, ScheduledPowerLoss) {
    WriteRegisters({20, 0x09});
    // The first transfer below runs in frame + 1, before the loss, and the second in frame + 2. A
    // device without power is still attached, so it fails as not responding and not as gone.
    model.At(frame + 2, FrameEvent::PowerLoss);
    model.At(frame + 5, FrameEvent::PowerOn);
    EXPECT_EQ(NextTransfer(EP_REGISTERS).kind, Kind::Done);
    EXPECT_EQ(NextTransfer(EP_REGISTERS).usbdStatus, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_FALSE(model.State().powered);
    EXPECT_TRUE(model.Attached());
    // This reaches frame + 5, where the power returns. The register value written at the start,
    // the configuration and the FPGA's contents are lost by then.
    Tick(3);
    const DeviceState s = model.State();
    EXPECT_TRUE(s.powered);
    EXPECT_EQ(s.configuration, 0);
    EXPECT_FALSE(s.fpga.configured);
    EXPECT_EQ(s.control, 0);
}

TEST_F(FaultTest, SetConfigurationClearsHalts) {
    model.Stall(EP_MIDI_OUT);
    EXPECT_EQ(Transfer(EP_MIDI_OUT).kind, Kind::Stall);
    // Enumerating again lifts the halt without a ClearStall call.
    Enumerate();
    EXPECT_EQ(Transfer(EP_MIDI_OUT).kind, Kind::Done);
}

}  // namespace
}  // namespace sim::test
