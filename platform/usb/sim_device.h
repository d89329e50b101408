// The seam between the simulated USB host controller and a simulated device plugged into it. The host
// controller calls a device from its clock thread, one request at a time, frame by frame: StartOfFrame
// first, then that frame's transactions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kernel/ntdef.h"
#include "platform/usb/usbd_status.h"

namespace plat::usb {

// What a device did with one transfer (bulk or interrupt) or one isochronous packet.
struct TransferOutcome {
    enum class Kind {
        Done,   // success: length bytes taken (OUT) or produced (IN)
        Nak,    // nothing this frame; the host tries again in a later frame
        Stall,  // the endpoint is halted (USBD_STATUS_STALL_PID) until the host clears it
        Error,  // failed with usbdStatus; length bytes moved before the failure
    };
    Kind kind = Kind::Done;
    LONG usbdStatus = USBD_STATUS_SUCCESS;
    size_t length = 0;
    // Isochronous only: the frame the device served the packet for. It differs from the frame the host
    // asked for only when the device is out of step; the host treats such a packet as not accessed in
    // its frame.
    uint32_t frameNumber = 0;

    static TransferOutcome Done(size_t length, uint32_t frameNumber = 0) {
        return {Kind::Done, USBD_STATUS_SUCCESS, length, frameNumber};
    }
    static TransferOutcome Nak() { return {Kind::Nak, USBD_STATUS_PENDING, 0, 0}; }
    static TransferOutcome Stall() { return {Kind::Stall, USBD_STATUS_STALL_PID, 0, 0}; }
    static TransferOutcome Error(LONG usbdStatus, size_t length = 0, uint32_t frameNumber = 0) {
        return {Kind::Error, usbdStatus, length, frameNumber};
    }
};

class SimUsbDevice {
  public:
    virtual ~SimUsbDevice() = default;

    // Standard descriptors: the device descriptor, the whole configuration (every interface and
    // alternate setting with their endpoints) and strings. Empty: the device stalls the request.
    virtual std::vector<uint8_t> GetDescriptor(uint8_t type, uint8_t index, uint16_t langId) = 0;
    virtual bool SetConfiguration(uint8_t value) = 0;  // 0 deconfigures
    virtual bool SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;

    // Once per 1 ms frame, before that frame's transfers. The device knows time only through this.
    // False, with nothing done, once the device was unplugged (as Attached tells, in the same call so
    // that a frame asks the device once).
    virtual bool StartOfFrame(uint32_t frameNumber) = 0;

    // One whole transfer on a bulk or interrupt endpoint. An IN transfer fills at most buffer.size()
    // bytes; an interrupt endpoint answers at most once per its polling interval.
    virtual TransferOutcome BulkOrInterruptOut(uint8_t endpoint, std::span<const uint8_t> data) = 0;
    virtual TransferOutcome BulkOrInterruptIn(uint8_t endpoint, std::span<uint8_t> buffer) = 0;

    // One isochronous packet of the current frame.
    virtual TransferOutcome IsochIn(uint8_t endpoint, uint32_t frameNumber, std::span<uint8_t> packet) = 0;
    virtual TransferOutcome IsochOut(uint8_t endpoint, uint32_t frameNumber,
                                     std::span<const uint8_t> packet) = 0;

    virtual void ClearStall(uint8_t endpoint) = 0;  // the host reset the pipe

    virtual void BusReset() = 0;   // back to the default state: unconfigured, no halts
    virtual void PowerLoss() = 0;  // forgets everything volatile (FPGA configuration, registers)
    virtual void PowerOn() = 0;
    // False after the device was unplugged: the host fails everything with USBD_STATUS_DEVICE_GONE.
    virtual bool Attached() const = 0;
};

}  // namespace plat::usb
