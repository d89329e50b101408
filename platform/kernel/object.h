// Object manager of the simulated kernel: typed, reference-counted objects, processes and handle tables.
#pragma once

#include "platform/kernel/ntdef.h"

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

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, void* handleInformation);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
NTSTATUS ZwClose(HANDLE handle);

PEPROCESS PsGetCurrentProcess();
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

// A new object of the type with one reference; the body is zeroed and 16-byte aligned.
void* ObCreateObject(POBJECT_TYPE type, size_t bodySize);
POBJECT_TYPE ObGetObjectType(const void* body);
LONG ObGetReferenceCount(const void* body);
bool ObIsObject(const void* body);  // a live object body of this object manager

// Handles. A kernel handle lives in the system process's table and is valid only for kernel-mode
// callers, as OBJ_KERNEL_HANDLE handles are; a user handle lives in the given process's table.
// Inserting takes a reference of its own.
NTSTATUS ObInsertHandle(PEPROCESS process, void* body, ACCESS_MASK granted, bool kernelHandle, HANDLE* handle);
NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE mode);  // in the current process
size_t ObHandleCount(PEPROCESS process);

// Processes. The system process exists from boot; others are made for user-mode clients.
PEPROCESS PsCreateSimProcess(const char* name, bool is32Bit);  // returns a reference
bool PsIsProcess32Bit(PEPROCESS process);
ULONG PsProcessId(PEPROCESS process);
const char* PsProcessName(PEPROCESS process);
// Runs when the process's last reference goes (closes its handles); used by user-mode teardown.
void PsTerminateSimProcess(PEPROCESS process);

// The process the calling thread runs in (the system process for threads that never set one).
PEPROCESS CurrentProcess();
PEPROCESS SetCurrentProcess(PEPROCESS process);  // returns the previous one

void ObBoot();
void ObShutdown();

}  // namespace plat
