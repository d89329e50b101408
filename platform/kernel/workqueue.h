// System work queues: items run at PASSIVE_LEVEL on tracked worker threads.
#pragma once

#include "platform/kernel/ntdef.h"

using WORKER_THREAD_ROUTINE = void(PVOID parameter);
using PWORKER_THREAD_ROUTINE = WORKER_THREAD_ROUTINE*;

struct WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1, HyperCriticalWorkQueue = 2 };

inline void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
    item->WorkerRoutine = routine;
    item->Parameter = parameter;
    item->List.Flink = nullptr;
    item->List.Blink = nullptr;
}

// Callable up to DISPATCH_LEVEL.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queueType);

namespace plat {
void WorkQueueBoot();
void WorkQueueShutdown();
size_t WorkQueuePending();  // queued and running items
}  // namespace plat
