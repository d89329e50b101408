// A file object body is the FILE_OBJECT followed by the I/O manager's own record of it: the device
// its requests go to, fixed when it was opened, so that a close still reaches the driver that took
// the create after the stack below has gone.
#include "platform/kernel/io_file.h"
#include "platform/kernel/host_mutex.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_symlink.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// Has a string member, so it is constructed in place by IoOpenDevice and destroyed by hand in
// DeleteFileRoutine.
struct FileRecord {
    PDEVICE_OBJECT target = nullptr;  // referenced
    std::u16string fileName;
};

NTSTATUS OpenFile(PEPROCESS process, PDEVICE_OBJECT device, PDEVICE_OBJECT top, std::u16string name,
                  PFILE_OBJECT related, ACCESS_MASK desiredAccess, KPROCESSOR_MODE mode, HANDLE* handle);

// The file object must stay the first member, because RecordOf casts its address to the whole
// body.
struct alignas(16) FileBody {
    FILE_OBJECT file;
    FileRecord record;
};

std::atomic<bool> g_filesDown{false};
plat::HostMutex g_openLock;
std::map<PDRIVER_OBJECT, LONG> g_openByDriver;  // files whose target is a device of the driver

void CountOpen(PDRIVER_OBJECT driver, LONG delta) {
    std::lock_guard<plat::HostMutex> guard(g_openLock);
    if ((g_openByDriver[driver] += delta) == 0) g_openByDriver.erase(driver);
}

FileRecord& RecordOf(PFILE_OBJECT file) {
    return reinterpret_cast<FileBody*>(file)->record;
}

// Replaces generic rights with the file rights they stand for. GENERIC_READ becomes
// FILE_GENERIC_READ, which contains FILE_READ_DATA, so the access tests in IoOpenDevice see it.
ACCESS_MASK MapFileAccess(ACCESS_MASK access) {
    if (access & GENERIC_READ) access = (access & ~GENERIC_READ) | FILE_GENERIC_READ;
    if (access & GENERIC_WRITE) access = (access & ~GENERIC_WRITE) | FILE_GENERIC_WRITE;
    if (access & GENERIC_ALL) access = (access & ~GENERIC_ALL) | FILE_ALL_ACCESS;
    return access;
}

// Sends a create, clean-up or close for the file to its device and waits for it.
NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode,
                         PIO_SECURITY_CONTEXT security) {
    PDEVICE_OBJECT target = RecordOf(file).target;
    PIRP irp = nullptr;
    if (major == IRP_MJ_CREATE) {
        irp = IoAllocateSystemIrp(target->StackSize, nullptr, nullptr);
    } else {
        // A clean-up or close never fails for want of memory: the driver would never hear of the end.
        plat::PoolInjectionPause pause;
        irp = IoAllocateSystemIrp(target->StackSize, nullptr, nullptr);
    }
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    irp->RequestorMode = mode;
    irp->RequestorProcess = CurrentProcess();
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->Flags = IRP_SYNCHRONOUS_API | (major == IRP_MJ_CREATE ? IRP_CREATE_OPERATION : 0) |
                 (major == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION : 0);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    if (major == IRP_MJ_CREATE) {
        stack->Parameters.Create.SecurityContext = security;
        stack->Parameters.Create.Options = 1u << 24;  // FILE_OPEN
    }
    NTSTATUS status = IoCallDriverAndWait(target, irp);
    IoFreeIrp(irp);
    return status;
}

void CloseFileRoutine(PEPROCESS process, void* body, ULONG handlesLeft) {
    auto* file = static_cast<PFILE_OBJECT>(body);
    // Clean-up is sent once, for the last handle, and not for a file whose create failed.
    if (handlesLeft != 0 || g_filesDown || !(file->Flags & FO_HANDLE_CREATED)) return;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierReport("last handle of file object %p closed at IRQL %u", body, KeGetCurrentIrql());
    // The driver sees the clean-up in the context of the process that owned the handle.
    ProcessContext attached(process);
    SendFileRequest(file, IRP_MJ_CLEANUP, process == PsInitialSystemProcess ? KernelMode : UserMode, nullptr);
    file->Flags |= FO_CLEANUP_COMPLETE;
}

void DeleteFileRoutine(void* body) {
    auto* file = static_cast<PFILE_OBJECT>(body);
    FileRecord& record = RecordOf(file);
    if (file->Flags & FO_HANDLE_CREATED && !g_filesDown) {
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            VerifierReport("last reference to file object %p dropped at IRQL %u", body, KeGetCurrentIrql());
        SendFileRequest(file, IRP_MJ_CLOSE, KernelMode, nullptr);
    }
    PDEVICE_OBJECT device = file->DeviceObject;
    if (device && file->Flags & FO_HANDLE_CREATED) {
        InterlockedDecrement(&device->ReferenceCount);
        CountOpen(record.target->DriverObject, -1);
        if (!g_filesDown) PnpNoteFileClosed(device, record.target->DriverObject);
    }
    if (record.target) ObDereferenceObject(record.target);
    if (device) ObDereferenceObject(device);
    // The object below which this one was opened outlives it, up to its close.
    if (file->RelatedFileObject) ObDereferenceObject(file->RelatedFileObject);
    file->RelatedFileObject = nullptr;
    record.~FileRecord();
}

}  // namespace

