/*
 * Builds a PnP IRP, sends it to the top of a device's stack and waits for its completion, then
 * turns the answer into C++ values. The query functions all go through PnpSendIrp and differ in
 * the parameters they set and in who owns the memory that comes back. Since each call waits, the
 * parameters may point to the caller's variables.
 */
#include "platform/kernel/pnp_irp.h"

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"

namespace plat {

PnpIrpResult PnpSendIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction,
                        const std::function<void(IO_STACK_LOCATION&)>& setup) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(deviceObject);
    PIRP irp = nullptr;
    {
        // The PnP manager does not lose a removal or a bus's relations for want of memory.
        PoolInjectionPause pause;
        // The pause ends with this block, before the IRP is sent, so it does not cover what the
        // drivers allocate.
        irp = IoAllocateSystemIrp(top->StackSize, nullptr, nullptr);
    }
    if (!irp) {
        ObDereferenceObject(top);
        return {STATUS_INSUFFICIENT_RESOURCES, 0};
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minorFunction;
    if (setup) setup(*stack);
    NTSTATUS status = IoCallDriverAndWait(top, irp);
    // The answer is copied out before the IRP that holds it is freed.
    PnpIrpResult result{status, irp->IoStatus.Information};
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    return result;
}

NTSTATUS PnpQueryId(PDEVICE_OBJECT deviceObject, BUS_QUERY_ID_TYPE type, std::vector<std::u16string>* ids) {
    ids->clear();
    PnpIrpResult r = PnpSendIrp(deviceObject, IRP_MN_QUERY_ID,
                                [type](IO_STACK_LOCATION& s) { s.Parameters.QueryId.IdType = type; });
    auto* text = reinterpret_cast<PWSTR>(r.information);
    // Success without a buffer is treated as an unsupported query, so STATUS_SUCCESS means that
    // there was a text to read, though it may have been empty.
    if (!NT_SUCCESS(r.status) || !text) return NT_SUCCESS(r.status) ? STATUS_NOT_SUPPORTED : r.status;
    bool list = type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs;
    // For the list A 0 B C 0 0 the pointer moves by 2, then by 3, and stops at the final
    // terminator. A single ID has no second terminator, so the loop must leave after the first
    // string.
    for (PWSTR p = text; *p;) {
        std::u16string id(p);
        p += id.size() + 1;
        ids->push_back(std::move(id));
        if (!list) break;
    }
    ExFreePool(text);
    return STATUS_SUCCESS;
}

// The stack fills the caller's structure in place. Fields that no driver touches keep the values
// set here, also when the request fails.
NTSTATUS PnpQueryCapabilities(PDEVICE_OBJECT deviceObject, DEVICE_CAPABILITIES* capabilities) {
    *capabilities = {};
    capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    capabilities->Version = 1;
    capabilities->Address = 0xFFFFFFFF;
    capabilities->UINumber = 0xFFFFFFFF;
    return PnpSendIrp(deviceObject, IRP_MN_QUERY_CAPABILITIES,
                      [capabilities](IO_STACK_LOCATION& s) {
                          s.Parameters.DeviceCapabilities.Capabilities = capabilities;
                      })
        .status;
}

NTSTATUS PnpQueryRelations(PDEVICE_OBJECT deviceObject, DEVICE_RELATION_TYPE type,
                           std::vector<PDEVICE_OBJECT>* objects) {
    objects->clear();
    PnpIrpResult r = PnpSendIrp(deviceObject, IRP_MN_QUERY_DEVICE_RELATIONS, [type](IO_STACK_LOCATION& s) {
        s.Parameters.QueryDeviceRelations.Type = type;
    });
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(r.information);
    // The list is read and freed whatever the status is, so a caller must release the objects even
    // after a failure, as EnumerateChildren does.
    if (relations) {
        for (ULONG i = 0; i < relations->Count; ++i) objects->push_back(relations->Objects[i]);
        ExFreePool(relations);
    }
    return r.status;
}

}  // namespace plat
