/*
 * Runs both device objects of a USB port with one driver: the FDO on the root-enumerated
 * controller and the child PDO of the plugged-in device, told apart by BusExtension::isPdo.
 * AddDevice finds the UsbPort by its root PDO and attaches the FDO. Plugging and unplugging change
 * the controller first and then invalidate the bus relations; the query that follows in FdoPnp
 * creates a PDO or marks it unreported, and its remove IRP deletes an unreported one. URBs and
 * power changes pass from the port's current PDO to the HostController. Both extensions point at
 * the UsbPort, so UsbBusShutdown must come after the last IRP.
 */
#include "platform/usb/usb_bus.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/power_manager.h"
#include "platform/usb/urb.h"

namespace plat::usb {

// State of one controller and its port, shared by the FDO and every PDO the port has had. pdo is
// the latest one only: an unplugged PDO that still has open handles may live on beside it, so
// handlers compare their device with pdo before they act for the port.
struct UsbPort {
    std::unique_ptr<HostController> controller;
    PDEVICE_OBJECT rootPdo = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    ULONG number = 0;
};

namespace {

constexpr char kHostControllerId[] = "ROOT\\SIMUSBHC";
constexpr ULONG kTag = PoolTag("UsbB");

// Extension of both kinds of device object, so that one set of dispatch routines can serve them.
// lower is null for a PDO, which is the bottom of its stack, and reported stays false for an FDO.
struct BusExtension {
    bool isPdo;
    UsbPort* port;
    PDEVICE_OBJECT lower;  // the FDO's lower device
    bool reported;         // the PDO was reported and not yet removed
};

// Kept from DriverEntry because FdoPnp needs the driver object to create PDOs.
PDRIVER_OBJECT g_driver = nullptr;
// Held by pointer, so the UsbPort addresses kept in device extensions and by callers survive
// growth of the vector.
std::vector<std::unique_ptr<UsbPort>> g_ports;

BusExtension* Ext(PDEVICE_OBJECT d) {
    return static_cast<BusExtension*>(d->DeviceExtension);
}

// Completes the IRP and hands back the same status for the dispatch routine to return. The IRP
// belongs to the I/O manager once it is completed, so callers must not touch it afterwards; status
// is passed by value for that reason. PnP and power requests not handled here are finished with
// the status they came with, as WDM expects.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A PnP string answer from paged pool: one string, or a list ending in an empty string.
PWSTR MultiString(const std::vector<std::string>& items, bool list) {
    // Counts a terminator for each string and one more for a list: {"AB", "C"} as a list takes 1 +
    // 3 + 2 = 6 characters, A B 0 C 0 0.
    size_t chars = list ? 1 : 0;
    for (const std::string& s : items) chars += s.size() + 1;
    auto* out = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kTag));
    if (!out) return nullptr;
    PWSTR p = out;
    for (const std::string& s : items) {
        // Widens byte by byte, which is right only for ASCII, the content of all the IDs built
        // here.
        for (char c : s) *p++ = static_cast<WCHAR>(c);
        *p++ = 0;
    }
    if (list) *p = 0;
    // Ownership passes on with the IRP's Information field: whoever sent the query frees the
    // string.
    return out;
}

// Hardware IDs from the most to the least specific, the order in which PnP ranks driver matches.
// withRevision puts the REV form in front; without it the single shorter ID serves as the device
// ID.
std::vector<std::string> DeviceIds(UsbPort* port, bool withRevision) {
    char text[64];
    SimUsbDevice* device = port->controller->Device();
    std::vector<uint8_t> d =
        device ? device->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0) : std::vector<uint8_t>{};
    USB_DEVICE_DESCRIPTOR desc{};
    // With no device or a short descriptor, desc stays zeroed and the IDs are built from zeros, so
    // the query still gets a well-formed answer.
    if (d.size() >= sizeof desc) memcpy(&desc, d.data(), sizeof desc);
    std::vector<std::string> ids;
    if (withRevision) {
        // bcdDevice is binary-coded decimal, so hex digits print it as it reads: 0x0210 becomes
        // REV_0210.
        snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X", desc.idVendor, desc.idProduct,
                 desc.bcdDevice);
        ids.push_back(text);
    }
    snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", desc.idVendor, desc.idProduct);
    ids.push_back(text);
    return ids;
}

