// The simulated USB host controller with its one-port root hub. It runs a 1 ms frame clock on the
// virtual clock and services the plugged-in device frame by frame; transfers complete on the clock
// thread at DISPATCH_LEVEL.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/object.h"
#include "platform/usb/sim_device.h"
#include "platform/usb/urb.h"

namespace plat::usb {

class HostController {
  public:
    // How far ahead an isochronous transfer may start, in frames.
    static constexpr int32_t kIsoScheduleWindow = 1024;

    explicit HostController(uint32_t firstFrame = 0);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    void StartFrames();  // the frame clock runs from the next millisecond
    void StopFrames();
    void Plug(SimUsbDevice* device);
    // The device is gone: everything pending and everything new fails with USBD_STATUS_DEVICE_GONE.
    void Unplug();
    SimUsbDevice* Device() const { return device_; }
    bool DeviceConnected() const;

    uint32_t CurrentFrame() const;

    // The URB of an IOCTL_INTERNAL_USB_SUBMIT_URB request. Returns STATUS_PENDING for a transfer the
    // frames will complete; anything else has completed the IRP already.
    NTSTATUS Submit(PIRP irp, PURB urb);

    // From the next selection on, the stack reports this maximum transfer size for the endpoint
    // instead of the one the driver asked for (0 is a size a driver must cope with).
    void OverrideMaximumTransferSize(UCHAR endpoint, ULONG size);

    // Bus power of the port: power loss makes the device forget its volatile state.
    void PortPowerOff();
    void PortPowerOn();

  private:
    struct Pipe {
        USBD_PIPE_INFORMATION info{};
        bool halted = false;
    };
    struct Pending {
        PIRP irp;
        PURB urb;
        Pipe* pipe;
        ULONG nextPacket = 0;  // isochronous
        bool taken = false;    // finished in this frame, to leave the queue
    };
    struct Done {
        PIRP irp;
        PURB urb;
        USBD_STATUS status;
        Pending* from = nullptr;  // its place in the queue, when a frame finished it
    };

    void Frame();
    static void RunFrame(void* self);
    static bool IdleFrame(void* self);
    void ScheduleNextFrame();                                   // under the lock
    NTSTATUS Complete(PIRP irp, PURB urb, USBD_STATUS status);  // now, in the caller's context
    void CompleteAll(std::vector<Done>& done);
    bool Queue(PIRP irp, PURB urb, Pipe* pipe);  // under the lock; false when the IRP was cancelled
    Pipe* FindPipe(USBD_PIPE_HANDLE handle);     // under the lock
    void FailPipe(Pipe* pipe, USBD_STATUS status, std::vector<Done>& done);  // under the lock
    USBD_STATUS SelectConfiguration(PURB urb);
    USBD_STATUS SelectInterface(PURB urb);
    USBD_STATUS BindInterface(PUSBD_INTERFACE_INFORMATION info);
    USBD_STATUS GetDescriptor(PURB urb);
    USBD_STATUS CheckIsochStart(PURB urb, Pipe* pipe);
    bool ServiceBulk(Pending& p, std::vector<Done>& done);   // true when it completed
    bool ServiceIsoch(Pending& p, std::vector<Done>& done);  // true when it completed
    static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);

    mutable plat::HostMutex mutex_;
    SimUsbDevice* device_ = nullptr;
    bool connected_ = false;
    uint32_t frame_;  // the frame being serviced or last serviced
    bool running_ = false;
    ClockEvent nextFrame_{};
    std::vector<uint8_t> configuration_;  // the selected configuration descriptor
    UCHAR configurationValue_ = 0;
    std::map<UCHAR, std::unique_ptr<Pipe>> pipes_;  // by endpoint address
    std::vector<Pending> pending_;                  // in submission order
    std::map<UCHAR, ULONG> maxTransferOverride_;
    // Frame's lists, kept for their buffers (under the lock).
    std::vector<Pending*> frameIsoch_;
    std::vector<Pipe*> frameWaiting_;
};

// USBD status as the IRP status the USB stack gives it.
NTSTATUS UsbdStatusToNtStatus(USBD_STATUS status);

}  // namespace plat::usb
