// The USB stack and the DX-610 model through the class library's USB objects, without the DX610 driver.
#include <cstring>
#include <vector>

#include "device-data/fpga/fpga_image.h"
#include "platform/classlib/usb_target.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/usb/usb_bus.h"
#include "sim/dx610_model.h"
#include "tests/support/kernel_fixture.h"

using namespace std::chrono_literals;

namespace {

// Bit 7 of an endpoint address gives the direction: 0x84, 0x86 and 0x88 send to the host, the
// others receive from it.
constexpr UCHAR kFpga = 0x02, kRegisters = 0x04, kMidiOut = 0x06, kReport = 0x84, kMidiIn = 0x86;
constexpr UCHAR kCapture = 0x88, kPlayback = 0x0A;
// The index of an address here is also the index of its object in pipes.
constexpr UCHAR kEndpoints[] = {kFpga, kRegisters, kMidiOut, kReport, kMidiIn, kCapture, kPlayback};

// Puts the device model on a simulated bus and reaches it through the class library's target,
// interface and pipe objects. A test calls Start and then Select before it uses a pipe; the tests
// then compare transfer results with the model's own state.
class UsbStackTest : public plat::test::KernelTest {
  protected:
    // The order matters: the controller has to be enumerated before a device is plugged in, and
    // the target needs the PDO that plugging creates. firstFrame sets where the bus begins
    // counting, which lets a test start close to the wrap.
    void Start(uint32_t firstFrame = 0) {
        port = plat::usb::AddUsbHostController(firstFrame);
        plat::PnpEnumerateRoot();
        plat::usb::PlugUsbDevice(port, &model);
        ASSERT_NE(plat::usb::UsbDevicePdo(port), nullptr);
        target.Initialize(plat::usb::UsbDevicePdo(port));
    }
    void TearDown() override {
        // The target lets go of the device below before the PnP manager removes the stack, and the
        // bus shuts down after its devices are gone.
        target.ReleaseLowerDevice();
        plat::PnpRemoveAll();
        plat::usb::UsbBusShutdown();
        KernelTest::TearDown();
    }
    // Registers the pipes first, since the selection is what binds them. The isochronous pair is
    // registered for every setting and stays unbound where the setting lacks it. A maximum of 0
    // asks for the default transfer size.
    int Select(UCHAR alternate, ULONG fpgaMaxTransfer = 0) {
        iface.Register(target, 1, 0, alternate);
        for (size_t i = 0; i < std::size(kEndpoints); ++i)
            pipes[i].Register(iface, kEndpoints[i], kEndpoints[i] == kFpga ? fpgaMaxTransfer : 0);
        return target.SelectUsbConfiguration(1, 1024);
    }
    UsbPipeObject& Pipe(UCHAR endpoint) {
        for (size_t i = 0; i < std::size(kEndpoints); ++i)
            if (kEndpoints[i] == endpoint) return pipes[i];
        // An address outside kEndpoints falls back to the FPGA pipe.
        return pipes[0];
    }
    // Runs one transfer to its end. The length and USBD status are read before the URB is freed;
    // lastUsbd keeps the finer status, because several USB errors share one NTSTATUS.
    NTSTATUS Send(UCHAR endpoint, const void* data, ULONG length, ULONG flags = 0, ULONG* got = nullptr) {
        PURB urb = Pipe(endpoint).BuildTransferUrb(const_cast<void*>(data), length, flags);
        NTSTATUS status = target.TransmitUrb(urb);
        if (got) *got = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        lastUsbd = urb->UrbHeader.Status;
        FreeUrb(urb);
        return status;
    }
    // Sends 70 zero bytes as 64 and 6, then the image in pieces of at most 4096: 10000 bytes would
    // go as 4096, 4096 and 1808. Send results are ignored, so callers judge the download by the
    // model's configured flag.
    void DownloadFpga(const unsigned char* image, size_t size) {
        std::vector<unsigned char> zeros(70, 0);
        Send(kFpga, zeros.data(), 64);
        Send(kFpga, zeros.data() + 64, 6);
        for (size_t o = 0; o < size; o += 4096)
            Send(kFpga, image + o, static_cast<ULONG>(std::min<size_t>(4096, size - o)));
    }
    uint32_t CurrentFrame() {
        _URB_GET_CURRENT_FRAME_NUMBER urb{};
        urb.Hdr.Length = sizeof urb;
        urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
        EXPECT_EQ(target.TransmitUrb(reinterpret_cast<PURB>(&urb)), STATUS_SUCCESS);
        return urb.FrameNumber;
    }

