// Dispatcher objects of the simulated kernel: events, semaphores, mutexes and the waits on them.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/thread_safety.h"

enum DISPATCHER_OBJECT_TYPE : UCHAR {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    SemaphoreObject = 5,
    ThreadObject = 6,
};

struct DISPATCHER_HEADER {
    UCHAR Type;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
};

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum WAIT_TYPE { WaitAll, WaitAny };
enum KWAIT_REASON { Executive = 0, UserRequest = 6, DelayExecution = 4 };
using KPRIORITY_INCREMENT = LONG;
constexpr LONG IO_NO_INCREMENT = 0;
constexpr LONG EVENT_INCREMENT = 1;
constexpr LONG SEMAPHORE_INCREMENT = 1;
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

namespace plat {
struct SchedThread;
}

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;
using PRKSEMAPHORE = KSEMAPHORE*;

// A capability: the class library and the drivers name the functions that take and give it up.
struct CAPABILITY("mutex") KMUTEX {
    DISPATCHER_HEADER Header;
    plat::SchedThread* OwnerThread;
    LONG Recursion;
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, LONG increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);

void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

// Time-out: null waits for ever, negative is relative, positive absolute, both in 100 ns units.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  void* waitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject

namespace plat {
// Signals a dispatcher object made by the platform itself (thread objects at their end).
void SignalDispatcherObject(DISPATCHER_HEADER* header);
// Used by the timing calls: a wait on no object that ends only by its time-out.
NTSTATUS WaitForTimeout(LONGLONG due);
}  // namespace plat
