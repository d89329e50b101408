// The class library's USB objects: the USB lower device, its interfaces and pipes, and URB submission.
// A driver registers interface and pipe objects by number and endpoint address before it selects the
// configuration; the selection binds them.
#pragma once

#include "platform/kernel/io_irp.h"
#include "platform/usb/urb.h"

class UsbTargetDevice;
class UsbInterfaceObject;

// Results of SelectUsbConfiguration; 0 is success.
enum UsbSelectResult : int {
    USB_SELECT_SUCCESS = 0,
    USB_SELECT_NO_LOWER_DEVICE,
    USB_SELECT_DESCRIPTOR_FAILED,
    USB_SELECT_NO_SUCH_INTERFACE,
    USB_SELECT_NO_MEMORY,
    USB_SELECT_REQUEST_FAILED,
    USB_SELECT_PIPE_NOT_FOUND,
};

class UsbPipeObject {
  public:
    // maxTransferSize 0 asks for the USB stack's default.
    void Register(UsbInterfaceObject& owner, UCHAR endpointAddress, ULONG maxTransferSize);
    bool Bound() const { return handle_ != nullptr; }
    UCHAR EndpointAddress() const { return address_; }
    USBD_PIPE_HANDLE Handle() const { return handle_; }
    const USBD_PIPE_INFORMATION* Information() const { return handle_ ? &info_ : nullptr; }
    ULONG MaximumTransferSize() const { return handle_ ? info_.MaximumTransferSize : 0; }
    UsbTargetDevice* Target() const;

    // A bulk or interrupt transfer URB, from pool (free it with FreeUrb).
    PURB BuildTransferUrb(PVOID buffer, ULONG length, ULONG transferFlags);
    // An isochronous URB of packets packetSize apart in the buffer, at an explicit start frame.
    PURB BuildIsochUrb(ULONG packets, ULONG packetSize, PVOID buffer, ULONG length, ULONG transferFlags,
                       ULONG startFrame);
    NTSTATUS AbortUsbPipe();  // synchronous URB_FUNCTION_ABORT_PIPE
    NTSTATUS ResetUsbPipe();  // synchronous reset with clear of a stall

  private:
    friend class UsbTargetDevice;
    NTSTATUS PipeRequest(USHORT function);
    UsbInterfaceObject* owner_ = nullptr;
    UsbPipeObject* next_ = nullptr;
    UCHAR address_ = 0;
    ULONG requestedMaxTransfer_ = 0;
    USBD_PIPE_HANDLE handle_ = nullptr;
    USBD_PIPE_INFORMATION info_{};
};

class UsbInterfaceObject {
  public:
    void Register(UsbTargetDevice& target, UCHAR configurationValue, UCHAR interfaceNumber,
                  UCHAR alternateSetting);
    bool Bound() const { return handle_ != nullptr; }
    UCHAR InterfaceNumber() const { return number_; }
    UCHAR AlternateSetting() const { return alternate_; }
    UsbTargetDevice* Target() const { return target_; }

  private:
    friend class UsbTargetDevice;
    friend class UsbPipeObject;
    UsbTargetDevice* target_ = nullptr;
    UsbInterfaceObject* next_ = nullptr;
    UsbPipeObject* pipes_ = nullptr;
    UCHAR configuration_ = 0;
    UCHAR number_ = 0;
    UCHAR alternate_ = 0;
    USBD_INTERFACE_HANDLE handle_ = nullptr;
};

class UsbTargetDevice {
  public:
    UsbTargetDevice() = default;
    ~UsbTargetDevice() { ReleaseLowerDevice(); }
    UsbTargetDevice(const UsbTargetDevice&) = delete;
    UsbTargetDevice& operator=(const UsbTargetDevice&) = delete;

    // The device below this driver's device object in its stack.
    void Initialize(PDEVICE_OBJECT lowerDevice) { lower_ = lowerDevice; }
    PDEVICE_OBJECT LowerDevice() const { return lower_; }
    CCHAR StackSize() const { return lower_ ? lower_->StackSize : 1; }

    // Reads the device and configuration descriptors (at most descriptorLimit bytes of the latter),
    // selects the configuration with every registered interface and binds the pipe objects.
    int SelectUsbConfiguration(UCHAR configurationValue, ULONG descriptorLimit);
    // Deactivates the configuration; the pipe objects lose their binding.
    NTSTATUS DeselectUsbConfiguration();
    // Frees the descriptors and drops the lower device.
    void ReleaseLowerDevice();

    const USB_DEVICE_DESCRIPTOR* DeviceDescriptor() const { return device_; }
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor() const { return configuration_; }

    // Synchronous submission; timeoutMs 0 waits for ever, else STATUS_TIMEOUT after cancelling it.
    NTSTATUS TransmitUrb(PURB urb, ULONG timeoutMs = 0);
    // Submission in the caller's IRP; the routine runs on success, error and cancel.
    NTSTATUS TransmitUrbInIrp(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context);

  private:
    friend class UsbInterfaceObject;
    void Unbind();
    NTSTATUS ReadDescriptor(UCHAR type, PVOID buffer, ULONG length, ULONG* got);

    PDEVICE_OBJECT lower_ = nullptr;
    UsbInterfaceObject* interfaces_ = nullptr;
    PUSB_DEVICE_DESCRIPTOR device_ = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR configuration_ = nullptr;
    USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
};

void FreeUrb(PURB urb);
