// Driver and device objects are object-manager objects; a device body holds the device object, its
// extension and the system's DEVOBJ_EXTENSION. Names live in a table beside them.
#include "platform/kernel/io_device.h"
#include "platform/kernel/host_mutex.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/io_interface.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_names.h"
#include "platform/kernel/object.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// Marks a driver whose deletion has begun; the object itself can live on, because each of its
// devices holds a reference to it.
constexpr ULONG DRVO_UNLOAD_INVOKED = 0x00000001;

struct DeviceTable {
    plat::HostMutex lock;                                          // names, driver lists and stack links
    std::map<std::u16string, PDEVICE_OBJECT, std::less<>> byName;  // upper-case names
    std::map<PDEVICE_OBJECT, std::u16string> names;                // as given
    ULONG nextAutoName = 1;
    // Atomic because it changes outside the lock, in IoCreateDevice and in the type's delete
    // routine.
    std::atomic<size_t> live{0};
    POBJECT_TYPE deviceType = nullptr;
    POBJECT_TYPE driverType = nullptr;
};

DeviceTable g_devices;

size_t AlignUp(size_t n) {
    return (n + 15) & ~size_t{15};
}

// Must not take g_devices.lock: IoCreateDevice drops a device with a colliding name while holding
// it, and std::mutex is not recursive. DriverObject is null in that case because the reference has
// already been given back.
void DeleteDeviceBody(void* body) {
    auto* device = static_cast<PDEVICE_OBJECT>(body);
    if (device->DriverObject) ObDereferenceObject(device->DriverObject);
    --g_devices.live;
}

// Backing storage for the driver's two UNICODE_STRINGs, which point into these buffers. The
// strings must not be changed while the driver object exists; DeleteDriverBody frees them.
struct DriverStrings {
    std::u16string driverName;
    std::u16string serviceKey;
};

void DeleteDriverBody(void* body) {
    auto* driver = static_cast<PDRIVER_OBJECT>(body);
    delete static_cast<DriverStrings*>(driver->DriverSection);
}

// Lengths are in bytes: a name of 11 characters gets Length 22 and MaximumLength 24, the extra two
// for the terminator that the string keeps.
void SetString(UNICODE_STRING* s, std::u16string& storage) {
    s->Buffer = storage.data();
    s->Length = static_cast<USHORT>(storage.size() * sizeof(WCHAR));
    s->MaximumLength = static_cast<USHORT>((storage.size() + 1) * sizeof(WCHAR));
}

}  // namespace

NTSTATUS IoInvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    // The IRP may be gone once it is completed, so the status is returned as a constant rather
    // than read back from it.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

PDRIVER_OBJECT IoCreateDriverObject(std::u16string_view name, PUNICODE_STRING serviceKeyName) {
    size_t size = AlignUp(sizeof(DRIVER_OBJECT)) + sizeof(DRIVER_EXTENSION);
    auto* driver = static_cast<PDRIVER_OBJECT>(ObCreateObject(g_devices.driverType, size));
    if (!driver) return nullptr;
    auto* strings = new DriverStrings{u"\\Driver\\" + std::u16string(name), {}};
    if (serviceKeyName) strings->serviceKey.assign(View(*serviceKeyName));
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = static_cast<CSHORT>(sizeof(DRIVER_OBJECT));
    driver->DriverSection = strings;
    driver->DriverExtension =
        reinterpret_cast<PDRIVER_EXTENSION>(reinterpret_cast<char*>(driver) + AlignUp(sizeof(DRIVER_OBJECT)));
    driver->DriverExtension->DriverObject = driver;
    SetString(&driver->DriverName, strings->driverName);
    SetString(&driver->DriverExtension->ServiceKeyName, strings->serviceKey);
    for (PDRIVER_DISPATCH& entry : driver->MajorFunction) entry = IoInvalidDeviceRequest;
    return driver;
}

void IoDeleteDriverObject(PDRIVER_OBJECT driverObject) {
    // Set before the reference is dropped, since the object may be gone afterwards.
    driverObject->Flags |= DRVO_UNLOAD_INVOKED;
    ObDereferenceObject(driverObject);
}

PDEVICE_OBJECT IoReferenceDeviceByName(std::u16string_view name) {
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    auto it = g_devices.byName.find(UpcasedName(name).View());
    if (it == g_devices.byName.end()) return nullptr;
    ObReferenceObject(it->second);
    return it->second;
}

std::u16string IoDeviceName(PDEVICE_OBJECT deviceObject) {
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    auto it = g_devices.names.find(deviceObject);
    return it == g_devices.names.end() ? std::u16string() : it->second;
}

bool IoDeviceNamed(PDEVICE_OBJECT deviceObject, std::u16string_view name) {
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    auto it = g_devices.names.find(deviceObject);
    return it == g_devices.names.end() ? name.empty() : it->second == name;
}

bool IoIsDeviceDeleted(PDEVICE_OBJECT deviceObject) {
    return (deviceObject->DeviceObjectExtension->ExtensionFlags & DOE_DELETE_PENDING) != 0;
}

bool IoIsDriverUnloaded(PDRIVER_OBJECT driverObject) {
    return (driverObject->Flags & DRVO_UNLOAD_INVOKED) != 0;
}

PDEVICE_OBJECT IoGetBottomDevice(PDEVICE_OBJECT deviceObject) {
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    while (deviceObject->DeviceObjectExtension->AttachedTo)
        deviceObject = deviceObject->DeviceObjectExtension->AttachedTo;
    return deviceObject;
}

size_t IoLiveDeviceCount() {
    return g_devices.live;
}

