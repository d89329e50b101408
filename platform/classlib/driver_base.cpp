#include "platform/classlib/driver_base.h"

#include "platform/classlib/at_unload.h"
#include "platform/classlib/device_base.h"

namespace {
DriverBase* g_driver = nullptr;
}

DriverBase::DriverBase(ULONG64 majorFunctions) : m_majorFunctions(majorFunctions) {
    KeInitializeSpinLock(&m_devicesLock);
    InitializeListHead(&m_devices);
}

DriverBase::~DriverBase() {
    // Buffer is still null when Start could not allocate the path copy, so there is nothing to
    // free then.
    if (m_registryPath.Buffer) ExFreePoolWithTag(m_registryPath.Buffer, CLASSLIB_POOL_TAG);
}

DriverBase* DriverBase::Current() {
    return g_driver;
}

NTSTATUS DriverBase::DriverEntry(PUNICODE_STRING) {
    return STATUS_SUCCESS;
}

void DriverBase::Unload() {
    DestroyAllDevices();
}

NTSTATUS DriverBase::AddDevice(PDEVICE_OBJECT) {
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS DriverBase::Start(DriverBase* driver, PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    g_driver = driver;
    driver->m_driverObject = driverObject;
    USHORT bytes = registryPath->Length;
    driver->m_registryPath.Buffer =
        static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), CLASSLIB_POOL_TAG));
    if (!driver->m_registryPath.Buffer) {
        Destroy(driver);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    driver->m_registryPath.MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    RtlCopyUnicodeString(&driver->m_registryPath, registryPath);
    driver->m_registryPath.Buffer[bytes / sizeof(WCHAR)] = 0;

    for (UCHAR major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major)
        if (driver->m_majorFunctions & MajorBit(major))
            driverObject->MajorFunction[major] = DeviceBase::DispatchIrp;
    driverObject->DriverExtension->AddDevice = AddDeviceGlue;
    driverObject->DriverUnload = UnloadGlue;

    NTSTATUS status = driver->DriverEntry(&driver->m_registryPath);
    if (!NT_SUCCESS(status)) {
        RunAtUnloadRoutines();
        Destroy(driver);
    }
    return status;
}

// Launch built the object with placement new in pool memory, so the destructor is called by hand
// before the block is freed.
void DriverBase::Destroy(DriverBase* driver) {
    driver->~DriverBase();
    ExFreePoolWithTag(driver, CLASSLIB_POOL_TAG);
    g_driver = nullptr;
}

void DriverBase::UnloadGlue(PDRIVER_OBJECT) {
    DriverBase* driver = g_driver;
    if (!driver) return;
    // The hook runs first, while Current() still returns the driver.
    driver->Unload();
    RunAtUnloadRoutines();
    Destroy(driver);
}

NTSTATUS DriverBase::AddDeviceGlue(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
    DriverBase* driver = g_driver;
    if (!driver) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = driver->AddDevice(physicalDeviceObject);
    // The I/O manager clears this flag itself only for devices created during DriverEntry. A
    // failed hook leaves the flags as they are.
    if (NT_SUCCESS(status))
        for (PDEVICE_OBJECT device = driverObject->DeviceObject; device; device = device->NextDevice)
            device->Flags &= ~DO_DEVICE_INITIALIZING;
    return status;
}

void DriverBase::Register(DeviceBase* device) {
    KIRQL irql;
    KeAcquireSpinLock(&m_devicesLock, &irql);
    InsertTailList(&m_devices, &device->m_driverLink.entry);
    KeReleaseSpinLock(&m_devicesLock, irql);
}

void DriverBase::Unregister(DeviceBase* device) {
    KIRQL irql;
    KeAcquireSpinLock(&m_devicesLock, &irql);
    RemoveEntryList(&device->m_driverLink.entry);
    KeReleaseSpinLock(&m_devicesLock, irql);
}

DeviceBase* DriverBase::Find(PDEVICE_OBJECT deviceObject) {
    DeviceBase* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&m_devicesLock, &irql);
    for (PLIST_ENTRY e = m_devices.Flink; e != &m_devices && !found; e = e->Flink) {
        // The list links DeviceLink records, not devices, so the owner pointer leads back to the
        // device.
        DeviceBase* device = CONTAINING_RECORD(e, DeviceLink, entry)->owner;
        if (device->DeviceObject() == deviceObject) found = device;
    }
    KeReleaseSpinLock(&m_devicesLock, irql);
    return found;
}

ULONG DriverBase::DeviceCount() {
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&m_devicesLock, &irql);
    for (PLIST_ENTRY e = m_devices.Flink; e != &m_devices; e = e->Flink) ++count;
    KeReleaseSpinLock(&m_devicesLock, irql);
    return count;
}

// Takes the list's tail again on every pass, so deleting a device must unlink it or the loop would
// not end. The lock is released before the delete because Unregister acquires the same spin lock,
// which is not recursive.
void DriverBase::DestroyAllDevices() {
    for (;;) {
        DeviceBase* last = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_devicesLock, &irql);
        if (!IsListEmpty(&m_devices)) last = CONTAINING_RECORD(m_devices.Blink, DeviceLink, entry)->owner;
        KeReleaseSpinLock(&m_devicesLock, irql);
        if (!last) return;
        delete last;
    }
}
