// The adapter driver's frame: port-class creates the FDO, owns its dispatch, starts it through the
// driver's start callback and keeps the subdevices registered on it until the device is removed.
#include <memory>
#include <set>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/power_manager.h"
#include "platform/portcls/pc_file.h"

namespace plat::pc {
namespace {

// One registered subdevice. PcRegisterSubdevice builds it complete before it joins the device's
// list, and ReleaseSubdevices takes it out again.
struct Subdevice {
    // Both the reference string given to the interfaces and the name that Create compares with the
    // opened file name.
    std::u16string name;
    PcSubdevice* port;  // referenced
    // The symbolic link of each interface registered for the subdevice, kept because switching an
    // interface off again needs its link.
    std::vector<std::u16string> links;
};

// The port-class area of an FDO's extension points here.
struct PcDevice {
    PDEVICE_OBJECT fdo;
    // The device that this FDO was attached above. Requests passed down go to it, and RemoveDevice
    // detaches from it.
    PDEVICE_OBJECT lower;
    PCPFNSTARTDEVICE startDevice;
    // The most subdevices the list may hold; PcRegisterSubdevice refuses the next one. Zero is
    // refused when the device is added.
    ULONG maxObjects;
    // AddPin, RemovePin and TellPinsRemoved take it for the pins as well.
    HostMutex lock;  // the two lists, which registration changes while clients read them
    std::vector<Subdevice> subdevices;
    std::vector<PcPhysicalConnection> connections;
    std::vector<PcPin*> pins;       // the open pins, referenced: a surprise removal tells each
    volatile LONG openFilters = 0;  // an open filter holds its port: removal waits until it closes
    volatile LONG removed = 0;      // surprise-removed: the remove request waits for the last close
};

// Guards g_fdos, the set of device objects whose extension is known to hold a PcDevice pointer.
HostMutex g_fdosLock;
std::set<PDEVICE_OBJECT> g_fdos;

// Looks the device object up before touching its extension, because another device object of the
// driver has no PcDevice pointer there. A null or unknown device object gives nullptr, which
// callers turn into an error or an empty result.
PcDevice* DeviceOf(PDEVICE_OBJECT deviceObject) {
    std::lock_guard guard(g_fdosLock);
    if (!deviceObject || !g_fdos.contains(deviceObject)) return nullptr;
    return *static_cast<PcDevice**>(deviceObject->DeviceExtension);
}

// Leaves IoStatus.Information as it is, so a caller that returns data sets it first. The status is
// returned from the parameter, since the IRP may be gone once it is completed.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Hands over the current stack location without a completion routine, so the IRP must not be
// touched afterwards. Whoever wants a status seen below sets it before the call.
NTSTATUS PassDown(PcDevice* device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IofCallDriver(device->lower, irp);
}

// Stops the completion on its way up, so that StartDevice owns the IRP again and can complete it
// itself after the driver's callback has run.
NTSTATUS SignalLowerDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PRKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The lower devices start first; then the driver's callback, with the IRP and the resources.
NTSTATUS StartDevice(PcDevice* device, PIRP irp) {
    // The event lives on this stack, so the function may not return before the completion routine
    // has signalled it. The wait below is a KernelMode one, which keeps the stack resident.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied rather than skipped: the completion routine needs a next stack location of its own to
    // be recorded in.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalLowerDone, &done, TRUE, TRUE, TRUE);
    if (IofCallDriver(device->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The result is read from the IRP, as the call's return value may have been only
    // STATUS_PENDING. If the lower devices failed, the driver's callback is not run and their
    // status completes the request.
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status)) {
        PRESOURCELIST resources = NewResourceList();
        if (!resources) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
        status = device->startDevice(device->fdo, irp, resources);
        resources->Release();
    }
    return CompleteIrp(irp, status);
}

// Collects the links under the lock and switches them after it is released, so the interface calls
// are not made with the device's lists locked.
void SetInterfaces(PcDevice* device, BOOLEAN enable) {
    std::vector<std::u16string> links;
    {
        std::lock_guard guard(device->lock);
        for (const Subdevice& subdevice : device->subdevices)
            links.insert(links.end(), subdevice.links.begin(), subdevice.links.end());
    }
    for (std::u16string& link : links) {
        // UNICODE_STRING lengths count bytes: a link of 10 characters gives 20. The text points
        // into the local copy, which outlives the call.
        UNICODE_STRING text{static_cast<USHORT>(link.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(link.size() * sizeof(WCHAR)), link.data()};
        IoSetDeviceInterfaceState(&text, enable);
    }
}

// Each port lets its miniport go before the registration's reference is dropped, so the miniport's
// own reference on its port no longer keeps both alive.
void ReleaseSubdevices(PcDevice* device) {
    // Must come before the swap, because SetInterfaces finds the links in the list that the swap
    // empties.
    SetInterfaces(device, FALSE);
    std::vector<Subdevice> subdevices;
    {
        std::lock_guard guard(device->lock);
        // Once the list is empty, Create finds no port by name, and the ports can be released
        // without holding the lock. The connections go too, as they name these subdevices.
        subdevices.swap(device->subdevices);
        device->connections.clear();
    }
    for (Subdevice& subdevice : subdevices) subdevice.port->ReleaseChildren();
    for (Subdevice& subdevice : subdevices) subdevice.port->Release();
}

// Every open pin ends what it holds: nothing would serve it again, and it must not wait for its close.
void TellPinsRemoved(PcDevice* device) {
    // The copy holds a reference on each pin, so a close that runs beside this loop can't free a
    // pin before its DeviceGone returns.
    std::vector<PcPin*> pins;
    {
        std::lock_guard guard(device->lock);
        pins = device->pins;
        for (PcPin* pin : pins) pin->AddRef();
    }
    for (PcPin* pin : pins) {
        pin->DeviceGone();
        pin->Release();
    }
}

// The list gets a reference of its own, which RemovePin drops. The pin is listed first and the
// flag read second, while a surprise removal sets the flag first and copies the list second.
// Either the copy contains the pin or the flag is seen here; both can happen, so DeviceGone must
// bear being called twice.
void AddPin(PcDevice* device, PcPin* pin) {
    pin->AddRef();
    {
        std::lock_guard guard(device->lock);
        device->pins.push_back(pin);
    }
    // Made beside the removal, after its pins were told.
    if (InterlockedCompareExchange(&device->removed, 0, 0)) pin->DeviceGone();
}

void RemovePin(PcDevice* device, PcPin* pin) {
    {
        std::lock_guard guard(device->lock);
        std::erase(device->pins, pin);
    }
    pin->Release();
}

// Runs in a fixed order: the subdevices go while the stack is still whole, the IRP goes down, the
// FDO leaves g_fdos so DeviceOf stops finding it, and only then are the stack link, the PcDevice
// and the device object given up.
NTSTATUS RemoveDevice(PcDevice* device, PIRP irp) {
    ReleaseSubdevices(device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    NTSTATUS status = PassDown(device, irp);
    // Copied out because the device object is still to be deleted after its PcDevice is.
    PDEVICE_OBJECT fdo = device->fdo;
    {
        std::lock_guard guard(g_fdosLock);
        g_fdos.erase(fdo);
    }
    IoDetachDevice(device->lower);
    for (PcPin* pin : device->pins) pin->Release();  // none: the remove comes after the last close
    delete device;
    IoDeleteDevice(fdo);
    return status;
}

NTSTATUS DispatchPnp(PcDevice* device, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE: return StartDevice(device, irp);
        case IRP_MN_REMOVE_DEVICE: return RemoveDevice(device, irp);
        case IRP_MN_SURPRISE_REMOVAL:
            // Set before the pins are told: AddPin relies on this order to catch a pin made at the
            // same moment. The PcDevice itself stays until the remove request.
            InterlockedExchange(&device->removed, 1);
            SetInterfaces(device, FALSE);
            TellPinsRemoved(device);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(device, irp);
        case IRP_MN_QUERY_REMOVE_DEVICE:
            // Exchanging 0 for 0 changes nothing and serves as an atomic read. Counting filters is
            // enough, since a pin's file holds its filter's file through RelatedFileObject.
            if (InterlockedCompareExchange(&device->openFilters, 0, 0) != 0)
                return CompleteIrp(irp, STATUS_DEVICE_BUSY);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(device, irp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(device, irp);
        // A minor code not handled here goes down with its status unchanged, so the sender can
        // still tell that no driver answered it.
        default: return PassDown(device, irp);
    }
}

// A filter is opened by its subdevice's name, the reference string of its interfaces; the file
// holds the port until it closes. A create below an open filter makes a pin of it.
NTSTATUS Create(PcDevice* device, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!file) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    // A related file object means the open is relative to another file, which must be a filter; a
    // pin can't be opened below a pin.
    if (file->RelatedFileObject) {
        auto* filter = static_cast<PcFile*>(file->RelatedFileObject->FsContext);
        if (!filter || filter->kind != PcFile::Kind::Filter)
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
        PcFile* pin = nullptr;
        const NTSTATUS status = CreatePin(device->fdo, filter, file, &pin);
        if (NT_SUCCESS(status)) {
            // Set on success only. Cleanup, Close and DeviceControl reach the pin's record through
            // this field.
            file->FsContext = pin;
            AddPin(device, pin->pin);
        }
        return CompleteIrp(irp, status);
    }
    std::u16string_view name;
    // FileName.Length counts bytes: "\Wave" has Length 10, which gives 5 characters, and without
    // the leading backslash the name compared is "Wave".
    if (file->FileName.Buffer) name = {file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR)};
    if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
    PcSubdevice* port = nullptr;
    {
        // The reference is taken while the lock is held, so ReleaseSubdevices can't drop the
        // registration's reference between the match and the AddRef.
        std::lock_guard guard(device->lock);
        for (const Subdevice& subdevice : device->subdevices) {
            if (subdevice.name != name) continue;
            port = subdevice.port;
            port->AddRef();
        }
    }
    if (!port) return CompleteIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    auto* filter = new PcFile(PcFile::Kind::Filter, port);
    // PcFile's operator new is noexcept and returns null when the pool is exhausted. The
    // constructor has then not run, so the port's reference is dropped here; otherwise the
    // record's destructor drops it.
    if (!filter) {
        port->Release();
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    file->FsContext = filter;
    // Paired with the decrement in Close; while the count is above zero, a query for removal is
    // answered with STATUS_DEVICE_BUSY.
    InterlockedIncrement(&device->openFilters);
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// Comes when the last handle is closed, while the file object still exists. A pin must end its
// waiting requests now, because they would hold back the close. The record stays until Close.
NTSTATUS Cleanup(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* record = file ? static_cast<PcFile*>(file->FsContext) : nullptr;
    if (record && record->kind == PcFile::Kind::Pin) record->pin->Cleanup();
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS Close(PcDevice* device, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* record = file ? static_cast<PcFile*>(file->FsContext) : nullptr;
    if (record) {
        file->FsContext = nullptr;
        if (record->kind == PcFile::Kind::Pin) {
            // The list lets go of the pin first, because ClosePin deletes the record that leads to
            // it.
            RemovePin(device, record->pin);
            ClosePin(record);
        } else {
            // The record's destructor releases the port before the count falls, so a removal query
            // that reads zero finds no port still held by this filter.
            delete record;
            InterlockedDecrement(&device->openFilters);
        }
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DeviceControl(PcDevice* device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* record = stack->FileObject ? static_cast<PcFile*>(stack->FileObject->FsContext) : nullptr;
    if (!record) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // After a surprise removal only the stream requests are turned away here; property requests
    // still reach HandleProperty.
    if ((code == IOCTL_KS_WRITE_STREAM || code == IOCTL_KS_READ_STREAM) &&
        InterlockedCompareExchange(&device->removed, 0, 0))
        return CompleteIrp(irp, STATUS_DEVICE_REMOVED);
    switch (code) {
        case IOCTL_KS_PROPERTY: {
            ULONG_PTR information = 0;
            const NTSTATUS status = HandleProperty(record, irp, &information);
            irp->IoStatus.Information = information;
            return CompleteIrp(irp, status);
        }
        case IOCTL_KS_WRITE_STREAM:
            if (record->kind != PcFile::Kind::Pin) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
            // The pin completes the IRP or keeps it pending, so it isn't touched here after the
            // call. The same holds for Read below.
            return record->pin->Write(irp);
        case IOCTL_KS_READ_STREAM:
            if (record->kind != PcFile::Kind::Pin) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
            return record->pin->Read(irp);
        default: return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Makes a copy of the text, so the link's own buffer can be freed afterwards. Length is in bytes,
// hence the division.
std::u16string LinkText(const UNICODE_STRING& link) {
    return {link.Buffer, link.Length / sizeof(WCHAR)};
}

}  // namespace

// The reference that QueryInterface took passes to the caller, who must release it. A null object
// or one without this interface gives nullptr.
PcSubdevice* QuerySubdevice(PUNKNOWN unknown) {
    PVOID subdevice = nullptr;
    if (!unknown || !NT_SUCCESS(unknown->QueryInterface(IID_PcSubdevice, &subdevice))) return nullptr;
    return static_cast<PcSubdevice*>(subdevice);
}

}  // namespace plat::pc

using plat::pc::PcDevice;

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING,
                                   PDRIVER_ADD_DEVICE addDevice) {
    if (!driverObject || !addDevice) return STATUS_INVALID_PARAMETER;
    // Overwrites the whole table, so a driver that wants an entry of its own must set it after
    // this call.
    for (auto& entry : driverObject->MajorFunction) entry = PcDispatchIrp;
    driverObject->DriverExtension->AddDevice = addDevice;
    return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject,
                            PCPFNSTARTDEVICE startDevice, ULONG maxObjects, ULONG deviceExtensionSize) {
    if (!driverObject || !physicalDeviceObject || !startDevice || maxObjects == 0)
        return STATUS_INVALID_PARAMETER;
    // A driver may ask for more room than port-class needs but not get less, since the PcDevice
    // pointer is stored in this extension.
    deviceExtensionSize = std::max(deviceExtensionSize, PORT_CLASS_DEVICE_EXTENSION_SIZE);
    // Held by a unique_ptr so the early returns free it; once the pointer is in the extension,
    // RemoveDevice is what deletes it.
    auto device = std::make_unique<PcDevice>();
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driverObject, deviceExtensionSize, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo, physicalDeviceObject);
    if (!lower) {
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    device->fdo = fdo;
    device->lower = lower;
    device->startDevice = startDevice;
    device->maxObjects = maxObjects;
    *static_cast<PcDevice**>(fdo->DeviceExtension) = device.release();
    {
        // Listed only after the extension holds the pointer, because DeviceOf dereferences it for
        // whatever device object is in the set.
        std::lock_guard guard(plat::pc::g_fdosLock);
        plat::pc::g_fdos.insert(fdo);
    }
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    // The I/O manager doesn't clear this flag for a device made in an AddDevice routine, and it
    // refuses opens while the flag is set, so it goes last.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PcDevice* device = plat::pc::DeviceOf(deviceObject);
    // The driver's other device objects take no I/O.
    if (!device) return plat::pc::CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_PNP: return plat::pc::DispatchPnp(device, irp);
        case IRP_MJ_POWER:
            // Must come while this driver's stack location is still the current one, so before the
            // skip.
            PoStartNextPowerIrp(irp);
            IoSkipCurrentIrpStackLocation(irp);
            return PoCallDriver(device->lower, irp);
        case IRP_MJ_SYSTEM_CONTROL: return plat::pc::PassDown(device, irp);
        case IRP_MJ_CREATE: return plat::pc::Create(device, irp);
        case IRP_MJ_CLEANUP: return plat::pc::Cleanup(irp);
        case IRP_MJ_CLOSE: return plat::pc::Close(device, irp);
        case IRP_MJ_DEVICE_CONTROL: return plat::pc::DeviceControl(device, irp);
        default: return plat::pc::CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// The result is cleared before the class is looked at, so an unsupported class leaves the caller
// with null rather than an old pointer.
NTSTATUS PcNewPort(PPORT* port, REFGUID classId) {
    if (!port) return STATUS_INVALID_PARAMETER;
    *port = nullptr;
    if (classId == CLSID_PortMidi) return plat::pc::NewMidiPort(port);
    if (classId == CLSID_PortTopology) return plat::pc::NewTopologyPort(port);
    if (classId == CLSID_PortWaveCyclic) return plat::pc::NewWaveCyclicPort(port);
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT deviceObject, PCWSTR name, PUNKNOWN unknown) {
    PcDevice* device = plat::pc::DeviceOf(deviceObject);
    if (!device || !name || !*name) return STATUS_INVALID_PARAMETER;
    // This reference becomes the list's if registration succeeds; each failing path below has to
    // release it.
    plat::pc::PcSubdevice* port = plat::pc::QuerySubdevice(unknown);
    if (!port) return STATUS_INVALID_PARAMETER;
    const PCFILTER_DESCRIPTOR* filter = port->Descriptor();
    if (!filter) {
        port->Release();
        return STATUS_INVALID_DEVICE_STATE;  // its Init has not succeeded
    }
    plat::pc::Subdevice subdevice{name, port, {}};
    {
        std::lock_guard guard(device->lock);
        bool taken = false;
        for (const auto& other : device->subdevices) taken = taken || other.name == subdevice.name;
        // With maxObjects 2 and two subdevices kept, a third is refused. A name already in use is
        // reported as a collision even when the list is full.
        if (taken || device->subdevices.size() >= device->maxObjects) {
            port->Release();
            return taken ? STATUS_OBJECT_NAME_COLLISION : STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    const GUID* categories = filter->Categories;
    ULONG count = filter->CategoryCount;
    // A filter that names no categories is registered under its port's default ones.
    if (count == 0 || !categories) count = port->DefaultCategories(&categories);

    UNICODE_STRING reference;
    // The name becomes the interfaces' reference string, which comes back as the file name when a
    // client opens the interface.
    RtlInitUnicodeString(&reference, name);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
        UNICODE_STRING link{};
        // Interfaces belong to the physical device object at the bottom of the stack, not to the
        // FDO passed in.
        status = IoRegisterDeviceInterface(plat::IoGetBottomDevice(deviceObject), &categories[i], &reference,
                                           &link);
        if (!NT_SUCCESS(status)) break;
        // Recorded before the interface is switched on, so the rollback covers it even if that
        // step fails. If the second of three categories can't be registered, only the first link
        // is here to be switched off.
        subdevice.links.push_back(plat::pc::LinkText(link));
        status = IoSetDeviceInterfaceState(&link, TRUE);
        RtlFreeUnicodeString(&link);
    }
    if (!NT_SUCCESS(status)) {
        for (std::u16string& text : subdevice.links) {
            UNICODE_STRING link{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                                static_cast<USHORT>(text.size() * sizeof(WCHAR)), text.data()};
            IoSetDeviceInterfaceState(&link, FALSE);
        }
        // Not kept: the port lets its miniport go as at a removal, or the two would hold each other.
        port->ReleaseChildren();
        port->Release();
        return status;
    }
    std::lock_guard guard(device->lock);
    // The list takes over the port's reference together with the name and links.
    device->subdevices.push_back(std::move(subdevice));
    return STATUS_SUCCESS;
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT deviceObject, PUNKNOWN fromUnknown, ULONG fromPin,
                                      PUNKNOWN toUnknown, ULONG toPin) {
    PcDevice* device = plat::pc::DeviceOf(deviceObject);
    if (!device || !fromUnknown || !toUnknown) return STATUS_INVALID_PARAMETER;
    // Either may be null. A null port matches no registered subdevice, so the test below fails
    // before its Descriptor would be called.
    plat::pc::PcSubdevice* from = plat::pc::QuerySubdevice(fromUnknown);
    plat::pc::PcSubdevice* to = plat::pc::QuerySubdevice(toUnknown);
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    {
        std::lock_guard guard(device->lock);
        const plat::pc::Subdevice* fromSubdevice = nullptr;
        const plat::pc::Subdevice* toSubdevice = nullptr;
        for (const auto& subdevice : device->subdevices) {
            if (subdevice.port == from) fromSubdevice = &subdevice;
            if (subdevice.port == to) toSubdevice = &subdevice;
        }
        // Both ends are registered subdevices and the pins exist on their filters.
        if (fromSubdevice && toSubdevice && fromPin < from->Descriptor()->PinCount &&
            toPin < to->Descriptor()->PinCount) {
            // The names are copied, so the connection doesn't depend on the list's elements
            // staying in place. Pin numbers count from 0: with a PinCount of 2, pins 0 and 1 are
            // accepted.
            device->connections.push_back({fromSubdevice->name, fromPin, toSubdevice->name, toPin});
            status = STATUS_SUCCESS;
        }
    }
    if (from) from->Release();
    if (to) to->Release();
    return status;
}

namespace plat {

std::vector<PcSubdeviceInfo> PcSubdevices(PDEVICE_OBJECT deviceObject) {
    std::vector<PcSubdeviceInfo> result;
    pc::PcDevice* device = pc::DeviceOf(deviceObject);
    if (!device) return result;
    // The caller gets copies made under the lock, which later registrations or a removal don't
    // change.
    std::lock_guard guard(device->lock);
    for (const auto& subdevice : device->subdevices) result.push_back({subdevice.name, subdevice.links});
    return result;
}

std::vector<PcPhysicalConnection> PcPhysicalConnections(PDEVICE_OBJECT deviceObject) {
    pc::PcDevice* device = pc::DeviceOf(deviceObject);
    if (!device) return {};
    std::lock_guard guard(device->lock);
    // The copy is made before the guard is destroyed, so the list can't change during it.
    return device->connections;
}

}  // namespace plat