// Must run before a driver or device object is created, as both kinds are made from these types.
// Automatic names start again at 1 on each boot.
void IoDeviceBoot() {
    g_devices.deviceType = ObCreateObjectType({"Device", DeleteDeviceBody, FILE_ALL_ACCESS});
    g_devices.driverType = ObCreateObjectType({"Driver", DeleteDriverBody, FILE_ALL_ACCESS});
    g_devices.nextAutoName = 1;
}

void IoDeviceShutdown() {
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    g_devices.byName.clear();
    g_devices.names.clear();
}

}  // namespace plat

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
    using namespace plat;
    *deviceObject = nullptr;
    if (!driverObject) return STATUS_INVALID_PARAMETER;
    std::u16string name;
    if (deviceName && deviceName->Length) name.assign(View(*deviceName));
    size_t extensionOffset = AlignUp(sizeof(DEVICE_OBJECT));
    size_t systemOffset = extensionOffset + AlignUp(deviceExtensionSize);
    auto* device = static_cast<PDEVICE_OBJECT>(
        ObCreateObject(g_devices.deviceType, systemOffset + sizeof(DEVOBJ_EXTENSION)));
    if (!device) return STATUS_INSUFFICIENT_RESOURCES;
    ++g_devices.live;
    char* base = reinterpret_cast<char*>(device);
    device->Type = IO_TYPE_DEVICE;
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + deviceExtensionSize);
    device->DriverObject = driverObject;
    ObReferenceObject(driverObject);
    device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    device->Characteristics = deviceCharacteristics;
    device->DeviceExtension = deviceExtensionSize ? base + extensionOffset : nullptr;
    device->DeviceType = deviceType;
    device->StackSize = 1;
    device->DeviceObjectExtension = reinterpret_cast<PDEVOBJ_EXTENSION>(base + systemOffset);
    device->DeviceObjectExtension->Type = IO_TYPE_DEVICE;
    device->DeviceObjectExtension->Size = sizeof(DEVOBJ_EXTENSION);
    device->DeviceObjectExtension->DeviceObject = device;

    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    if (name.empty() && (deviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME)) {
        char text[32];
        std::snprintf(text, sizeof text, "\\Device\\%08X", g_devices.nextAutoName++);
        name = FromUtf8(text);
    }
    if (!name.empty()) {
        if (!g_devices.byName.emplace(UpcaseName(name), device).second) {
            device->DriverObject = nullptr;
            ObDereferenceObject(driverObject);
            ObDereferenceObject(device);
            return STATUS_OBJECT_NAME_COLLISION;
        }
        g_devices.names.emplace(device, name);
        device->Flags |= DO_DEVICE_HAS_NAME;
    }
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
    using namespace plat;
    PDEVOBJ_EXTENSION system = deviceObject->DeviceObjectExtension;
    {
        std::lock_guard<plat::HostMutex> guard(g_devices.lock);
        if (system->ExtensionFlags & DOE_DELETE_PENDING) {
            VerifierReport("device object %p deleted twice", static_cast<void*>(deviceObject));
            return;
        }
        system->ExtensionFlags |= DOE_DELETE_PENDING;
        // A device above may still be attached (a bus deletes its PDO in the removal that the function
        // device passes down before it detaches); a device still attached below is a driver's mistake.
        if (system->AttachedTo) {
            VerifierReport("device object %p deleted while still attached to %p (no IoDetachDevice)",
                           static_cast<void*>(deviceObject), static_cast<void*>(system->AttachedTo));
            system->AttachedTo->AttachedDevice = nullptr;
            system->AttachedTo = nullptr;
        }
        PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
        while (*link && *link != deviceObject) link = &(*link)->NextDevice;
        if (*link) *link = deviceObject->NextDevice;
        deviceObject->NextDevice = nullptr;
        auto named = g_devices.names.find(deviceObject);
        if (named != g_devices.names.end()) {
            g_devices.byName.erase(UpcaseName(named->second));
            g_devices.names.erase(named);
        }
    }
    IoForgetDeviceInterfaces(deviceObject);
    ObDereferenceObject(deviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice) {
    using namespace plat;
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    PDEVICE_OBJECT top = targetDevice;
    while (top->AttachedDevice) top = top->AttachedDevice;
    if (top->DeviceObjectExtension->ExtensionFlags & DOE_DELETE_PENDING) return nullptr;
    top->AttachedDevice = sourceDevice;
    sourceDevice->DeviceObjectExtension->AttachedTo = top;
    sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    sourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    sourceDevice->Characteristics |= top->Characteristics & FILE_DEVICE_SECURE_OPEN;
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT targetDevice) {
    using namespace plat;
    std::lock_guard<plat::HostMutex> guard(g_devices.lock);
    PDEVICE_OBJECT above = targetDevice->AttachedDevice;
    if (!above) {
        VerifierReport("IoDetachDevice: nothing is attached to device %p", static_cast<void*>(targetDevice));
        return;
    }
    above->DeviceObjectExtension->AttachedTo = nullptr;
    targetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject) {
    std::lock_guard<plat::HostMutex> guard(plat::g_devices.lock);
    while (deviceObject->AttachedDevice) deviceObject = deviceObject->AttachedDevice;
    return deviceObject;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
    std::lock_guard<plat::HostMutex> guard(plat::g_devices.lock);
    while (deviceObject->AttachedDevice) deviceObject = deviceObject->AttachedDevice;
    ObReferenceObject(deviceObject);
    return deviceObject;
}

PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT deviceObject) {
    std::lock_guard<plat::HostMutex> guard(plat::g_devices.lock);
    PDEVICE_OBJECT lower = deviceObject->DeviceObjectExtension->AttachedTo;
    if (lower) ObReferenceObject(lower);
    return lower;
}
