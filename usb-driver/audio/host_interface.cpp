// The outside client's interface object and its publication on the PDO.
#include "usb-driver/audio/host_interface.h"

#include "platform/classlib/registry_key_object.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/rtl_string.h"
#include "shared/forward_unknown.h"
#include "usb-driver/audio/host_port.h"
#include "usb-driver/device/function_device.h"

namespace {

constexpr ULONG HOST_INTERFACE_TAG = plat::PoolTag("HWnp");
// The array's size counts the terminating zero, so the copy in GetInterfaceCallback moves 10 bytes
// for the 9 characters.
constexpr char HOST_DRIVER_FILE[] = "dx830.sys";

// The client gets this function's address and the port's address from the two registry values and
// passes the second back as portValue. The values are written before the object exists, so a call
// that comes in between, or after the object is withdrawn, is turned down with
// STATUS_INVALID_PARAMETER. No reference is added to the object handed out here.
NTSTATUS GetInterfaceCallback(HostInterfaceInfo* info, PVOID portValue) {
    auto* port = static_cast<HostPort*>(portValue);
    if (!info || !port || !port->hostInterface) return STATUS_INVALID_PARAMETER;
    RtlZeroMemory(info, sizeof(*info));
    RtlCopyMemory(info->driverName, HOST_DRIVER_FILE, sizeof(HOST_DRIVER_FILE));
    // The inner cast picks the IHostInterface part of the object, whose address can differ from
    // that of the object itself; the client calls through exactly that part.
    info->hostInterface = reinterpret_cast<uint64_t>(static_cast<IHostInterface*>(port->hostInterface));
    info->one = 1;
    return STATUS_SUCCESS;
}

// Both values, or 0 in both after the removal.
void WriteInterfaceValues(HostPort& port, ULONGLONG entry, ULONGLONG extension) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&port.interfaceLink, KEY_ALL_ACCESS, &key))) return;
    RegistryKeyObject values;
    values.Attach(key);
    values.WriteQword(HOST_VALUE_GET_INTERFACE_CALLBACK, entry);
    values.WriteQword(HOST_VALUE_DEVICE_EXTENSION, extension);
}

}  // namespace

// The port is borrowed, not owned: m_port is good until Detach clears it, and every use of it
// takes m_mutex first.
HostInterfaceObject::HostInterfaceObject(HostPort* port) : KernelUnknown(nullptr), m_port(port) {
    KeInitializeMutex(&m_mutex, 0);
}

// The leading :: selects the shared helper; without it the lookup would stop at this member of the
// same name. The same holds for the two forwards below.
NTSTATUS HostInterfaceObject::ForwardQueryInterface(REFIID iid, PVOID* object) {
    return ::ForwardQueryInterface(*this, iid, object);
}

ULONG HostInterfaceObject::ForwardAddRef() {
    return ::ForwardAddRef(*this);
}

ULONG HostInterfaceObject::ForwardRelease() {
    return ::ForwardRelease(*this);
}

// Both accepted identifiers yield the same pointer, with a reference added that the caller has to
// release. Another identifier clears *object, so a caller that ignores the status is left with
// null and not a stale pointer.
NTSTATUS HostInterfaceObject::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (!object) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, HostInterfaceIid)) {
        *object = static_cast<IHostInterface*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Commands wait on a mutex: they run at PASSIVE_LEVEL, one at a time, and never across the removal.
NTSTATUS HostInterfaceObject::HostInterfaceCommand(ULONG code, ULONG argument, PVOID record) {
    // A wait without a timeout is not allowed at DISPATCH_LEVEL, so the level is tested before the
    // mutex is touched.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_INVALID_DEVICE_STATE;
    KeWaitForSingleObject(&m_mutex, Executive, KernelMode, FALSE, nullptr);
    // This status stands when Detach has already cleared m_port.
    NTSTATUS status = STATUS_DEVICE_REMOVED;
    if (m_port)
        status = HostPortUsable(*m_port) ? RunHostCommand(*m_port, code, argument, record)
                                         : STATUS_DEVICE_NOT_READY;
    KeReleaseMutex(&m_mutex, FALSE);
    return status;
}

// Unlike a command, this does not ask HostPortUsable, so callbacks can be registered before the
// device has started or while it sleeps.
NTSTATUS HostInterfaceObject::SetHostNotify(HostNotifyCallback notify, HostBlockCallback block,
                                            PVOID context) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_INVALID_DEVICE_STATE;
    KeWaitForSingleObject(&m_mutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_DEVICE_REMOVED;
    if (m_port) status = SetHostPortNotify(*m_port, notify, block, context);
    KeReleaseMutex(&m_mutex, FALSE);
    return status;
}

// Taking the mutex lets a command in progress finish on a valid port; each later one finds null
// and returns STATUS_DEVICE_REMOVED.
void HostInterfaceObject::Detach() {
    KeWaitForSingleObject(&m_mutex, Executive, KernelMode, FALSE, nullptr);
    m_port = nullptr;
    KeReleaseMutex(&m_mutex, FALSE);
}

void BindHostPort(FunctionDevice& device) {
    HostPort& port = device.hostPort;
    port.device = &device;
    KeInitializeSpinLock(&port.midiInLock);
    KeInitializeSpinLock(&port.midiOutLock);
    KeInitializeSpinLock(&port.audioLock);
}

// The interface is enabled last, so a client that is told of its arrival finds the values written
// and the object in place. A failure after the registration leaves the link and the values set;
// UnpublishHostInterface undoes them.
NTSTATUS PublishHostInterface(FunctionDevice& device) {
    HostPort& port = device.hostPort;
    NTSTATUS status =
        IoRegisterDeviceInterface(device.Pdo(), &HostInterfaceClassGuid, nullptr, &port.interfaceLink);
    if (!NT_SUCCESS(status)) return status;
    WriteInterfaceValues(port, reinterpret_cast<ULONGLONG>(&GetInterfaceCallback),
                         reinterpret_cast<ULONGLONG>(&port));
    auto* object = new (NonPagedPool, HOST_INTERFACE_TAG) HostInterfaceObject(&port);
    if (!object) return STATUS_INSUFFICIENT_RESOURCES;
    // UnpublishHostInterface gives this reference back.
    object->NonDelegatingAddRef();  // the driver's reference
    port.hostInterface = object;
    return IoSetDeviceInterfaceState(&port.interfaceLink, TRUE);
}

// The client may still hold the object: it stays, cut off from the port that goes with the device.
void UnpublishHostInterface(FunctionDevice& device) {
    HostPort& port = device.hostPort;
    // No buffer means that the registration never filled the link, so there is nothing to
    // withdraw.
    if (!port.interfaceLink.Buffer) return;
    IoSetDeviceInterfaceState(&port.interfaceLink, FALSE);
    WriteInterfaceValues(port, 0, 0);
    if (HostInterfaceObject* object = port.hostInterface) {
        // The cut comes before ReleaseHostPort, so no command can open buffers or start audio
        // while the port is being emptied.
        object->Detach();
        port.hostInterface = nullptr;
        object->NonDelegatingRelease();
    }
    ReleaseHostPort(port);
    RtlFreeUnicodeString(&port.interfaceLink);
}
