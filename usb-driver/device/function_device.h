// The USB function device of the DX-610: the whole extension of its device object, and the one
// object every component of the driver works on. Each component keeps its members in a record of its
// own header; the device carries them all, next to the USB objects that the construction binds.
#pragma once

#include "platform/classlib/pnp_device_base.h"
#include "platform/classlib/usb_target.h"
#include "usb-driver/asio/asio_channel.h"
#include "usb-driver/audio/capture.h"
#include "usb-driver/audio/engine.h"
#include "usb-driver/audio/host_interface.h"
#include "usb-driver/audio/playback.h"
#include "usb-driver/audio/transport_client.h"
#include "usb-driver/audio/transport_stream.h"
#include "usb-driver/control/control_requests.h"
#include "usb-driver/control/settings.h"
#include "usb-driver/control/settings_writer.h"
#include "usb-driver/device/child_device.h"
#include "usb-driver/pipes/midi_pipes.h"
#include "usb-driver/pipes/register_write_pool.h"
#include "usb-driver/pipes/report_pipe.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/tuner/tuner.h"

class FunctionDevice : public PnpDeviceBase,
                       public TransportStreamMembers,
                       public TransportClientMembers,
                       public HostPortMembers,
                       public SurfaceMembers,
                       public SettingsMembers,
                       public SettingsWriterMembers,
                       public EngineMembers,
                       public CaptureMembers,
                       public PlaybackMembers,
                       public ReportPipeMembers,
                       public MidiPipeMembers,
                       public RegisterWriteMembers,
                       public AsioChannelMembers,
                       public ControlRequestMembers,
                       public TunerMembers,
                       public ChildDeviceMembers {
  public:
    // In the extension of a device object made by DeviceBase's operator new; the outcome is the
    // construction status.
    FunctionDevice(PDEVICE_OBJECT pdo, ULONG unit);
    ~FunctionDevice() override;

    ULONG Unit() const { return unit; }

    // Written by the power paths, read by the completion routines.
    LocklessField<UCHAR> sleeping;
    // The last power-up could not bring the device back: requests are refused until one can.
    LocklessField<UCHAR> powerUpFailed;
    ULONG audioMode = 0;  // AUDIO_MODE_*, also the alternate setting; fixed for the object's life

    UsbTargetDevice usbDevice;
    UsbInterfaceObject usbInterface;
    UsbPipeObject fpgaPipe;
    UsbPipeObject reportPipe;
    UsbPipeObject registerPipe;
    UsbPipeObject midiOutPipe;
    UsbPipeObject midiInPipe;
    UsbPipeObject capturePipe;
    UsbPipeObject playbackPipe;

  protected:
    NTSTATUS CreateHandler(PIRP irp) override;                                  // control_requests.cpp
    NTSTATUS CloseHandler(PIRP irp) override;                                   // control_requests.cpp
    NTSTATUS CleanupHandler(PIRP irp) override;                                 // asio_buffers.cpp
    NTSTATUS DeviceControlHandler(PIRP irp) override;                           // control_requests.cpp
    NTSTATUS InternalDeviceControlHandler(PIRP irp) override;                   // pass_through.cpp
    NTSTATUS StartDeviceHandler(PIRP irp) override;                             // function_device_start.cpp
    NTSTATUS SurpriseRemovalHandler(PIRP irp) override;                         // device_removal.cpp
    NTSTATUS RemoveDeviceHandler(PIRP irp) override;                            // device_removal.cpp
    NTSTATUS StopDeviceHandler(PIRP irp) override;                              // device_removal.cpp
    NTSTATUS QueryCapabilitiesHandler(PIRP irp) override;                       // device_removal.cpp
    NTSTATUS QueryDeviceRelationsHandler(PIRP irp) override;                    // bus_relations.cpp
    NTSTATUS QueryPowerHandler(PIRP irp) override;                              // device_power.cpp
    NTSTATUS SleepHandler(PIRP irp) override;                                   // device_power.cpp
    NTSTATUS PowerUpHandler() override;                                         // device_power.cpp
    DEVICE_POWER_STATE MapSystemPowerState(SYSTEM_POWER_STATE state) override;  // device_power.cpp

  private:
    NTSTATUS CreateCloseHandler(PIRP irp);  // control_requests.cpp
    NTSTATUS PassIrpDown(PIRP irp);         // pass_through.cpp
    void ReadConstructionSettings();
    void BindUsbLayout();
    void ApplyStartSettings();

    ULONG unit;
};

// The calls of the components that need one of the device's locks held, said here where the device
// is complete.
void CopyAsioOutputHalf(FunctionDevice& device, ULONG half) REQUIRES(device.asioLock);
KIRQL LockHostAudio(FunctionDevice& device) ACQUIRE(device.hostPort.audioLock);
void UnlockHostAudio(FunctionDevice& device, KIRQL irql) RELEASE(device.hostPort.audioLock);
void LockClientChange(FunctionDevice& device) ACQUIRE(device.clientChangeMutex);
void UnlockClientChange(FunctionDevice& device) RELEASE(device.clientChangeMutex);
void UpdateEngine(FunctionDevice& device, ULONG prev) REQUIRES(device.clientChangeMutex);
NTSTATUS CreateAsioBuffers64(FunctionDevice& device, PIRP irp) REQUIRES(device.clientChangeMutex);
NTSTATUS CreateAsioBuffers32(FunctionDevice& device, PIRP irp) REQUIRES(device.clientChangeMutex);
void DisposeAsioBuffers(FunctionDevice& device) REQUIRES(device.clientChangeMutex);
void EndAsioStreaming(FunctionDevice& device) REQUIRES(device.clientChangeMutex);
NTSTATUS StartAsioStreaming(FunctionDevice& device, PIRP irp) REQUIRES(device.clientChangeMutex);
void ApplyPendingAsioBufferSize(FunctionDevice& device) REQUIRES(device.clientChangeMutex);
bool AsioBufferSizeDeferred(FunctionDevice& device) REQUIRES(device.clientChangeMutex);
bool AsioRequestFromOtherProcess(const FunctionDevice& device) REQUIRES(device.clientChangeMutex);
void NotifyHostBlockSize(FunctionDevice& device) REQUIRES(device.clientChangeMutex);
