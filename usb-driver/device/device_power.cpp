// Query, sleep and power-up of the function device, and how system states map to device states.
#include "usb-driver/device/device_power.h"

#include "usb-driver/device/device_removal.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/fpga_download.h"
#include "usb-driver/pipes/usb_layout.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/support/diagnostics.h"
#include "usb-driver/surface/register_restore.h"

namespace {

// After the FPGA pipe: the report, register-write, MIDI and isochronous pipes, in the order the
// device expects them.
constexpr UsbPipeObject FunctionDevice::*PIPES_RESET_AFTER_FPGA[] = {
    &FunctionDevice::reportPipe,  &FunctionDevice::registerPipe, &FunctionDevice::midiInPipe,
    &FunctionDevice::midiOutPipe, &FunctionDevice::capturePipe,  &FunctionDevice::playbackPipe,
};

}  // namespace

NTSTATUS ReadDeviceDescriptor(FunctionDevice& device) {
    USB_DEVICE_DESCRIPTOR descriptor{};
    _URB_CONTROL_DESCRIPTOR_REQUEST request{};
    UsbBuildGetDescriptorRequest(reinterpret_cast<PURB>(&request), sizeof request, USB_DEVICE_DESCRIPTOR_TYPE,
                                 0, 0, &descriptor, nullptr, sizeof descriptor, nullptr);
    return device.usbDevice.TransmitUrb(reinterpret_cast<PURB>(&request));
}

// Requests in flight do not count, handles are the platform's check: only the audio clients here.
NTSTATUS FunctionDevice::QueryPowerHandler(PIRP) {
    return CountActiveClients(*this) != 0 ? STATUS_DEVICE_BUSY : STATUS_SUCCESS;
}

// The completion routines see the flag and stop resubmitting; the abort brings their transfers home.
NTSTATUS FunctionDevice::SleepHandler(PIRP) {
    if (IsStarted()) {
        sleeping = 1;
        StopTransfers(*this);
    }
    return STATUS_SUCCESS;
}

DEVICE_POWER_STATE FunctionDevice::MapSystemPowerState(SYSTEM_POWER_STATE state) {
    if (state == PowerSystemWorking) return PowerDeviceD0;
    DEVICE_POWER_STATE mapped = PowerDeviceUnspecified;
    if (state > PowerSystemUnspecified && state < PowerSystemMaximum)
        mapped = DeviceCapabilities().DeviceState[state];
    if (mapped >= PowerDeviceD0 && mapped <= PowerDeviceD3) return mapped;
    return CurrentPowerState();
}

// The device lost everything with its power. The audio engine is not restarted here: its clients
// start it again. A power-up that fails leaves the device refusing requests with
// STATUS_DEVICE_NOT_READY until a later one succeeds.
NTSTATUS FunctionDevice::PowerUpHandler() {
    if (!IsStarted()) return STATUS_SUCCESS;
    sleeping = 0;
    Delay(POWER_UP_SETTLE_MS * DELAY_1MS);
    NTSTATUS status = ReadDeviceDescriptor(*this);
    if (!NT_SUCCESS(status)) {
        g_trace.Trace(0, "unit %u: no device descriptor after power-up (0x%08X), not ready\n", unit,
                      static_cast<unsigned>(status));
        powerUpFailed.Publish(1);
        return status;
    }
    // The device came back unconfigured: the configuration with the interface in the audio mode's
    // setting again. The pipes keep their handles; only a selection that failed outright unbinds them,
    // and then nothing below could reach the device.
    usbDevice.SelectUsbConfiguration(DX610_CONFIGURATION_VALUE, DX610_DESCRIPTOR_LIMIT);
    if (!reportPipe.Bound()) {
        g_trace.Trace(0, "unit %u: configuration not selected after power-up, not ready\n", unit);
        powerUpFailed.Publish(1);
        return STATUS_UNSUCCESSFUL;
    }
    powerUpFailed.Publish(0);
    fpgaPipe.ResetUsbPipe();
    DownloadFpgaConfiguration(*this);
    for (UsbPipeObject FunctionDevice::*pipe : PIPES_RESET_AFTER_FPGA) (this->*pipe).ResetUsbPipe();
    SubmitReportTransfer(*this);
    ResubmitMidiInReads(*this);
    RestoreDeviceRegisters(*surface);
    return STATUS_SUCCESS;
}
