// The DX610 function device towards the PnP manager and kernel clients on the model: an open handle
// keeps the device from an orderly removal, a removal once begun refuses new requests, and the
// internal requests of a kernel client go down to the USB stack.
#include <gtest/gtest.h>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_request.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/usb/urb.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "tests/dx610/fault_fixture.h"
#include "tests/support/control_client.h"

namespace dx610::test {
namespace {

class PnpRequestsTest : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        BootArmed({});
    }
    // An internal device-control request to the function device, with its argument, as a kernel
    // client sends it.
    NTSTATUS SendInternal(ULONG code, PVOID argument) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io{};
        PIRP irp = IoBuildDeviceIoControlRequest(code, Fdo(), nullptr, 0, nullptr, 0, TRUE, &done, &io);
        if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
        if (IoCallDriver(Fdo(), irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return io.Status;
    }
    static ControlReply Status(ControlClient& client) {
        return client.Send(IOCTL_PANEL_GET_STATUS, {}, sizeof(DeviceStatus));
    }
};

TEST_F(PnpRequestsTest, AKernelClientsInternalRequestsReachTheUsbStack) {
    ULONG port = 0;
    EXPECT_EQ(SendInternal(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port), STATUS_SUCCESS);
    EXPECT_NE(port & USBD_PORT_CONNECTED, 0u);

    _URB_GET_CURRENT_FRAME_NUMBER urb{};
    urb.Hdr.Length = sizeof urb;
    urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    const uint32_t before = M().Controller().CurrentFrame();
    EXPECT_EQ(SendInternal(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);
    EXPECT_GE(urb.FrameNumber, before);
    EXPECT_GT(urb.FrameNumber, 0u);
    ExpectRemovedClean();
}

// An orderly removal is refused while the panel has the device open; once the device is pulled out,
// the open handle's requests and every new open are refused until the last close lets it go.
TEST_F(PnpRequestsTest, AnOpenHandleRefusesTheRemovalAndARemovalOnceBegunRefusesRequests) {
    std::optional<ControlClient> panel;
    panel.emplace();
    ASSERT_EQ(panel->OpenError(), 0u);
    EXPECT_EQ(plat::PnpRemove(M().DevicePdo()), STATUS_DEVICE_BUSY);
    EXPECT_EQ(DeviceState(), plat::PnpState::Started);
    EXPECT_EQ(Status(*panel).error, 0u) << "the refused removal changed nothing";

    ASSERT_EQ(plat::PnpSurpriseRemove(M().DevicePdo()), STATUS_SUCCESS);
    EXPECT_EQ(Status(*panel).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));  // STATUS_DELETE_PENDING
    {
        ControlClient late;
        EXPECT_NE(late.OpenError(), 0u);
    }
    EXPECT_NE(Fdo(), nullptr) << "the handle keeps the device";
    panel.reset();
    plat::PnpWaitIdle();
    ExpectNothingLeft();
}

}  // namespace
}  // namespace dx610::test
