/*
 * Runs queued work items on a pool of system threads that starts with two and grows on demand.
 * ExQueueWorkItem links an item into the list and releases the semaphore once; a worker wakes,
 * takes the head item and calls its routine outside the mutex. The mutex guards the list and the
 * counters that decide when to add a worker. WorkQueueBoot must run before anything is queued.
 */
#include "platform/kernel/workqueue.h"

#include <mutex>
#include <vector>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// Workers are added while every one of them is busy, so an item that waits for another item cannot
// starve the queue.
constexpr size_t kMaxWorkers = 32;

struct WorkQueue {
    plat::HostMutex mutex;
    LIST_ENTRY items;
    KSEMAPHORE available;
    std::vector<PETHREAD> workers;
    size_t idle = 0;
    size_t running = 0;
    size_t queued = 0;
    bool stopping = false;
};

WorkQueue* g_queue = nullptr;

void WorkerLoop(WorkQueue* q) {
    for (;;) {
        KeWaitForSingleObject(&q->available, Executive, KernelMode, FALSE, nullptr);
        PWORK_QUEUE_ITEM item;
        {
            std::lock_guard<plat::HostMutex> lock(q->mutex);
            // The stopping flag is looked at only when the list is empty, so items still queued at
            // shutdown are run first.
            if (IsListEmpty(&q->items)) {
                if (q->stopping) return;
                continue;
            }
            item = CONTAINING_RECORD(RemoveHeadList(&q->items), WORK_QUEUE_ITEM, List);
            // The counters change in one locked step, so WorkQueuePending never misses an item
            // between queued and running.
            --q->idle;
            --q->queued;
            ++q->running;
        }
        {
            PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
            CodeCall call(reinterpret_cast<const void*>(routine));
            routine(item->Parameter);  // the item may be freed by its routine
        }
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            VerifierReport("work item routine %p returned at IRQL %u", reinterpret_cast<void*>(item),
                           KeGetCurrentIrql());
            KeLowerIrql(PASSIVE_LEVEL);
        }
        std::lock_guard<plat::HostMutex> lock(q->mutex);
        --q->running;
        ++q->idle;
    }
}

void AddWorker(WorkQueue* q) {
    // Counted as idle before its thread first waits, so the next item queued does not start
    // another worker on its account. The caller holds the mutex.
    ++q->idle;
    q->workers.push_back(StartThread("worker", nullptr, [q] { WorkerLoop(q); }));
}

}  // namespace

void WorkQueueBoot() {
    g_queue = new WorkQueue;
    InitializeListHead(&g_queue->items);
    KeInitializeSemaphore(&g_queue->available, 0, 0x7FFFFFFF);
    std::lock_guard<plat::HostMutex> lock(g_queue->mutex);
    AddWorker(g_queue);
    AddWorker(g_queue);
}

void WorkQueueShutdown() {
    WorkQueue* q = g_queue;
    if (!q) return;
    size_t count;
    {
        std::lock_guard<plat::HostMutex> lock(q->mutex);
        q->stopping = true;
        count = q->workers.size();
    }
    // One wake-up per worker, on top of the one each item left brings: 3 items and 2 workers make
    // 5, of which three run items and two find the list empty and end their worker.
    KeReleaseSemaphore(&q->available, 0, static_cast<LONG>(count), FALSE);
    for (PETHREAD t : q->workers) {
        KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(t);
    }
    g_queue = nullptr;
    delete q;
}

size_t WorkQueuePending() {
    std::lock_guard<plat::HostMutex> lock(g_queue->mutex);
    return g_queue->queued + g_queue->running;
}

}  // namespace plat

void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        plat::VerifierReport("ExQueueWorkItem at IRQL %u", KeGetCurrentIrql());
    plat::WorkQueue* q = plat::g_queue;
    {
        std::lock_guard<plat::HostMutex> lock(q->mutex);
        if (item->List.Flink != nullptr && item->List.Flink != &item->List) {
            // Already in the queue: the kernel would corrupt its list.
            plat::VerifierReport("work item %p queued twice", static_cast<void*>(item));
            return;
        }
        InsertTailList(&q->items, &item->List);
        ++q->queued;
        // With both first workers busy, idle is 0 and queued becomes 1, so a third is started;
        // with one idle worker and one item, none is.
        if (q->idle < q->queued && q->workers.size() < plat::kMaxWorkers) plat::AddWorker(q);
    }
    // Released only after the item is linked: a worker woken earlier could find the list empty and
    // use up the wake-up, leaving the item waiting.
    KeReleaseSemaphore(&q->available, 0, 1, FALSE);
    plat::Scheduler::Get().SchedulingPoint();
}