    sim::Dx610Model model;
    plat::usb::UsbPort* port = nullptr;
    UsbTargetDevice target;
    UsbInterfaceObject iface;
    UsbPipeObject pipes[std::size(kEndpoints)];
    USBD_STATUS lastUsbd = 0;
};

// An asynchronous transfer with its own IRP, as the driver's pipes run them.
struct AsyncTransfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    KEVENT done;
    std::vector<UCHAR> buffer;

    // Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing with the IRP,
    // so the test can still read its status and the destructor can free it.
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
        KeSetEvent(&static_cast<AsyncTransfer*>(context)->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Passes this object's address as the completion context, so the transfer must not move or be
    // destroyed while it is pending. The event is reset on each call, and an IRP from an earlier
    // call is used again.
    NTSTATUS Submit(UsbTargetDevice& target) {
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        if (!irp) irp = IoAllocateIrp(static_cast<CCHAR>(target.StackSize() + 1), FALSE);
        return target.TransmitUrbInIrp(irp, urb, Completed, this);
    }
    bool Done() { return KeReadStateEvent(&done) != 0; }
    // A read that stays pending while the device has nothing to say.
    static void Read(AsyncTransfer& t, UsbPipeObject& pipe, UsbTargetDevice& target, ULONG length) {
        // The URB keeps a pointer into the buffer, so the buffer gets its final size first.
        t.buffer.resize(length);
        t.urb = pipe.BuildTransferUrb(t.buffer.data(), length,
                                      USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
        ASSERT_EQ(t.Submit(target), STATUS_PENDING);
    }
    ~AsyncTransfer() {
        if (irp) IoFreeIrp(irp);
        if (urb) FreeUrb(urb);
    }
};

class UsbAlternateSettingTest : public UsbStackTest, public ::testing::WithParamInterface<UCHAR> {};

// Setting 0 binds the five bulk and interrupt pipes, and setting 2 adds capture and playback.
// Deselecting unbinds the pipes and puts the device back in configuration 0, the unconfigured
// state of USB.
TEST_P(UsbAlternateSettingTest, BindsThePipesOfItsSetting) {
    const UCHAR alternate = GetParam();
    const bool isochronous = alternate == 2;
    Start();
    ASSERT_EQ(Select(alternate), USB_SELECT_SUCCESS);
    for (UCHAR endpoint : {kFpga, kRegisters, kMidiOut, kReport, kMidiIn})
        EXPECT_TRUE(Pipe(endpoint).Bound());
    for (UCHAR endpoint : {kCapture, kPlayback}) {
        EXPECT_EQ(Pipe(endpoint).Bound(), isochronous);
        if (isochronous) {
            EXPECT_EQ(Pipe(endpoint).Information()->PipeType, UsbdPipeTypeIsochronous);
            EXPECT_GE(Pipe(endpoint).Information()->MaximumPacketSize, 300);
        }
    }
    EXPECT_EQ(model.State().alternateSetting, alternate);
    EXPECT_EQ(Pipe(kFpga).MaximumTransferSize(), USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    EXPECT_EQ(target.DeselectUsbConfiguration(), STATUS_SUCCESS);
    EXPECT_FALSE(Pipe(kMidiIn).Bound());
    EXPECT_EQ(model.State().configuration, 0);
}

INSTANTIATE_TEST_SUITE_P(MidiOnlyAndAudio, UsbAlternateSettingTest, ::testing::Values(0, 2));

TEST_F(UsbStackTest, RequestedMaximumTransferSizeIsReported) {
    Start();
    ASSERT_EQ(Select(2, 8192), USB_SELECT_SUCCESS);
    EXPECT_EQ(Pipe(kFpga).MaximumTransferSize(), 8192u);
}

// One flipped bit and one missing byte must each leave the FPGA unconfigured. The good image comes
// last, which also shows that a failed download does not block the next one.
TEST_F(UsbStackTest, FpgaStreamIsAcceptedOnlyWholeAndExact) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    std::vector<unsigned char> wrong(FpgaBitstream, FpgaBitstream + FPGA_IMAGE_SIZE);
    wrong[1000] ^= 0x01;
    DownloadFpga(wrong.data(), wrong.size());
    EXPECT_FALSE(model.State().fpga.configured);
    DownloadFpga(FpgaBitstream, FPGA_IMAGE_SIZE - 1);
    EXPECT_FALSE(model.State().fpga.configured);
    DownloadFpga(FpgaBitstream, FPGA_IMAGE_SIZE);
    EXPECT_TRUE(model.State().fpga.configured);
}

TEST_F(UsbStackTest, RegisterWriteChangesTheDecodedLedAndGain) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    DownloadFpga(FpgaBitstream, FPGA_IMAGE_SIZE);
    // Each register number is followed by its data. 0x04 is bit 2 of the second LED register, so
    // it lights LED 8 + 2 = 10 and leaves 9 dark. The four gain bytes are two 16-bit values, high
    // byte first: 0x1234 and 0x5678.
    const UCHAR writes[] = {sim::REG_LED_FIRST + 1,
                            0x04,  // LED 10
                            1,
                            0x12,
                            0x34,
                            0x56,
                            0x78};  // gain group 1
    EXPECT_EQ(Send(kRegisters, writes, sizeof writes), STATUS_SUCCESS);
    sim::DeviceState state = model.State();
    EXPECT_TRUE(state.Led(10));
    EXPECT_FALSE(state.Led(9));
    EXPECT_EQ(state.gains[1], (sim::GainPair{0x1234, 0x5678}));
}

TEST_F(UsbStackTest, CaptureAt44kDeliversExactly44100FramesPer1000Frames) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    DownloadFpga(FpgaBitstream, FPGA_IMAGE_SIZE);
    // 40 transfers of 25 packets cover 1000 bus frames, one second. At 6 bytes per audio frame a
    // packet holds 44 or 45 of them, and 900 * 44 + 100 * 45 makes 44100.
    constexpr ULONG kPackets = 25, kTransfers = 40;
    // Sized once and never grown, because pending transfers are known to the completion routine by
    // their address.
    std::vector<AsyncTransfer> transfers(kTransfers);
    // Ten frames of lead let the transfers be queued before the first is due. Each starts where
    // the one before ends, at start, start + 25, start + 50, so the capture has no gap.
    uint32_t start = CurrentFrame() + 10;
    for (ULONG i = 0; i < kTransfers; ++i) {
        AsyncTransfer& t = transfers[i];
        t.buffer.resize(kPackets * 300);
        t.urb = Pipe(kCapture).BuildIsochUrb(kPackets, 300, t.buffer.data(), kPackets * 300,
                                             USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                             start + i * kPackets);
        ASSERT_EQ(t.Submit(target), STATUS_PENDING);
    }
    ASSERT_TRUE(plat::RunUntil([&] { return transfers.back().Done(); }, 2s));
    ULONG frames = 0;
    for (AsyncTransfer& t : transfers) {
        EXPECT_EQ(t.irp->IoStatus.Status, STATUS_SUCCESS);
        for (ULONG p = 0; p < kPackets; ++p) {
            const USBD_ISO_PACKET_DESCRIPTOR& d = t.urb->UrbIsochronousTransfer.IsoPacket[p];
            EXPECT_EQ(d.Status, USBD_STATUS_SUCCESS);
            EXPECT_TRUE(d.Length == 44 * 6 || d.Length == 45 * 6) << d.Length;
            frames += d.Length / 6;
        }
    }
    EXPECT_EQ(frames, 44100u);
}

