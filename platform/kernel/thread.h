// System threads. Every thread the platform starts is tracked by the scheduler.
#pragma once

#include <functional>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"

struct OBJECT_ATTRIBUTES;
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

using KSTART_ROUTINE = void(PVOID context);
using PKSTART_ROUTINE = KSTART_ROUTINE*;

// The thread object: waitable, signalled when the thread ends.
struct ETHREAD {
    DISPATCHER_HEADER Header;
    ULONG Id;
    PEPROCESS Process;
    NTSTATUS ExitStatus;
    LONG Priority;
};

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PETHREAD PsGetCurrentThread();
PKTHREAD KeGetCurrentThread();
HANDLE PsGetCurrentThreadId();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);

namespace plat {

// Starts a tracked thread in the given process (null: the system process) and returns its object with
// one reference for the caller. User-mode threads and the work queue use it too.
PETHREAD StartThread(const char* name, PEPROCESS process, std::function<void()> body);

// Host threads run the machine's threads one after another: each module's per-thread state that a
// new thread must not find is reset by the function given here before every thread starts. Called
// while the platform loads, before any thread starts.
void RegisterThreadReset(void (*reset)());
// Host threads made so far for the machine's threads, for tests and benchmarks.
size_t HostThreadsMade();

// The calling thread joins the scheduler, as the test's own thread does; detach before it ends.
void AttachCurrentThread(const char* name);
void DetachCurrentThread();

void ThreadBoot();
void ThreadShutdown();  // joins every thread that ended; reports those still running

}  // namespace plat
