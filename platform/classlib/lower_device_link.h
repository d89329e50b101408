// The device a function or filter device passes requests to: normally the top of the PDO's stack
// when it attached, or a target bound explicitly (for a device object that belongs to a port driver).
#pragma once

#include "platform/kernel/io_irp.h"

class LowerDeviceLink {
  public:
    LowerDeviceLink() = default;
    LowerDeviceLink(const LowerDeviceLink&) = delete;
    LowerDeviceLink& operator=(const LowerDeviceLink&) = delete;
    ~LowerDeviceLink() { Release(); }

    // Attaches the device on top of the PDO's stack; STATUS_NO_SUCH_DEVICE when there is nothing to attach
    // to.
    NTSTATUS Attach(PDEVICE_OBJECT device, PDEVICE_OBJECT pdo);
    // Sends to target without attaching; with referenced set, the link owns a reference on target.
    void Bind(PDEVICE_OBJECT target, PDEVICE_OBJECT pdo, bool referenced = false);
    void Detach();   // undoes Attach
    void Release();  // drops the reference the link holds and forgets the target

    PDEVICE_OBJECT Target() const { return m_target; }
    PDEVICE_OBJECT Pdo() const { return m_pdo; }
    bool IsBound() const { return m_target != nullptr; }

    NTSTATUS Call(PIRP irp);      // to the target, in the next location as set up
    NTSTATUS PoCall(PIRP irp);    // the same for power requests
    NTSTATUS PassDown(PIRP irp);  // skips the current location and calls
    // Passes the request down and waits for the lower drivers; returns their status and the request is
    // the caller's again, to complete. PASSIVE_LEVEL only.
    NTSTATUS ForwardSync(PIRP irp);
    // A PnP request of the link's own, sent down and waited for.
    NTSTATUS QueryCapabilities(DEVICE_CAPABILITIES* capabilities);

  private:
    PDEVICE_OBJECT m_target = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_attached = nullptr;  // the device attached above target
    bool m_referenced = false;
};