TEST_F(UsbStackTest, IsochronousStartFrameMustBeAheadAndNotTooFar) {
    // Starts 16 frames before the 32-bit frame number returns to 0.
    Start(0xFFFFFFF0u);  // and across the wrap of the frame number
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    plat::RunFor(5ms);
    uint32_t now = CurrentFrame();
    EXPECT_GE(now, 0xFFFFFFF0u);
    struct Case {
        uint32_t start;
        NTSTATUS status;
        USBD_STATUS usbd;
    };
    // Computed once from now, so the three refusals must finish within five frames or the last
    // start is no longer ahead. With now at 0xFFFFFFF5, the good transfer begins at 0xFFFFFFFA and
    // has 6 packets before the wrap and 19 after it.
    const Case cases[] = {
        {now, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME},
        {now - 3, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME},
        {now + 2000, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME},
        {now + 5, STATUS_SUCCESS, USBD_STATUS_SUCCESS},  // its packets cross frame 0
    };
    for (const Case& c : cases) {
        AsyncTransfer t;
        t.buffer.resize(25 * 300);
        t.urb = Pipe(kPlayback).BuildIsochUrb(25, 300, t.buffer.data(), 25 * 300, 0, c.start);
        // The result of Submit is not checked, because a refused transfer also reports through its
        // IRP and URB, which are compared below.
        t.Submit(target);
        ASSERT_TRUE(plat::RunUntil([&] { return t.Done(); }, 1s));
        EXPECT_EQ(t.irp->IoStatus.Status, c.status) << c.start;
        EXPECT_EQ(t.urb->UrbHeader.Status, c.usbd) << c.start;
    }
    EXPECT_LT(CurrentFrame(), 0x100u);  // the frame number wrapped
}

