// The function device's bus relations: the list from the drivers above, with the child audio device
// at its end, so that the PnP manager loads the WDM audio driver on it.
#include "usb-driver/device/child_device.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"

NTSTATUS FunctionDevice::QueryDeviceRelationsHandler(PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type != BusRelations)
        return PassDown(irp);
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    const ULONG count = old ? old->Count : 0;
    // One entry more than the old list; DEVICE_RELATIONS already has room for one.
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the list holds pointers to the device objects
    const SIZE_T bytes = sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT);
    auto* relations = static_cast<PDEVICE_RELATIONS>(AllocatePaged(bytes));
    if (!relations) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        return PassDown(irp);
    }
    relations->Count = count;
    for (ULONG i = 0; i < count; ++i) relations->Objects[i] = old->Objects[i];
    if (old) ExFreePool(old);
    if (PDEVICE_OBJECT child = ChildDeviceObject(childDevice)) {
        ObReferenceObject(child);
        relations->Objects[relations->Count++] = child;
    }
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}
