// The class behind the child audio device's device object, shared by the files that implement it:
// its PnP routing and identification (child_device.cpp), its interfaces (child_interfaces.cpp) and
// the requests it passes to the parent's stack (child_forward.cpp).
#pragma once

#include "platform/classlib/pnp_device_base.h"
#include "shared/transport_interface.h"

class FunctionDevice;

class ChildAudioDevice : public PnpDeviceBase {
  public:
    explicit ChildAudioDevice(PDEVICE_OBJECT parent);
    ~ChildAudioDevice() override = default;

    PDEVICE_OBJECT Parent() const { return m_parent; }
    FunctionDevice& ParentDevice() const;

    // Ends a request in the device's count (LeaveIrp) first, as every handler of the child does.
    virtual NTSTATUS KeepStatusComplete(PIRP irp);
    virtual NTSTATUS ForwardToParentStack(PIRP irp);
    virtual NTSTATUS CompleteSuccess(PIRP irp);

  protected:
    NTSTATUS CreateHandler(PIRP irp) override { return CompleteSuccess(irp); }
    NTSTATUS CloseHandler(PIRP irp) override { return CompleteSuccess(irp); }
    NTSTATUS DeviceControlHandler(PIRP irp) override { return CompleteSuccess(irp); }
    NTSTATUS InternalDeviceControlHandler(PIRP irp) override;
    NTSTATUS CleanupHandler(PIRP irp) override { return CompleteSuccess(irp); }
    NTSTATUS PnpDispatchHandler(PIRP irp) override;  // ChildPnpDispatch
    NTSTATUS QueryDeviceRelationsHandler(PIRP irp) override;
    NTSTATUS QueryInterfaceHandler(PIRP irp) override;
    NTSTATUS QueryIdHandler(PIRP irp) override;
    NTSTATUS QueryBusInfoHandler(PIRP irp) override;
    NTSTATUS UnhandledPowerMinor(PIRP irp) override;

  private:
    NTSTATUS QueryTransportInterface(PIRP irp);
    NTSTATUS QueryBusInterface(PIRP irp);

    PDEVICE_OBJECT m_parent;  // the function device's device object; its extension is the FunctionDevice
};

// The pseudo DMA adapter of the bus interface (pseudo_dma.cpp).
struct DMA_ADAPTER;
struct DEVICE_DESCRIPTION;
DMA_ADAPTER* PseudoGetDmaAdapter(PVOID context, DEVICE_DESCRIPTION* description, ULONG* numberOfMapRegisters);

// The interfaces' reference and dereference: the table and its context live as long as the child.
void InterfaceNoOp(PVOID context);

// Fills a transport table for the parent (child_interfaces.cpp).
void FillTransportInterface(TransportInterface& table, FunctionDevice& parent);
