/*
 * Puts a numbered device with a device interface on top of each physical device it is given.
 * AddDevice fills the extension that the dispatch routines then work from: PnP requests switch the
 * interface and go on down the stack, power requests just go down, and file and control requests
 * are completed here. The numbers come from a counter shared by the devices, which an install
 * resets.
 */
#include "tests/platform/win32/interface_driver.h"

#include <cstring>

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/power_manager.h"

namespace plat::test {
namespace {

struct Extension {
    PDEVICE_OBJECT lower;
    // Owned by the device: freed on removal, or in AddDevice when attaching fails.
    UNICODE_STRING link;
    ULONG number;
};

ULONG g_added = 0;

Extension* Ext(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension);
}

// The status is returned from the argument, since the IRP may be gone once it is completed.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// No completion routine is set, so the lower driver can reuse this stack location; the IRP is not
// to be touched afterwards.
NTSTATUS Pass(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE:
            IoSetDeviceInterfaceState(&ext->link, TRUE);
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        case IRP_MN_SURPRISE_REMOVAL:
            IoSetDeviceInterfaceState(&ext->link, FALSE);
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        case IRP_MN_REMOVE_DEVICE: {
            IoSetDeviceInterfaceState(&ext->link, FALSE);
            RtlFreeUnicodeString(&ext->link);
            irp->IoStatus.Status = STATUS_SUCCESS;
            PDEVICE_OBJECT lower = ext->lower;
            // The request goes down while the device is still attached. Deleting comes last
            // because it takes the extension with it.
            NTSTATUS status = Pass(device, irp);
            IoDetachDevice(lower);
            IoDeleteDevice(device);
            return status;
        }
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; break;
        // Other requests keep the status they arrived with.
        default: break;
    }
    return Pass(device, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    // Must come while the current stack location is still this driver's, so before the skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS DispatchFile(PDEVICE_OBJECT, PIRP irp) {
    return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    auto& control = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    if (control.IoControlCode != IOCTL_INTERFACE_NUMBER) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    if (control.OutputBufferLength < sizeof(ULONG)) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
    // With METHOD_BUFFERED the I/O manager copies back as many bytes as Information says, here 4;
    // an output length of 3 was refused above.
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &Ext(device)->number, sizeof(ULONG));
    return Finish(irp, STATUS_SUCCESS, sizeof(ULONG));
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    Extension* ext = Ext(fdo);
    *ext = Extension{nullptr, {}, ++g_added};
    status = IoRegisterDeviceInterface(pdo, &InterfaceDriverGuid, nullptr, &ext->link);
    if (NT_SUCCESS(status)) ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // One test covers both failures: lower starts null and stays so when registering fails. The
    // link is freed only if registering made it.
    if (!ext->lower) {
        if (NT_SUCCESS(status)) RtlFreeUnicodeString(&ext->link);
        IoDeleteDevice(fdo);
        return NT_SUCCESS(status) ? STATUS_NO_SUCH_DEVICE : status;
    }
    // The I/O manager clears this flag only for devices made in DriverEntry; while it is set, the
    // device cannot be opened.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) {}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchFile;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchFile;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchFile;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}

}  // namespace

void InstallInterfaceDriver() {
    g_added = 0;
    PnpInstallBuiltinDriver("Win32IfTest", DriverEntry, {kInterfaceDriverHardwareId});
}

}  // namespace plat::test
