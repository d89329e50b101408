// Object manager of the simulated kernel: typed, reference-counted objects, processes and handle tables.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/rtl_string.h"

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
struct EPROCESS;
using PEPROCESS = EPROCESS*;
struct ETHREAD;
using PETHREAD = ETHREAD*;
using PKTHREAD = ETHREAD*;

// Object types, as the kernel exports them (pointers to the type pointer).
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* ExSemaphoreObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* IoFileObjectType;

constexpr NTSTATUS STATUS_PROCESS_IS_TERMINATING = MakeStatus(0xC000010A);

// What ObReferenceObjectByHandle tells about the handle.
struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// The pseudo-handle of the calling process.
#define NtCurrentProcess() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define ZwCurrentProcess() NtCurrentProcess()

// Names of objects to open or create (the registry's keys, for one).
constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_OPENIF = 0x00000080;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;  // the name is relative to this object when set
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID securityDescriptor) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = root;
    p->ObjectName = name;
    p->Attributes = attributes;
    p->SecurityDescriptor = securityDescriptor;
    p->SecurityQualityOfService = nullptr;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, void* handleInformation);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
NTSTATUS ZwClose(HANDLE handle);

PEPROCESS PsGetCurrentProcess();
BOOLEAN PsGetProcessExitProcessCalled(PEPROCESS process);  // the process has begun to end
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
extern PEPROCESS PsInitialSystemProcess;

namespace plat {

// A type: its name and what runs when the last reference goes (the body is freed after it).
struct ObjectTypeInfo {
    const char* name;
    void (*onDelete)(void* body);  // may be null
    ACCESS_MASK allAccess;         // what GENERIC_ALL grants
};
POBJECT_TYPE ObCreateObjectType(const ObjectTypeInfo& info);  // lives until shutdown
// Types made at boot whose bodies belong to another component get their routine from it (after ObBoot).
void ObSetTypeDeleteRoutine(POBJECT_TYPE type, void (*onDelete)(void* body));
// Runs after a handle to an object of the type is closed, with the process whose table held it and the
// number of handles still open (0: the last one went, where the I/O manager sends its cleanup).
using ObCloseRoutine = void (*)(PEPROCESS process, void* body, ULONG handlesLeft);
void ObSetTypeCloseRoutine(POBJECT_TYPE type, ObCloseRoutine onClose);
const char* ObTypeName(POBJECT_TYPE type);

// A new object of the type with one reference; the body is zeroed and 16-byte aligned.
void* ObCreateObject(POBJECT_TYPE type, size_t bodySize);
POBJECT_TYPE ObGetObjectType(const void* body);
// The type of an object the caller holds a reference on, so live: without the look-up that
// ObGetObjectType makes.
POBJECT_TYPE ObReferencedObjectType(const void* body);
LONG ObGetReferenceCount(const void* body);
bool ObIsObject(const void* body);  // a live object body of this object manager

// Handles. A kernel handle lives in the system process's table and is valid only for kernel-mode
// callers, as OBJ_KERNEL_HANDLE handles are; a user handle lives in the given process's table.
// Inserting takes a reference of its own.
NTSTATUS ObInsertHandle(PEPROCESS process, void* body, ACCESS_MASK granted, bool kernelHandle,
                        HANDLE* handle);
NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE mode);  // in the current process
// Whether a user handle of the current process is copied into the children made with inheritance.
NTSTATUS ObSetHandleInherit(HANDLE handle, bool inherit);
// A new handle in target to the object of a user handle of source, with the source handle's access or
// the given one (never more than the source handle grants: STATUS_ACCESS_DENIED).
NTSTATUS ObDuplicateHandle(PEPROCESS source, HANDLE handle, PEPROCESS target, const ACCESS_MASK* access,
                           bool inherit, HANDLE* copy);
size_t ObHandleCount(PEPROCESS process);

// Processes. The system process exists from boot; others are made for user-mode clients.
// Returns a reference. A child made with inheritance (inheritFrom set) gets a copy of each of the
// parent's inheritable handles, at the same value.
PEPROCESS PsCreateSimProcess(const char* name, bool is32Bit, PEPROCESS inheritFrom = nullptr);
bool PsIsProcess32Bit(PEPROCESS process);
ULONG PsProcessId(PEPROCESS process);
const char* PsProcessName(PEPROCESS process);
// Ends a process for user-mode teardown: closes its handles (close routines run) and refuses new ones.
// The process object goes with its last reference, which closes any handles left as well.
void PsTerminateSimProcess(PEPROCESS process);

// The process the calling thread runs in (the system process for threads that never set one).
PEPROCESS CurrentProcess();
PEPROCESS SetCurrentProcess(PEPROCESS process);  // returns the previous one

// Boot makes the built-in types and a fresh system process. Shutdown closes every handle (without close
// routines), then deletes every object still alive, newest first, running its type's delete routine,
// and frees the types: call it once the threads that use objects have stopped.
void ObBoot();
void ObShutdown();

}  // namespace plat
