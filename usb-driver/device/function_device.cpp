// Construction and destruction of the function device.
#include "usb-driver/device/function_device.h"

#include "usb-driver/audio/host_interface.h"
#include "usb-driver/pipes/usb_layout.h"
#include "usb-driver/support/diagnostics.h"

namespace {

struct PipeBinding {
    UsbPipeObject FunctionDevice::*pipe;
    UCHAR endpoint;
    ULONG maxTransferSize;  // 0: the USB stack's default
};

constexpr PipeBinding PIPE_LAYOUT[] = {
    {&FunctionDevice::fpgaPipe, FPGA_ENDPOINT, 0},
    {&FunctionDevice::reportPipe, REPORT_ENDPOINT, 0},
    {&FunctionDevice::registerPipe, REGISTER_ENDPOINT, 0},
    {&FunctionDevice::midiOutPipe, MIDI_OUT_ENDPOINT, 0},
    {&FunctionDevice::midiInPipe, MIDI_IN_ENDPOINT, 0},
    {&FunctionDevice::capturePipe, CAPTURE_ENDPOINT, ISOCH_MAX_TRANSFER_SIZE},
    {&FunctionDevice::playbackPipe, PLAYBACK_ENDPOINT, ISOCH_MAX_TRANSFER_SIZE},
};

}  // namespace

FunctionDevice::FunctionDevice(PDEVICE_OBJECT pdo, ULONG unitNumber)
    : PnpDeviceBase(pdo, &ControlInterfaceClassGuid), unit(unitNumber) {
    KeInitializeSpinLock(&reportLock);
    KeInitializeSpinLock(&registerWriteLock);
    KeInitializeSpinLock(&notifyLock);
    InitializeTransportClient(*this);
    if (!NT_SUCCESS(ConstructionStatus())) return;

    BindHostPort(*this);
    ReadConstructionSettings();
    frameBytes = DEVICE_FRAME_BYTES;
    blockSize = asioBufferSize < BLOCK_SIZE_MAX ? asioBufferSize : BLOCK_SIZE_MAX;
    if (!NT_SUCCESS(InitializeDeviceWorkItem(engineWorkItem, *this, EngineWork)) ||
        !NT_SUCCESS(InitializeDeviceWorkItem(reportWorkItem, *this, RecoverReportPipe))) {
        SetConstructionStatus(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }

    if (!NT_SUCCESS(AttachBelow())) {
        SetConstructionStatus(STATUS_NO_SUCH_DEVICE);
        return;
    }
    BindUsbLayout();

    // Sleep is refused while a handle is open, without waiting for the requests in flight (the started
    // device always has some); after a wake the device goes back to D0 at once to reload its FPGA.
    SetDefaultPolicies();
    PowerPolicies().failQuerySleepWhileOpen = true;
    PowerPolicies().querySleepWaitsForRequests = false;
    PowerPolicies().powerUpOnSystemWake = true;

    ReadDiagnosticSwitch();
    if (!noWdm) childDevice = CreateChildAudioDevice(*this);
}

// Both reads of "Parameters" that the construction makes; the key is closed again before it returns.
void FunctionDevice::ReadConstructionSettings() {
    RegistryKeyObject parameters;
    OpenParameters(parameters);
    asioBufferSize = ReadSetting(parameters, SETTING_ASIO_BUFFER_SIZE);
    audioMode =
        ReadSetting(parameters, SETTING_MIDI_ONLY_MODE) ? AUDIO_MODE_MIDI_ONLY : AUDIO_MODE_AUDIO_AND_MIDI;
    noWdm = static_cast<UCHAR>(ReadSetting(parameters, SETTING_NO_WDM));
    recallAtBoot = static_cast<UCHAR>(ReadSetting(parameters, SETTING_RECALL_AT_BOOT));
    bootSnapshot = static_cast<UCHAR>(ReadSetting(parameters, SETTING_BOOT_SNAPSHOT));
    inputMode = ReadSetting(parameters, SETTING_INPUT_MODE);
}

// The layout is registered by address; the start's configuration selection binds it.
void FunctionDevice::BindUsbLayout() {
    usbDevice.Initialize(Lower().Target());
    usbInterface.Register(usbDevice, DX610_CONFIGURATION_VALUE, DX610_INTERFACE_NUMBER,
                          static_cast<UCHAR>(audioMode));
    for (const PipeBinding& binding : PIPE_LAYOUT)
        (this->*binding.pipe).Register(usbInterface, binding.endpoint, binding.maxTransferSize);
}

// Removal has released everything else before the platform deletes the device object.
FunctionDevice::~FunctionDevice() {
    DestroyDeviceWorkItem(engineWorkItem);
    DestroyDeviceWorkItem(reportWorkItem);
    FreeSurfaceState(surface);
    surface = nullptr;
    usbDevice.ReleaseLowerDevice();
    settingsThread.Release();
}
