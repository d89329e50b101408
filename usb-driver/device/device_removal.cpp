#include "usb-driver/device/device_removal.h"

#include "usb-driver/audio/host_interface.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/support/diagnostics.h"

namespace {

// The device's own count and the PnP request being handled.
constexpr LONG REQUESTS_OF_THE_REMOVAL = 2;
constexpr LONGLONG DRAIN_POLL_100NS = 100 * 10;        // 100 microseconds
constexpr LONGLONG ENGINE_POLL_100NS = 5 * DELAY_1MS;  // 5 milliseconds
// Far beyond the last scheduled frame of any transfer: one still out then has no bus serving it.
constexpr LONGLONG DRAIN_LIMIT_100NS = 1000 * DELAY_1MS;

bool DrainWithin(FunctionDevice& device, LONGLONG limit100ns) {
    return PollUntil([&] { return device.InFlightIrpCount() <= REQUESTS_OF_THE_REMOVAL; }, DRAIN_POLL_100NS,
                     limit100ns);
}

}  // namespace

void StopTransfers(FunctionDevice& device) {
    // Unbound pipes fail the abort at once; nothing is in flight on them.
    device.reportPipe.AbortUsbPipe();
    device.midiOutPipe.AbortUsbPipe();
    device.midiInPipe.AbortUsbPipe();
    device.registerPipe.AbortUsbPipe();
    if (DrainWithin(device, DRAIN_LIMIT_100NS)) return;
    // The isochronous transfers end with their frames; these did not, so they are aborted as well.
    g_trace.Trace(0, "unit %u: %d requests still in flight, aborting the isochronous pipes\n", device.Unit(),
                  static_cast<int>(device.InFlightIrpCount() - REQUESTS_OF_THE_REMOVAL));
    device.capturePipe.AbortUsbPipe();
    device.playbackPipe.AbortUsbPipe();
    if (!DrainWithin(device, DRAIN_LIMIT_100NS))
        g_trace.Trace(0, "unit %u: %d requests still in flight after the abort, going on\n", device.Unit(),
                      static_cast<int>(device.InFlightIrpCount() - REQUESTS_OF_THE_REMOVAL));
}

// Only a device that a start got past its configuration selection has transfers to stop.
NTSTATUS FunctionDevice::SurpriseRemovalHandler(PIRP) {
    if (surface) StopTransfers(*this);
    return STATUS_SUCCESS;
}

// The surface state, the USB lower device and the settings thread object go with the destructor.
NTSTATUS FunctionDevice::RemoveDeviceHandler(PIRP) {
    if (surface) {
        while (engineBusy) Delay(ENGINE_POLL_100NS);
        StopTransfers(*this);
        DestroyCaptureResources(*this);
        DestroyEngineFifos(*this);
        FreeAsioState(*this);
        StopReportTransfer(*this);
        DestroyMidiInReads(*this);
        DestroyRegisterWritePool(*this);
        DestroyMidiOutPool(*this);
        UnregisterNotifyEvent(*this);
    }
    // Made at construction, so it goes even when no start got far enough to make anything else.
    DeleteChildAudioDevice(childDevice);
    childDevice = nullptr;
    StopSettingsWriter(*this);  // returns at once when no start ran it
    UnpublishHostInterface(*this);
    return STATUS_SUCCESS;
}

// Version 0 is a structure this driver does not know: it goes down untouched.
NTSTATUS FunctionDevice::QueryCapabilitiesHandler(PIRP irp) {
    DEVICE_CAPABILITIES* capabilities =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (capabilities->Version == 0) return PassIrpDown(irp);
    NTSTATUS status = Lower().ForwardSync(irp);
    if (NT_SUCCESS(status)) capabilities->SurpriseRemovalOK = 1;
    return CompleteIrp(irp, status);
}

// The platform cancelled the held requests before and passes the request down after.
NTSTATUS FunctionDevice::StopDeviceHandler(PIRP) {
    usbDevice.DeselectUsbConfiguration();
    return STATUS_SUCCESS;
}