TEST_F(UsbStackTest, AbortCancelsAPendingRead) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    AsyncTransfer read;
    // The FPGA is not configured, so the surface stays silent and the read stays pending.
    AsyncTransfer::Read(read, Pipe(kReport), target, 21);
    plat::RunFor(50ms);
    EXPECT_FALSE(read.Done());
    EXPECT_EQ(Pipe(kReport).AbortUsbPipe(), STATUS_SUCCESS);
    // No time is run after the abort, so the read must already be complete when AbortUsbPipe
    // returns.
    ASSERT_TRUE(read.Done());
    EXPECT_EQ(read.irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(read.urb->UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(UsbStackTest, CancellingTheIrpCompletesItCancelled) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    AsyncTransfer read;
    AsyncTransfer::Read(read, Pipe(kMidiIn), target, 64);
    plat::RunFor(3ms);
    // Cancels through the I/O manager instead of the pipe. The read has to complete within this
    // call, as Done is tested with no simulated time in between.
    EXPECT_TRUE(IoCancelIrp(read.irp));
    ASSERT_TRUE(read.Done());
    EXPECT_EQ(read.irp->IoStatus.Status, STATUS_CANCELLED);
}

TEST_F(UsbStackTest, AStallHoldsUntilThePipeIsReset) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    model.Stall(kMidiOut);
    const UCHAR packet[4] = {0x09, 0x90, 0x3C, 0x64};
    // The first send meets the stall itself, and the second is refused because the endpoint is
    // already halted. Both give STATUS_UNSUCCESSFUL, so only lastUsbd tells them apart.
    EXPECT_EQ(Send(kMidiOut, packet, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(lastUsbd, USBD_STATUS_STALL_PID);
    EXPECT_EQ(Send(kMidiOut, packet, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(lastUsbd, USBD_STATUS_ENDPOINT_HALTED);
    EXPECT_EQ(Pipe(kMidiOut).ResetUsbPipe(), STATUS_SUCCESS);
    EXPECT_EQ(Send(kMidiOut, packet, 4), STATUS_SUCCESS);
    // The first byte of a USB MIDI packet holds cable and message kind and is not part of the MIDI
    // stream. One message in the output shows that the two failed sends left nothing behind.
    EXPECT_EQ(model.MidiOutBytes(), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
}

TEST_F(UsbStackTest, RemovalFailsWhatIsPendingAndWhatComesAfter) {
    Start();
    ASSERT_EQ(Select(2), USB_SELECT_SUCCESS);
    AsyncTransfer read;
    AsyncTransfer::Read(read, Pipe(kMidiIn), target, 64);
    plat::RunFor(5ms);
    // Unplugging must finish the waiting read within 10 ms and also fail a send that begins
    // afterwards, both with the same NTSTATUS.
    model.Remove();
    ASSERT_TRUE(plat::RunUntil([&] { return read.Done(); }, 10ms));
    EXPECT_EQ(read.irp->IoStatus.Status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(read.urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    const UCHAR packet[4] = {0x09, 0x90, 0x3C, 0x64};
    EXPECT_EQ(Send(kMidiOut, packet, 4), STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace
