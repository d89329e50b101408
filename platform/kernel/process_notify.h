// Process notify routines: a driver learns of every process that is made and of every process that
// ends. The end is told at PASSIVE_LEVEL in the ending process, before its handles are closed and its
// user mappings go, so a driver can still undo what it mapped there.
#pragma once

#include "platform/kernel/object.h"

using PCREATE_PROCESS_NOTIFY_ROUTINE = void (*)(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create);

struct PS_CREATE_NOTIFY_INFO {
    SIZE_T Size;
    ULONG Flags;
    HANDLE ParentProcessId;
    NTSTATUS CreationStatus;  // a routine may refuse the process; the platform does not use it
};
using PPS_CREATE_NOTIFY_INFO = PS_CREATE_NOTIFY_INFO*;

// CreateInfo is null when the process ends.
using PCREATE_PROCESS_NOTIFY_ROUTINE_EX = void (*)(PEPROCESS Process, HANDLE ProcessId,
                                                   PPS_CREATE_NOTIFY_INFO CreateInfo);

// At most 64 routines; the same routine once. A removal waits until no call of the routine is under
// way, and fails with STATUS_PROCEDURE_NOT_FOUND for a routine that is not registered. PASSIVE_LEVEL.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove);
NTSTATUS PsSetCreateProcessNotifyRoutineEx(PCREATE_PROCESS_NOTIFY_ROUTINE_EX NotifyRoutine, BOOLEAN Remove);

namespace plat {

// Called by the process code: after a process is made (in its maker's thread) and as it begins to end
// (in the ending process).
void NotifyProcessCreated(PEPROCESS process, PEPROCESS parent);
void NotifyProcessEnding(PEPROCESS process);

// Removes the routines whose code lies in [begin, end) and returns how many there were: a driver's
// unload must have removed its own.
size_t RemoveProcessNotifyRoutinesIn(const void* begin, const void* end);

void ProcessNotifyBoot();  // forgets every routine

}  // namespace plat
