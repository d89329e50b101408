/*
 * Acts as the bus driver for devices that have no hardware bus beneath them. RootBusBoot creates
 * the driver object and the bus device, and RootBusAddDevice then creates child PDOs on that
 * driver, so boot has to come first. PnP and power IRPs for these devices end in RootPnp and
 * RootPower, which complete them instead of passing them on. Removal takes two steps:
 * RootBusForget hides a child from later bus relations queries, and the remove IRP that follows
 * drops its record and deletes the device.
 */
#include "platform/kernel/pnp_root.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_names.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/power_manager.h"

namespace plat {
namespace {

constexpr ULONG kIdTag = PoolTag("PnpI");

struct RootPdo {
    std::u16string hardwareId;
    std::u16string deviceId;
    std::u16string instanceId;
    // Cleared by RootBusForget. While it is true, a remove IRP is completed but the PDO and its
    // record stay, so the device can be started again.
    bool present = true;
};

// The lock covers order and pdos, which must hold the same devices. The map sorts by address, so
// the vector is needed to report children in the order they were added. RootBusBoot and
// RootBusShutdown set driver and bus without taking the lock.
struct RootBus {
    plat::HostMutex lock;
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT bus = nullptr;
    std::vector<PDEVICE_OBJECT> order;  // in the order added
    std::map<PDEVICE_OBJECT, RootPdo> pdos;
};

RootBus g_root;

// Returns the status from its own argument, because the IRP may already be freed once
// IoCompleteRequest returns.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A string, or a list ending in two NULs, from paged pool for IRP_MN_QUERY_ID.
PWSTR PoolString(const std::u16string& text, bool list) {
    // "AB" takes 3 characters as a string and 4 as a list. The terminators have to be written one
    // by one below, since pool blocks arrive filled with a non-zero pattern.
    size_t chars = text.size() + (list ? 2 : 1);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kIdTag));
    if (!buffer) return nullptr;
    std::copy(text.begin(), text.end(), buffer);
    for (size_t i = text.size(); i < chars; ++i) buffer[i] = 0;
    return buffer;
}

PDEVICE_RELATIONS Relations(const std::vector<PDEVICE_OBJECT>& objects) {
    // The record ends in an array of device object pointers.
    const size_t extra = objects.empty() ? 0 : objects.size() - 1;
    // DEVICE_RELATIONS already has room for one pointer, so three objects need space for two more.
    // With no objects extra stays 0, as subtracting 1 from a size of 0 would wrap round.
    size_t size =
        sizeof(DEVICE_RELATIONS) + extra * sizeof(PDEVICE_OBJECT);  // NOLINT(bugprone-sizeof-expression)
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, kIdTag));
    if (!relations) return nullptr;
    relations->Count = static_cast<ULONG>(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object in the list carries a reference that the receiver of the relations gives up.
        // References are taken only after the allocation has succeeded, so the failure path has
        // none to undo.
        ObReferenceObject(objects[i]);
        relations->Objects[i] = objects[i];
    }
    return relations;
}

// Works on a copy of the record, so the caller has already let go of the lock. The string passes
// to the sender of the IRP through Information. An ID type not handled here leaves the IRP's
// status as it came.
NTSTATUS QueryId(PIRP irp, const RootPdo& pdo) {
    PWSTR text = nullptr;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType) {
        case BusQueryDeviceID: text = PoolString(pdo.deviceId, false); break;
        case BusQueryHardwareIDs: text = PoolString(pdo.hardwareId, true); break;
        case BusQueryInstanceID: text = PoolString(pdo.instanceId, false); break;
        default: return Complete(irp, irp->IoStatus.Status);
    }
    if (!text) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(text);
    return Complete(irp, STATUS_SUCCESS);
}

void FillCapabilities(DEVICE_CAPABILITIES* caps) {
    caps->SilentInstall = 1;
    caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    // The loop covers the sleep states, hibernate and shutdown, so D0 is reported for the working
    // state alone.
    for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) caps->DeviceState[s] = PowerDeviceD3;
    caps->SystemWake = PowerSystemUnspecified;
    caps->DeviceWake = PowerDeviceUnspecified;
}

NTSTATUS RootPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Held while the record is looked up and dropped before the IRP is completed, because
    // completion can run other drivers' completion routines before it returns.
    std::unique_lock<plat::HostMutex> guard(g_root.lock);
    bool isBus = device == g_root.bus;
    auto it = g_root.pdos.find(device);
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_DEVICE_RELATIONS: {
            DEVICE_RELATION_TYPE type = stack->Parameters.QueryDeviceRelations.Type;
            std::vector<PDEVICE_OBJECT> objects;
            if (isBus && type == BusRelations) {
                // Forgotten children are left out, which is how the PnP manager learns that they
                // have gone. The lookup by operator[] would add an empty record for an unknown
                // device, so it relies on order and pdos being in step.
                for (PDEVICE_OBJECT pdo : g_root.order)
                    if (g_root.pdos[pdo].present) objects.push_back(pdo);
            } else if (type == TargetDeviceRelation) {
                objects.push_back(device);
            } else {
                // Another relation type, or bus relations asked of a child, goes back with the
                // status the IRP came in with.
                guard.unlock();
                return Complete(irp, irp->IoStatus.Status);
            }
            guard.unlock();
            PDEVICE_RELATIONS relations = Relations(objects);
            if (!relations) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
            return Complete(irp, STATUS_SUCCESS);
        }
        case IRP_MN_QUERY_ID: {
            if (it == g_root.pdos.end()) break;
            // Copied so that the strings can be allocated after the lock is released, even if the
            // record is erased meanwhile.
            RootPdo pdo = it->second;
            guard.unlock();
            return QueryId(irp, pdo);
        }
        case IRP_MN_QUERY_CAPABILITIES:
            FillCapabilities(stack->Parameters.DeviceCapabilities.Capabilities);
            guard.unlock();
            return Complete(irp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE: {
            // Kept in a local because the iterator is no longer valid after the erase, and the
            // answer is needed again once the IRP is complete.
            bool gone = it != g_root.pdos.end() && !it->second.present;
            if (gone) {
                g_root.pdos.erase(it);
                std::erase(g_root.order, device);
            }
            guard.unlock();
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            // The device is deleted last, since the IRP is still being handled on its behalf until
            // it has been completed.
            if (gone) IoDeleteDevice(device);
            return STATUS_SUCCESS;
        }
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_RESOURCES:
        case IRP_MN_QUERY_RESOURCE_REQUIREMENTS: guard.unlock(); return Complete(irp, STATUS_SUCCESS);
        default: break;
    }
    guard.unlock();
    return Complete(irp, irp->IoStatus.Status);
}

// Set and query requests succeed whether they concern the system or the device, but only a set of
// the device state is recorded. Other minor codes keep the status they arrived with.
NTSTATUS RootPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
        status = STATUS_SUCCESS;
    }
    return Complete(irp, status);
}

PDEVICE_OBJECT CreateRootDevice() {
    PDEVICE_OBJECT device = nullptr;
    // The returned status is not looked at: device starts as null, and a null result tells the
    // callers of a failure.
    IoCreateDevice(g_root.driver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, FALSE,
                   &device);
    // Outside a DriverEntry routine nobody else clears DO_DEVICE_INITIALIZING, and while it is set
    // other drivers cannot attach to the device.
    if (device) device->Flags = (device->Flags & ~DO_DEVICE_INITIALIZING) | DO_BUS_ENUMERATED_DEVICE;
    return device;
}

}  // namespace

PDEVICE_OBJECT RootBusDevice() {
    return g_root.bus;
}
PDRIVER_OBJECT RootBusDriver() {
    return g_root.driver;
}

PDEVICE_OBJECT RootBusAddDevice(std::u16string_view hardwareId) {
    std::u16string name(hardwareId);
    // Turns the hardware ID into one path component: "*AB\C" becomes "AB_C" before UpcaseName. A
    // backslash left in would split the device ID into more parts. The record keeps the hardware
    // ID itself unaltered.
    std::erase(name, u'*');
    for (char16_t& c : name)
        if (c == u'\\') c = u'_';
    // Created before the lock is taken, and a failure here leaves neither a record nor an entry in
    // order.
    PDEVICE_OBJECT pdo = CreateRootDevice();
    if (!pdo) return nullptr;
    std::lock_guard<plat::HostMutex> guard(g_root.lock);
    RootPdo record{std::u16string(hardwareId), u"ROOT\\" + UpcaseName(name), {}};
    int instance = 0;
    // The new record is not in the map yet, so it does not count itself: with two others of the
    // same device ID it gets "0002". Forgotten devices count until their remove IRP arrives.
    for (auto& [device, other] : g_root.pdos)
        if (other.deviceId == record.deviceId) ++instance;
    char text[16];
    std::snprintf(text, sizeof text, "%04d", instance);
    record.instanceId = FromUtf8(text);
    g_root.pdos.emplace(pdo, std::move(record));
    g_root.order.push_back(pdo);
    return pdo;
}

// True for a forgotten PDO until it is removed, and false for the bus device, which has no record
// in pdos.
bool RootBusOwns(PDEVICE_OBJECT deviceObject) {
    std::lock_guard<plat::HostMutex> guard(g_root.lock);
    return g_root.pdos.count(deviceObject) != 0;
}

void RootBusForget(PDEVICE_OBJECT pdo) {
    std::lock_guard<plat::HostMutex> guard(g_root.lock);
    auto it = g_root.pdos.find(pdo);
    if (it != g_root.pdos.end()) it->second.present = false;
}

void RootBusBoot() {
    g_root.driver = IoCreateDriverObject(u"PnpManager", nullptr);
    g_root.driver->MajorFunction[IRP_MJ_PNP] = RootPnp;
    g_root.driver->MajorFunction[IRP_MJ_POWER] = RootPower;
    g_root.bus = CreateRootDevice();
}

void RootBusShutdown() {
    // The list is copied and the records are cleared under the lock, then the devices are deleted
    // without it. It also holds forgotten PDOs that never got a remove IRP. The driver object goes
    // last, after the devices created on it.
    std::vector<PDEVICE_OBJECT> left;
    {
        std::lock_guard<plat::HostMutex> guard(g_root.lock);
        left = g_root.order;
        g_root.order.clear();
        g_root.pdos.clear();
    }
    for (PDEVICE_OBJECT pdo : left) IoDeleteDevice(pdo);
    if (g_root.bus) IoDeleteDevice(g_root.bus);
    g_root.bus = nullptr;
    if (g_root.driver) IoDeleteDriverObject(g_root.driver);
    g_root.driver = nullptr;
}

}  // namespace plat