NTSTATUS IoOpenDevice(PEPROCESS process, std::u16string_view name, ACCESS_MASK desiredAccess,
                      KPROCESSOR_MODE mode, HANDLE* handle) {
    *handle = nullptr;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) VerifierReport("IoOpenDevice at IRQL %u", KeGetCurrentIrql());
    std::u16string rest;
    PDEVICE_OBJECT device = IoResolveDeviceName(name, &rest);
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    NTSTATUS refusal = STATUS_SUCCESS;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    if (IoIsDeviceDeleted(device))
        refusal = STATUS_DELETE_PENDING;
    else if ((device->Flags | top->Flags) & DO_DEVICE_INITIALIZING)
        refusal = STATUS_NO_SUCH_DEVICE;
    else if (device->Flags & DO_EXCLUSIVE && device->ReferenceCount > 0)
        refusal = STATUS_ACCESS_DENIED;
    if (!NT_SUCCESS(refusal)) {
        ObDereferenceObject(top);
        ObDereferenceObject(device);
        return refusal;
    }

    return OpenFile(process, device, top, std::move(rest), nullptr, desiredAccess, mode, handle);
}

NTSTATUS IoOpenRelative(PEPROCESS process, HANDLE related, std::u16string_view name,
                        ACCESS_MASK desiredAccess, KPROCESSOR_MODE mode, HANDLE* handle) {
    *handle = nullptr;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) VerifierReport("IoOpenRelative at IRQL %u", KeGetCurrentIrql());
    PVOID object = nullptr;
    NTSTATUS status;
    {
        ProcessContext attached(process);
        status = ObReferenceObjectByHandle(related, 0, *IoFileObjectType, mode, &object, nullptr);
    }
    if (!NT_SUCCESS(status)) return status;
    auto* parent = static_cast<PFILE_OBJECT>(object);
    PDEVICE_OBJECT device = parent->DeviceObject;
    PDEVICE_OBJECT top = RecordOf(parent).target;
    if (!device || !top || !(parent->Flags & FO_HANDLE_CREATED) || parent->Flags & FO_CLEANUP_COMPLETE) {
        ObDereferenceObject(parent);
        return STATUS_INVALID_HANDLE;
    }
    ObReferenceObject(device);
    ObReferenceObject(top);
    if (IoIsDeviceDeleted(device)) {
        ObDereferenceObject(top);
        ObDereferenceObject(device);
        ObDereferenceObject(parent);
        return STATUS_DELETE_PENDING;
    }
    // The new file holds the parent's reference.
    return OpenFile(process, device, top, std::u16string(name), parent, desiredAccess, mode, handle);
}

namespace {

// Takes the references on device, top and related, which the file's deletion gives back.
NTSTATUS OpenFile(PEPROCESS process, PDEVICE_OBJECT device, PDEVICE_OBJECT top, std::u16string name,
                  PFILE_OBJECT related, ACCESS_MASK desiredAccess, KPROCESSOR_MODE mode, HANDLE* handle) {
    auto* file = static_cast<PFILE_OBJECT>(ObCreateObject(*IoFileObjectType, sizeof(FileBody)));
    if (!file) {
        ObDereferenceObject(top);
        ObDereferenceObject(device);
        if (related) ObDereferenceObject(related);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    file->RelatedFileObject = related;
    FileRecord* record = new (&RecordOf(file)) FileRecord{top, std::move(name)};
    ACCESS_MASK access = MapFileAccess(desiredAccess);
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->ReadAccess = (access & FILE_READ_DATA) != 0;
    file->WriteAccess = (access & FILE_WRITE_DATA) != 0;
    file->Flags = FO_SYNCHRONOUS_IO;
    file->FileName = {static_cast<USHORT>(record->fileName.size() * sizeof(WCHAR)),
                      static_cast<USHORT>(record->fileName.size() * sizeof(WCHAR)), record->fileName.data()};
    KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
    KeInitializeEvent(&file->Event, NotificationEvent, FALSE);

    ProcessContext attached(process);
    IO_SECURITY_CONTEXT security{nullptr, nullptr, access, 0};
    InterlockedIncrement(&device->ReferenceCount);
    NTSTATUS status = SendFileRequest(file, IRP_MJ_CREATE, mode, &security);
    if (!NT_SUCCESS(status)) {
        InterlockedDecrement(&device->ReferenceCount);
        ObDereferenceObject(file);
        return status;
    }
    file->Flags |= FO_HANDLE_CREATED;
    CountOpen(top->DriverObject, 1);
    NTSTATUS inserted = ObInsertHandle(process, file, access, mode == KernelMode, handle);
    if (!NT_SUCCESS(inserted)) {
        SendFileRequest(file, IRP_MJ_CLEANUP, mode, nullptr);
        file->Flags |= FO_CLEANUP_COMPLETE;
        ObDereferenceObject(file);
        return inserted;
    }
    ObDereferenceObject(file);  // the handle holds it now
    return status;
}

}  // namespace

LONG IoOpenFilesOfDriver(PDRIVER_OBJECT driver) {
    std::lock_guard<plat::HostMutex> guard(g_openLock);
    auto it = g_openByDriver.find(driver);
    return it == g_openByDriver.end() ? 0 : it->second;
}

NTSTATUS IoCloseFile(PEPROCESS process, HANDLE handle, KPROCESSOR_MODE mode) {
    // ObCloseHandle is given no process, so the handle's owner is made current first.
    ProcessContext attached(process);
    return ObCloseHandle(handle, mode);
}

void IoFileBoot() {
    g_filesDown = false;
    std::lock_guard<plat::HostMutex> guard(g_openLock);
    g_openByDriver.clear();
    ObSetTypeCloseRoutine(*IoFileObjectType, CloseFileRoutine);
    ObSetTypeDeleteRoutine(*IoFileObjectType, DeleteFileRoutine);
}

void IoFileShutdown() {
    g_filesDown = true;
}

}  // namespace plat

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject) {
    return plat::RecordOf(fileObject).target;
}
