#include "platform/classlib/device_base.h"

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/power_manager.h"
#include "platform/kernel/verifier.h"

namespace {

// Hands the device object that operator new made to the constructor that runs in its extension. By
// extension, not per thread: a driver module has no thread-local storage. It is loaded while the
// machine's threads run, and the blocks the loader would make for them on first use are ones
// ThreadSanitizer's runtime sizes by a guess, now and then a wrong one that ends the process.
struct PendingDevice {
    void* extension;
    PDEVICE_OBJECT deviceObject;
};
// In the module's own data, not on the heap: a later load of the module starts from its data as first
// loaded, and a heap block it held would be lost. A device waits here only between operator new and
// its constructor, so a few slots are room for every thread that makes one at once.
constexpr int kPendingSlots = 16;
plat::HostMutex g_pendingLock;
PendingDevice g_pending[kPendingSlots] GUARDED_BY(g_pendingLock) = {};

bool AddPending(void* extension, PDEVICE_OBJECT deviceObject) {
    bool added = false;
    g_pendingLock.lock();
    for (PendingDevice& p : g_pending)
        if (!p.extension) {
            p = {extension, deviceObject};
            added = true;
            break;
        }
    g_pendingLock.unlock();
    return added;
}

// The device object that operator new made for this extension; null for an object it did not make.
PDEVICE_OBJECT TakePending(const void* extension) {
    PDEVICE_OBJECT deviceObject = nullptr;
    g_pendingLock.lock();
    for (PendingDevice& p : g_pending)
        if (p.extension == extension) {
            deviceObject = p.deviceObject;
            p = {};
            break;
        }
    g_pendingLock.unlock();
    return deviceObject;
}

}  // namespace

void* DeviceBase::operator new(size_t size, PCWSTR name, DEVICE_TYPE type, ULONG characteristics, ULONG flags,
                               BOOLEAN exclusive) noexcept {
    DriverBase* driver = DriverBase::Current();
    if (!driver) return nullptr;
    UNICODE_STRING deviceName;
    if (name) RtlInitUnicodeString(&deviceName, name);
    PDEVICE_OBJECT deviceObject;
    NTSTATUS status =
        IoCreateDevice(driver->DriverObject(), static_cast<ULONG>(size), name ? &deviceName : nullptr, type,
                       characteristics, exclusive, &deviceObject);
    if (!NT_SUCCESS(status)) return nullptr;
    deviceObject->Flags |= flags;
    if (!AddPending(deviceObject->DeviceExtension, deviceObject)) {
        IoDeleteDevice(deviceObject);
        return nullptr;
    }
    return deviceObject->DeviceExtension;
}

// A destroying delete must run the destructor itself. The holder is read first because the member
// is gone afterwards, and deleted last because its extension is the memory the destructor works
// in.
void DeviceBase::operator delete(DeviceBase* device, std::destroying_delete_t) noexcept {
    PDEVICE_OBJECT holder = device->m_holder;
    device->~DeviceBase();
    if (holder) IoDeleteDevice(holder);
}

DeviceBase::DeviceBase() {
    if (PDEVICE_OBJECT made = TakePending(this)) {
        m_holder = m_deviceObject = made;
    } else {
        m_constructionStatus = STATUS_INVALID_DEVICE_REQUEST;  // not made by operator new
    }
    Join();
}

DeviceBase::DeviceBase(const DeviceCreation& creation) {
    DriverBase* driver = DriverBase::Current();
    UNICODE_STRING name;
    if (creation.name) RtlInitUnicodeString(&name, creation.name);
    m_constructionStatus =
        driver ? IoCreateDevice(driver->DriverObject(), 0, creation.name ? &name : nullptr, creation.type,
                                creation.characteristics, creation.exclusive, &m_deviceObject)
               : STATUS_INVALID_DEVICE_STATE;
    if (NT_SUCCESS(m_constructionStatus)) {
        m_deviceObject->Flags |= creation.flags;
        m_ownsDeviceObject = true;
    } else {
        m_deviceObject = nullptr;
    }
    Join();
}

DeviceBase::DeviceBase(AdoptDeviceObject adopt) {
    m_holder = TakePending(this);
    m_deviceObject = adopt.deviceObject;
    Join();
}

