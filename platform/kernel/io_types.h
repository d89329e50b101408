// The I/O manager's objects and request packets, with their published names: driver, device and
// file objects, IRPs with their stack locations, and the codes they carry.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_control_code.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_types.h"
#include "platform/kernel/power_types.h"
#include "platform/kernel/rtl_string.h"

using CSHORT = int16_t;
using LCID = ULONG;

struct IRP;
struct IO_STACK_LOCATION;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct FILE_OBJECT;
struct MDL;
struct CM_RESOURCE_LIST;
struct IO_RESOURCE_REQUIREMENTS_LIST;
struct POWER_SEQUENCE;
using PIRP = IRP*;
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PMDL = MDL*;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;
using PIO_RESOURCE_REQUIREMENTS_LIST = IO_RESOURCE_REQUIREMENTS_LIST*;
using PPOWER_SEQUENCE = POWER_SEQUENCE*;

// More status values the I/O manager returns.
constexpr NTSTATUS STATUS_CONTINUE_COMPLETION = STATUS_SUCCESS;
// Informational severity: the value is positive, so NT_SUCCESS holds for it, and it fits a signed
// 32-bit NTSTATUS without MakeStatus.
constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
constexpr NTSTATUS STATUS_PROCEDURE_NOT_FOUND = MakeStatus(0xC000007A);
constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = MakeStatus(0xC00000C0);
constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = MakeStatus(0xC00000F0);
constexpr NTSTATUS STATUS_DLL_NOT_FOUND = MakeStatus(0xC0000135);
constexpr NTSTATUS STATUS_DRIVER_UNABLE_TO_LOAD = MakeStatus(0xC000026C);
constexpr NTSTATUS STATUS_PLUGPLAY_NO_DEVICE = MakeStatus(0xC000025E);