// PnP for the child. A PDO has nothing below it, so every path completes the IRP here instead of
// passing it down.
NTSTATUS PdoPnp(PDEVICE_OBJECT pdo, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UsbPort* port = Ext(pdo)->port;
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL: return Finish(irp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE: {
            // A device still on the port stays reported; one that was unplugged goes.
            if (!Ext(pdo)->reported) {
                // By now the port may already hold the PDO of a newer device; clear the pointer
                // only if it is still this one.
                if (port->pdo == pdo) port->pdo = nullptr;
                // Complete first, delete second: the IRP is still addressed to this device object.
                // The return value is a constant because the IRP is gone by then.
                Finish(irp, STATUS_SUCCESS);
                IoDeleteDevice(pdo);
                return STATUS_SUCCESS;
            }
            return Finish(irp, STATUS_SUCCESS);
        }
        case IRP_MN_QUERY_ID: {
            PWSTR answer = nullptr;
            switch (stack->Parameters.QueryId.IdType) {
                case BusQueryDeviceID: answer = MultiString(DeviceIds(port, false), false); break;
                case BusQueryHardwareIDs: answer = MultiString(DeviceIds(port, true), true); break;
                case BusQueryCompatibleIDs: answer = MultiString({"USB\\COMPOSITE"}, true); break;
                // The number is unique for each port: port 1 answers 101, port 2 answers 201.
                case BusQueryInstanceID:
                    // A device without a serial number is named by where it is plugged in: plugged in
                    // again on the same port, it is the same instance with the same registry keys.
                    answer = MultiString({std::to_string(port->number * 100 + 1)}, false);
                    break;
                default: return Finish(irp, irp->IoStatus.Status, irp->IoStatus.Information);
            }
            if (!answer) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
            return Finish(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(answer));
        }
        case IRP_MN_QUERY_CAPABILITIES: {
            PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
            caps->Removable = 1;
            // Together with Removable this tells PnP that the device may disappear without being
            // stopped first.
            caps->SurpriseRemovalOK = 1;
            caps->Address = port->number;
            caps->UINumber = port->number;
            caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
            // Full power only in the working state; every sleep state, hibernation and shutdown
            // map to D3, which DispatchPower turns into a port without power.
            for (ULONG s = PowerSystemSleeping1; s < POWER_SYSTEM_MAXIMUM; ++s)
                caps->DeviceState[s] = PowerDeviceD3;
            caps->SystemWake = PowerSystemUnspecified;
            caps->DeviceWake = PowerDeviceUnspecified;
            return Finish(irp, STATUS_SUCCESS);
        }
        case IRP_MN_QUERY_DEVICE_RELATIONS:
            if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
                auto* relations = static_cast<PDEVICE_RELATIONS>(
                    ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kTag));
                if (!relations) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
                relations->Count = 1;
                relations->Objects[0] = pdo;
                // The receiver of a relations list drops one reference for each object in it, so
                // one must be taken here; without it the PDO's count would fall too low.
                ObReferenceObject(pdo);
                return Finish(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
            }
            return Finish(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        default: return Finish(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

// PnP for the controller. Apart from bus relations and removal, requests go on to the lower
// device, with success set first for those this driver accepts.
NTSTATUS FdoPnp(PDEVICE_OBJECT fdo, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PDEVICE_OBJECT lower = Ext(fdo)->lower;
    UsbPort* port = Ext(fdo)->port;
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_DEVICE_RELATIONS: {
            // Other relation types are not the bus's to answer; they leave the switch and go down
            // unchanged.
            if (stack->Parameters.QueryDeviceRelations.Type != BusRelations) break;
            // Read once, so that creating, unreporting and reporting below all follow the same
            // answer even if the cable state changes meanwhile.
            bool present = port->controller->DeviceConnected();
            // A device plugged in again gets a PDO of its own, as a hub gives each connection one, also
            // while the PDO of the one unplugged before still waits for the last handle on its stack.
            if (present && (!port->pdo || !Ext(port->pdo)->reported)) {
                PDEVICE_OBJECT pdo;
                if (NT_SUCCESS(IoCreateDevice(g_driver, sizeof(BusExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                              FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo))) {
                    *Ext(pdo) = BusExtension{true, port, nullptr, true};
                    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_POWER_PAGABLE;
                    // The I/O manager clears this flag itself only for devices created within
                    // DriverEntry; anywhere else the driver must, or the device cannot be opened.
                    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
                    port->pdo = pdo;
                }
            }
            // Leaving the PDO out of the list is what makes PnP remove it. The cleared flag then
            // tells PdoPnp that this removal is final and the PDO may be deleted.
            if (port->pdo && !present) Ext(port->pdo)->reported = false;
            bool report = port->pdo && Ext(port->pdo)->reported;
            auto* relations = static_cast<PDEVICE_RELATIONS>(
                ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kTag));
            if (!relations) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
            // An empty list is a valid answer and means no child. It is also the result when
            // creating the PDO failed.
            relations->Count = report ? 1 : 0;
            if (report) {
                relations->Objects[0] = port->pdo;
                ObReferenceObject(port->pdo);
            }
            return Finish(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
        }
        case IRP_MN_REMOVE_DEVICE: {
            // The child went first; with its bus gone it goes for good.
            if (port->pdo) {
                IoDeleteDevice(port->pdo);
                port->pdo = nullptr;
            }
            // Pass the IRP down, then detach, then delete: the lower device must see the removal
            // while the stack is whole. lower was read from the extension at the top, because the
            // extension goes with the FDO.
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoSkipCurrentIrpStackLocation(irp);
            NTSTATUS status = IoCallDriver(lower, irp);
            IoDetachDevice(lower);
            port->fdo = nullptr;
            IoDeleteDevice(fdo);
            return status;
        }
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL: irp->IoStatus.Status = STATUS_SUCCESS; break;
        default: break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    return Ext(device)->isPdo ? PdoPnp(device, irp) : FdoPnp(device, irp);
}

// Power for both kinds of device. The FDO only forwards; the PDO switches the port on device power
// changes and completes everything itself.
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    HostController* controller = Ext(device)->port->controller.get();
    // Must come while this driver still holds the IRP, before it is completed or passed on, or
    // later power IRPs for the device may be held back.
    PoStartNextPowerIrp(irp);
    if (!Ext(device)->isPdo) {
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(Ext(device)->lower, irp);
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        // The port's power follows the device's state: D3 takes the device's power away. The PDO of a
        // device unplugged before the present one has no say in it.
        const bool present = Ext(device)->port->pdo == device;
        if (present && stack->Parameters.Power.State.DeviceState == PowerDeviceD3)
            controller->PortPowerOff();
        else if (present && stack->Parameters.Power.State.DeviceState == PowerDeviceD0)
            controller->PortPowerOn();
        PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER)
        return Finish(irp, STATUS_SUCCESS);
    return Finish(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

// Requests from the client driver on top of the PDO; the FDO takes none. URBs go to the
// controller, whose Submit takes over the IRP and its completion.
NTSTATUS DispatchInternalControl(PDEVICE_OBJECT device, PIRP irp) {
    if (!Ext(device)->isPdo) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The PDO of a device unplugged before the port's present one never reaches the new device.
    if (Ext(device)->port->pdo != device) {
        // The URB carries a status of its own beside the IRP's, and client drivers read both, so
        // both are set.
        if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
            if (auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1))
                urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
            return Finish(irp, STATUS_DEVICE_NOT_CONNECTED);
        }
        // An old PDO reports its port as neither enabled nor connected, even while a newer device
        // is plugged in. Other control codes fall through to the switch, which refuses them.
        if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
            if (auto* status = static_cast<ULONG*>(stack->Parameters.Others.Argument1)) *status = 0;
            return Finish(irp, STATUS_SUCCESS);
        }
    }
    HostController* controller = Ext(device)->port->controller.get();
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            return controller->Submit(irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* status = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
            if (status) *status = controller->DeviceConnected() ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0;
            return Finish(irp, STATUS_SUCCESS);
        }
        default: return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Finish(irp, STATUS_SUCCESS);
}

// Called by PnP for the root device of a port. The port is found by its root PDO, so it must be in
// g_ports before the root is enumerated.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    UsbPort* port = nullptr;
    for (auto& p : g_ports)
        if (p->rootPdo == pdo) port = p.get();
    if (!port) return STATUS_NO_SUCH_DEVICE;
    PDEVICE_OBJECT fdo;
    NTSTATUS status = IoCreateDevice(driver, sizeof(BusExtension), nullptr, FILE_DEVICE_BUS_EXTENDER,
                                     FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Without a lower device there is nothing to forward to, so the new FDO is deleted before
    // failing; PnP knows nothing of it yet.
    if (!lower) {
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    *Ext(fdo) = BusExtension{false, port, lower, false};
    fdo->Flags |= DO_POWER_PAGABLE;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    // From here on PlugUsbDevice and UnplugUsbDevice can ask for a new enumeration.
    port->fdo = fdo;
    return STATUS_SUCCESS;
}

// Nothing to free: device objects go with their remove IRPs, and UsbBusShutdown releases the
// ports.
void Unload(PDRIVER_OBJECT) {}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    g_driver = driver;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalControl;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    return STATUS_SUCCESS;
}

}  // namespace

UsbPort* AddUsbHostController(uint32_t firstFrame) {
    // The driver is installed once, with the first port; later controllers share it through the
    // same hardware ID. Ports are numbered from 1.
    if (g_ports.empty()) PnpInstallBuiltinDriver("usbhc", DriverEntry, {kHostControllerId});
    auto port = std::make_unique<UsbPort>();
    port->number = static_cast<ULONG>(g_ports.size() + 1);
    port->controller = std::make_unique<HostController>(firstFrame);
    port->rootPdo = PnpAddRootDevice(kHostControllerId);
    port->controller->StartFrames();
    g_ports.push_back(std::move(port));
    return g_ports.back().get();
}

HostController* PortController(UsbPort* port) {
    return port->controller.get();
}

void PlugUsbDevice(UsbPort* port, SimUsbDevice* device) {
    port->controller->Plug(device);
    // The controller must know the device before this, as the query it triggers asks
    // DeviceConnected. Without an FDO yet, the first enumeration after AddDevice finds the device
    // instead.
    if (port->fdo) IoInvalidateDeviceRelations(port->fdo, BusRelations);
    PnpWaitIdle();
}

// After the wait the old PDO may still exist if a handle on its stack is open; its removal, and
// the clearing of port->pdo, then follow later.
void UnplugUsbDevice(UsbPort* port) {
    port->controller->Unplug();
    if (port->fdo) IoInvalidateDeviceRelations(port->fdo, BusRelations);
    PnpWaitIdle();
}

PDEVICE_OBJECT UsbDevicePdo(UsbPort* port) {
    return port->pdo;
}

void UsbBusShutdown() {
    // Stop every frame clock before destroying any controller, since frames run on a thread of
    // their own.
    for (auto& port : g_ports) port->controller->StopFrames();
    g_ports.clear();
    g_driver = nullptr;
}

}  // namespace plat::usb
