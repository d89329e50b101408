// The driver class: one object per driver module, made by the module's DriverEntry (see
// DECLARE_DRIVER_CLASS). It routes the chosen major functions to the device classes and gives the
// driver its entry, add-device and unload hooks.
#pragma once

#include <new>

#include "platform/classlib/pool_tag.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/spinlock.h"

class DeviceBase;

constexpr ULONG64 MajorBit(UCHAR major) {
    return ULONG64{1} << major;
}

class DriverBase {
  public:
    // The major functions that reach the device classes unless the driver says otherwise; every other
    // one keeps the system's default (the request fails).
    static constexpr ULONG64 kDefaultMajorFunctions =
        MajorBit(IRP_MJ_CREATE) | MajorBit(IRP_MJ_CLOSE) | MajorBit(IRP_MJ_CLEANUP) |
        MajorBit(IRP_MJ_DEVICE_CONTROL) | MajorBit(IRP_MJ_INTERNAL_DEVICE_CONTROL) | MajorBit(IRP_MJ_POWER) |
        MajorBit(IRP_MJ_PNP);

    static DriverBase* Current();  // the module's driver object, null before the entry and after unload
    PDRIVER_OBJECT DriverObject() const { return m_driverObject; }
    PUNICODE_STRING RegistryPath() { return &m_registryPath; }  // the service key, kept for the driver's life

    // The add-device routine: runs the add-device hook, and when it succeeds clears DO_DEVICE_INITIALIZING
    // on every device object of the driver. Port drivers that take an add-device routine get this one.
    static NTSTATUS AddDeviceGlue(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);

    // Destroys every device the driver still has, the last created first.
    void DestroyAllDevices();
    ULONG DeviceCount();

    // Used by DECLARE_DRIVER_CLASS.
    template <class Driver>
    static NTSTATUS Launch(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
        void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(Driver), CLASSLIB_POOL_TAG);
        if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
        return Start(new (memory) Driver, driverObject, registryPath);
    }

  protected:
    explicit DriverBase(ULONG64 majorFunctions = kDefaultMajorFunctions);
    virtual ~DriverBase();

    // The hooks, in their slot order.
    virtual NTSTATUS DriverEntry(PUNICODE_STRING registryPath);       // STATUS_SUCCESS
    virtual void Unload();                                            // DestroyAllDevices
    virtual NTSTATUS AddDevice(PDEVICE_OBJECT physicalDeviceObject);  // STATUS_NOT_SUPPORTED

  private:
    friend class DeviceBase;
    static NTSTATUS Start(DriverBase* driver, PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
    static void UnloadGlue(PDRIVER_OBJECT driverObject);
    static void Destroy(DriverBase* driver);
    void Register(DeviceBase* device);
    void Unregister(DeviceBase* device);
    DeviceBase* Find(PDEVICE_OBJECT deviceObject);

    PDRIVER_OBJECT m_driverObject = nullptr;
    UNICODE_STRING m_registryPath{};
    ULONG64 m_majorFunctions;
    KSPIN_LOCK m_devicesLock;
    LIST_ENTRY m_devices GUARDED_BY(m_devicesLock);  // DeviceBase objects in the order made
};

// Gives the module its DriverEntry, which makes the one object of the driver class.
#define DECLARE_DRIVER_CLASS(DriverClass)                                                        \
    extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) { \
        return DriverBase::Launch<DriverClass>(driverObject, registryPath);                      \
    }