// The outcome of a request. Status and Pointer share storage, so only one of them is meaningful;
// the meaning of Information depends on the request, and for device control it is the number of
// output bytes.
struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// Routine types.
using DRIVER_DISPATCH = NTSTATUS(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_DISPATCH = DRIVER_DISPATCH*;
using IO_COMPLETION_ROUTINE = NTSTATUS(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
using PIO_COMPLETION_ROUTINE = IO_COMPLETION_ROUTINE*;
using DRIVER_CANCEL = void(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_CANCEL = DRIVER_CANCEL*;
using DRIVER_ADD_DEVICE = NTSTATUS(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);
using PDRIVER_ADD_DEVICE = DRIVER_ADD_DEVICE*;
using DRIVER_UNLOAD = void(PDRIVER_OBJECT driverObject);
using PDRIVER_UNLOAD = DRIVER_UNLOAD*;
using DRIVER_INITIALIZE = NTSTATUS(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
using PDRIVER_INITIALIZE = DRIVER_INITIALIZE*;
using DRIVER_STARTIO = void(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_STARTIO = DRIVER_STARTIO*;
using PIO_APC_ROUTINE = void (*)(PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, ULONG reserved);

// Object type codes in the Type field.
constexpr CSHORT IO_TYPE_DEVICE = 3;
constexpr CSHORT IO_TYPE_DRIVER = 4;
constexpr CSHORT IO_TYPE_FILE = 5;
constexpr CSHORT IO_TYPE_IRP = 6;

// Major function codes.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CREATE_NAMED_PIPE = 0x01;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
// Carries the same DeviceIoControl parameters as IRP_MJ_DEVICE_CONTROL, but for requests between
// drivers; IoBuildDeviceIoControlRequest picks it by its internalDeviceIoControl argument.
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
// Cleanup is sent when the last handle to a file object is closed, close when the last reference
// goes, so requests may still be outstanding between the two.
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
// The highest code, not a count: arrays indexed by major code need one more, 0x1B + 1 = 28
// entries.
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Stack location Control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
// The three invoke bits choose the outcomes for which a completion routine runs; 0xE0 asks for all
// three.
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// IRP Flags.
constexpr ULONG IRP_NOCACHE = 0x00000001;
constexpr ULONG IRP_SYNCHRONOUS_API = 0x00000004;
constexpr ULONG IRP_ASSOCIATED_IRP = 0x00000008;
constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
// Input from the caller's view: data comes back to it. A buffered control with output has 0x10 |
// 0x20 | 0x40 = 0x70; without this bit FinishThreadRequest copies nothing.
constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;
constexpr ULONG IRP_CREATE_OPERATION = 0x00000080;
constexpr ULONG IRP_READ_OPERATION = 0x00000100;
constexpr ULONG IRP_WRITE_OPERATION = 0x00000200;
constexpr ULONG IRP_CLOSE_OPERATION = 0x00000400;

// IRP AllocationFlags.
constexpr UCHAR IRP_QUOTA_CHARGED = 0x01;
constexpr UCHAR IRP_ALLOCATED_MUST_SUCCEED = 0x02;
constexpr UCHAR IRP_ALLOCATED_FIXED_SIZE = 0x04;
constexpr UCHAR IRP_LOOKASIDE_ALLOCATION = 0x08;

// Device object Flags.
constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
// Chooses how read and write data travel; device control takes its method from the control code
// instead.
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_MAP_IO_BUFFER = 0x00000020;
constexpr ULONG DO_DEVICE_HAS_NAME = 0x00000040;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_SHUTDOWN_REGISTERED = 0x00000800;
constexpr ULONG DO_BUS_ENUMERATED_DEVICE = 0x00001000;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;
constexpr ULONG DO_POWER_INRUSH = 0x00004000;

// Device characteristics.
constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
constexpr ULONG FILE_READ_ONLY_DEVICE = 0x00000002;
constexpr ULONG FILE_REMOTE_DEVICE = 0x00000010;
constexpr ULONG FILE_VIRTUAL_VOLUME = 0x00000040;
constexpr ULONG FILE_AUTOGENERATED_DEVICE_NAME = 0x00000080;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

// File access rights.
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr ACCESS_MASK FILE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF;
constexpr ACCESS_MASK FILE_GENERIC_READ =
    READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_GENERIC_WRITE =
    READ_CONTROL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | 0x0004 | SYNCHRONIZE;

struct IO_SECURITY_CONTEXT {
    PVOID SecurityQos;
    PVOID AccessState;
    ACCESS_MASK DesiredAccess;
    ULONG FullCreateOptions;
};
using PIO_SECURITY_CONTEXT = IO_SECURITY_CONTEXT*;

// One device's share of a request. MajorFunction, with MinorFunction for PnP and power, tells
// which member of Parameters is valid; they overlap, so reading another gives unrelated bytes.
struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            PIO_SECURITY_CONTEXT SecurityContext;
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            // Under METHOD_BUFFERED both lengths apply to the one system buffer, where output is
            // written over input: a driver must read its input before it writes.
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            // The caller's own input address, set for METHOD_NEITHER; the output address is then
            // in the IRP's UserBuffer.
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            DEVICE_RELATION_TYPE Type;
        } QueryDeviceRelations;
        struct {
            const GUID* InterfaceType;
            // Size and Version describe the structure the caller supplies in Interface; the driver
            // that answers fills it in, so it must check both first.
            USHORT Size;
            USHORT Version;
            PINTERFACE Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            PIO_RESOURCE_REQUIREMENTS_LIST IoResourceRequirementList;
        } FilterResourceRequirements;
        struct {
            ULONG WhichSpace;
            PVOID Buffer;
            ULONG Offset;
            ULONG Length;
        } ReadWriteConfig;
        struct {
            BOOLEAN Lock;
        } SetLock;
        struct {
            BUS_QUERY_ID_TYPE IdType;
        } QueryId;
        struct {
            DEVICE_TEXT_TYPE DeviceTextType;
            LCID LocaleId;
        } QueryDeviceText;
        struct {
            // TRUE when a special file of this type is being placed on the device, FALSE when it
            // is being removed.
            BOOLEAN InPath;
            BOOLEAN Reserved[3];
            DEVICE_USAGE_NOTIFICATION_TYPE Type;
        } UsageNotification;
        struct {
            SYSTEM_POWER_STATE PowerState;
        } WaitWake;
        struct {
            PPOWER_SEQUENCE PowerSequence;
        } PowerSequence;
        struct {
            union {
                ULONG SystemContext;
                SYSTEM_POWER_STATE_CONTEXT SystemPowerStateContext;
            };
            // Tells whether State holds a system or a device power state; State is a union, so
            // Type must be read first.
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        struct {
            PCM_RESOURCE_LIST AllocatedResources;
            // The same resources in the same order as AllocatedResources, but with addresses and
            // interrupts as the processor sees them, the form used to map and connect them.
            PCM_RESOURCE_LIST AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    // Set in the next lower location by the driver that wants the callback, so it belongs to the
    // driver above the one whose parameters stand beside it; Control says when it runs.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

// A request packet. Its StackCount stack locations follow it directly in memory, so the allocation
// is larger than sizeof(IRP) and copying the structure alone loses them.
struct IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        // MasterIrp, IrpCount and SystemBuffer share storage; SystemBuffer is valid for buffered
        // transfers, and IRP_DEALLOCATE_BUFFER in Flags says that the I/O manager frees it.
        IRP* MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    // Drivers write the result here before completing the packet; FinishThreadRequest copies it to
    // UserIosb, which the requester reads after the packet is gone.
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    // Counts from 1 and moves down: with a StackCount of 3 it starts at 4, and each IoCallDriver
    // lowers it by one.
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    union {
        struct {
            PIO_APC_ROUTINE UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    // Non-null while the packet can be cancelled; exchanged atomically, so that only one of the
    // canceller and the completing driver takes it.
    PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            union {
                struct {
                    PVOID DriverContext[4];
                };
            };
            PETHREAD Thread;
            CHAR* AuxiliaryBuffer;
            struct {
                LIST_ENTRY ListEntry;
                union {
                    IO_STACK_LOCATION* CurrentStackLocation;
                    ULONG PacketType;
                };
            };
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
    // The simulated kernel records the requesting process here: test threads have no thread object.
    PEPROCESS RequestorProcess;
};

// The system's part of a device object: the stack below it, its node and its power state.
struct DEVOBJ_EXTENSION {
    CSHORT Type;
    USHORT Size;
    DEVICE_OBJECT* DeviceObject;
    ULONG PowerFlags;  // the device power state that PoSetPowerState recorded
    PVOID DeviceNode;  // the PnP manager's node, on a PDO
    // The device directly below; AttachedDevice in DEVICE_OBJECT points the other way, so
    // attaching and detaching must change both.
    DEVICE_OBJECT* AttachedTo;
    ULONG ExtensionFlags;
};
using PDEVOBJ_EXTENSION = DEVOBJ_EXTENSION*;
constexpr ULONG DOE_UNLOAD_PENDING = 0x00000001;
constexpr ULONG DOE_DELETE_PENDING = 0x00000002;

struct DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;  // file objects open on this device
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    // The device directly above in the stack, unlike NextDevice, which links devices of one
    // driver.
    DEVICE_OBJECT* AttachedDevice;
    IRP* CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    // Stack locations that a packet sent to this device needs, counting itself and the devices
    // below; IoBuildDeviceIoControlRequest sizes its IRP by it.
    CCHAR StackSize;
    ULONG AlignmentRequirement;
    PDEVOBJ_EXTENSION DeviceObjectExtension;
    PVOID Reserved;
};

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
};
using PDRIVER_EXTENSION = DRIVER_EXTENSION*;

struct DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;  // the driver's devices, newest first, chained by NextDevice
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_STARTIO DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by major function code, one entry for each from 0 to IRP_MJ_MAXIMUM_FUNCTION.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// FILE_OBJECT Flags.
constexpr ULONG FO_SYNCHRONOUS_IO = 0x00000002;
constexpr ULONG FO_CLEANUP_COMPLETE = 0x00004000;
constexpr ULONG FO_HANDLE_CREATED = 0x00040000;

struct FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID Vpb;
    // For the driver's own state for this open file, with FsContext2; the I/O manager does not
    // interpret them.
    PVOID FsContext;
    PVOID FsContext2;
    PVOID SectionObjectPointer;
    PVOID PrivateCacheMap;
    NTSTATUS FinalStatus;
    FILE_OBJECT* RelatedFileObject;
    BOOLEAN LockOperation;
    BOOLEAN DeletePending;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    BOOLEAN DeleteAccess;
    BOOLEAN SharedRead;
    BOOLEAN SharedWrite;
    BOOLEAN SharedDelete;
    ULONG Flags;
    UNICODE_STRING FileName;
    LARGE_INTEGER CurrentByteOffset;
    ULONG Waiters;
    ULONG Busy;
    PVOID LastLock;
    // Used with Busy and Waiters to let one request at a time through a file opened for
    // synchronous I/O.
    KEVENT Lock;
    KEVENT Event;
    PVOID CompletionContext;
};
