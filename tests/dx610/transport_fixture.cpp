#include "tests/dx610/transport_fixture.h"

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/pnp_manager.h"

namespace dx610::test {

PDEVICE_OBJECT TransportTest::UsbPdo() {
    PDEVICE_OBJECT fdo = Fdo();
    return fdo ? plat::IoGetBottomDevice(fdo) : nullptr;
}

PDEVICE_OBJECT TransportTest::ChildPdo() {
    PDEVICE_OBJECT pdo = UsbPdo();
    if (!pdo) return nullptr;
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(pdo);
    return info && !info->children.empty() ? info->children.front() : nullptr;
}

plat::PnpIrpResult TransportTest::SendPnp(PDEVICE_OBJECT device, UCHAR minor,
                                          const std::function<void(IO_STACK_LOCATION&)>& setup,
                                          NTSTATUS status, ULONG_PTR information) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = plat::IoAllocateSystemIrp(top->StackSize, nullptr, nullptr);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minor;
    if (setup) setup(*stack);
    const NTSTATUS result = plat::IoCallDriverAndWait(top, irp);
    const plat::PnpIrpResult r{result, irp->IoStatus.Information};
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    return r;
}

NTSTATUS TransportTest::QueryInterface(PDEVICE_OBJECT device, const GUID& type, void* record, USHORT size,
                                       USHORT version) {
    return SendPnp(device, IRP_MN_QUERY_INTERFACE,
                   [&](IO_STACK_LOCATION& s) {
                       s.Parameters.QueryInterface.InterfaceType = &type;
                       s.Parameters.QueryInterface.Size = size;
                       s.Parameters.QueryInterface.Version = version;
                       s.Parameters.QueryInterface.Interface = static_cast<PINTERFACE>(record);
                   })
        .status;
}

const TransportInterface& TransportTest::Transport() {
    if (!table_.Context) {
        PDEVICE_OBJECT child = ChildPdo();
        EXPECT_NE(child, nullptr);
        if (child) {
            EXPECT_EQ(QueryInterface(child, TransportInterfaceGuid, &table_, sizeof(table_), 1),
                      STATUS_SUCCESS);
        }
    }
    return table_;
}

}  // namespace dx610::test