void DeviceBase::Join() {
    // A notification event stays signalled, so a wait that begins after the last LeaveIrp still
    // returns.
    KeInitializeEvent(&m_removed, NotificationEvent, FALSE);
    m_driverLink.owner = this;
    InitializeListHead(&m_driverLink.entry);
    if (DriverBase* driver = DriverBase::Current()) driver->Register(this);
}

DeviceBase::~DeviceBase() {
    if (DriverBase* driver = DriverBase::Current()) driver->Unregister(this);
    if (m_ownsDeviceObject && m_deviceObject) IoDeleteDevice(m_deviceObject);
}

DeviceBase* DeviceBase::FromDeviceObject(PDEVICE_OBJECT deviceObject) {
    DriverBase* driver = DriverBase::Current();
    return driver ? driver->Find(deviceObject) : nullptr;
}

void DeviceBase::EnterIrp() {
    InterlockedIncrement(&m_inFlight);
}

// Read as it is written, interlocked: completions change it on other threads.
LONG DeviceBase::InFlightIrpCount() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_inFlight), 0, 0);
}

void DeviceBase::LeaveIrp() {
    LONG left = InterlockedDecrement(&m_inFlight);
    if (left == 0) KeSetEvent(&m_removed, IO_NO_INCREMENT, FALSE);
    if (left < 0)
        plat::VerifierReport("LeaveIrp without EnterIrp on device %p", static_cast<void*>(m_deviceObject));
}

void DeviceBase::WaitForRemoved() {
    KeWaitForSingleObject(&m_removed, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS DeviceBase::DispatchIrp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    DeviceBase* device = FromDeviceObject(deviceObject);
    if (!device) {
        // PnP and power IRPs keep the status they arrived with; other kinds fail. Status and major
        // code are copied out because the IRP may be freed once completed.
        NTSTATUS status = irp->IoStatus.Status;
        UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
        if (major == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
        if (major != IRP_MJ_PNP && major != IRP_MJ_POWER) status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    // A handler that does not finish through CompleteIrp must see to the matching LeaveIrp itself.
    device->EnterIrp();
    return device->Route(irp);
}

NTSTATUS DeviceBase::Route(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_CREATE: return CreateHandler(irp);
        case IRP_MJ_CLOSE: return CloseHandler(irp);
        case IRP_MJ_CLEANUP: return CleanupHandler(irp);
        case IRP_MJ_READ: return ReadHandler(irp);
        case IRP_MJ_WRITE: return WriteHandler(irp);
        case IRP_MJ_DEVICE_CONTROL: return DeviceControlHandler(irp);
        case IRP_MJ_INTERNAL_DEVICE_CONTROL: return InternalDeviceControlHandler(irp);
        case IRP_MJ_SYSTEM_CONTROL: return SystemControlHandler(irp);
        case IRP_MJ_PNP: return PnpDispatchHandler(irp);
        case IRP_MJ_POWER: return PowerDispatchHandler(irp);
        default: return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS DeviceBase::CompleteIrp(PIRP irp, NTSTATUS status) {
    // From here on no member is touched: the count may have reached zero, letting a waiter go on
    // to destroy the device.
    LeaveIrp();
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DeviceBase::CreateHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}
NTSTATUS DeviceBase::CloseHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}
NTSTATUS DeviceBase::ReadHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}
NTSTATUS DeviceBase::WriteHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}
NTSTATUS DeviceBase::DeviceControlHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}
NTSTATUS DeviceBase::InternalDeviceControlHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}
NTSTATUS DeviceBase::SystemControlHandler(PIRP irp) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS DeviceBase::CleanupHandler(PIRP irp) {
    // Held IRPs of the file object being closed are dealt with before the cleanup itself succeeds.
    m_held.CleanUp(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DeviceBase::PnpDispatchHandler(PIRP irp) {
    return CompleteIrp(irp, irp->IoStatus.Status);
}

NTSTATUS DeviceBase::PowerDispatchHandler(PIRP irp) {
    // Must precede completion, after which the IRP may no longer be used.
    PoStartNextPowerIrp(irp);
    return CompleteIrp(irp, irp->IoStatus.Status);
}
