#include "platform/kernel/thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// Thrown by PsTerminateSystemThread to unwind the body up to ThreadMain, so destructors on the way
// still run. A catch-all handler inside a body would stop it.
struct ThreadExit {};

// A host thread that runs the machine's threads one after another. Making a host thread costs more
// than the short threads of a request or a process (and the sanitizers keep a record of every host
// thread ever made), so one whose thread ended waits for the next.
struct HostWorker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::function<void()> job;
    bool started = false;  // the job may run
    bool busy = false;     // a job was given and its host work is not over
    bool exit = false;
};

class WorkerPool {
  public:
    ~WorkerPool() {
        std::vector<std::unique_ptr<HostWorker>> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workers.swap(all_);
            idle_.clear();
        }
        for (auto& w : workers) {
            bool busy;
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                w->exit = true;
                busy = w->busy;
            }
            if (busy) {
                LetGo(std::move(w));  // a thread still running at exit
                continue;
            }
            w->cv.notify_all();
            w->thread.join();
        }
    }

    // With start false the job waits for Start.
    HostWorker* Run(std::function<void()> job, bool start) {
        HostWorker* w = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                w = idle_.back();
                idle_.pop_back();
            }
        }
        if (!w) {
            made_.fetch_add(1, std::memory_order_relaxed);
            auto made = std::make_unique<HostWorker>();
            w = made.get();
            w->thread = std::thread(Loop, w);
            std::lock_guard<std::mutex> lock(mutex_);
            all_.push_back(std::move(made));
        }
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->busy = true;
            w->started = start;
            w->job = std::move(job);
        }
        if (start) w->cv.notify_all();
        return w;
    }

    static void Start(void* worker) {
        auto* w = static_cast<HostWorker*>(worker);
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->started = true;
        }
        w->cv.notify_all();
    }

    // Waits until the worker's host work for its job is over, then lets it take the next.
    void Join(HostWorker* w) {
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->cv.wait(lock, [w] { return !w->busy; });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(w);
    }

    // A worker whose thread never ends is let go.
    void Abandon(HostWorker* w) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = all_.begin(); it != all_.end(); ++it)
            if (it->get() == w) {
                LetGo(std::move(*it));
                all_.erase(it);
                return;
            }
    }

    size_t Made() const { return made_.load(std::memory_order_relaxed); }

  private:
    // The process ends with the worker's thread still in its job, which may still use the worker.
    static void LetGo(std::unique_ptr<HostWorker> w) {
        w->thread.detach();
        (void)w.release();
    }

    static void Loop(HostWorker* w) {
        std::unique_lock<std::mutex> lock(w->mutex);
        for (;;) {
            w->cv.wait(lock, [w] { return (w->job && w->started) || w->exit; });
            if (!w->job || !w->started) return;
            std::function<void()> job = std::move(w->job);
            w->job = nullptr;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            w->busy = false;
            w->cv.notify_all();
        }
    }

    std::mutex mutex_;
    std::atomic<size_t> made_{0};
    std::vector<std::unique_ptr<HostWorker>> all_;
    std::vector<HostWorker*> idle_;
};

WorkerPool& Pool() {
    static WorkerPool pool;
    return pool;
}

struct Started {
    HostWorker* worker;
    PETHREAD object;
    // Set once the thread has left the schedule, under its lock: only host work remains, so a join
    // then waits for nothing of the machine's.
    std::shared_ptr<std::atomic<bool>> left;
};

plat::HostMutex g_mutex;
std::vector<Started> g_threads;
std::atomic<ULONG> g_nextId{1};
thread_local PETHREAD t_current = nullptr;

std::vector<void (*)()>& Resets() {
    static std::vector<void (*)()> resets;
    return resets;
}

void ThreadMain(PETHREAD self, std::function<void()> body, std::unique_ptr<SchedThread> record,
                const std::shared_ptr<std::atomic<bool>>& left) {
    // What the host thread's last machine thread left.
    for (void (*reset)() : Resets()) reset();
    Scheduler& s = Scheduler::Get();
    SchedThread* sched = record.get();
    s.Adopt(std::move(record));
    SetCurrentProcess(self->Process);
    t_current = self;
    try {
        body();
    } catch (const ThreadExit&) {
    }
    if (CurrentProcess() != self->Process)
        VerifierReport("thread %u ended attached to process %u", self->Id, PsProcessId(CurrentProcess()));
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        VerifierReport("thread %u ended at IRQL %u", self->Id, KeGetCurrentIrql());
        KeLowerIrql(PASSIVE_LEVEL);
    }
    // Signal before leaving the scheduler, so a waiter is runnable before this thread stops counting;
    // the last reference goes while the thread still has its turn, so what it frees is freed in order.
    SignalDispatcherObject(&self->Header);
    t_current = nullptr;
    ObDereferenceObject(self);
    s.Leave(sched, [&left] { left->store(true, std::memory_order_release); });
    s.Disown();
}

// Threads that have left the schedule are joined and let go when the next one starts, so that a machine
// that runs for long (a kept fuzzing machine) does not keep the stack of every thread it ever ran.
// Which ones have left follows from the schedule, so the references go at the same points every run.
void JoinLeftThreads() {
    std::vector<Started> left;
    {
        std::lock_guard<plat::HostMutex> lock(g_mutex);
        auto gone = std::stable_partition(g_threads.begin(), g_threads.end(), [](const Started& t) {
            return !t.left->load(std::memory_order_acquire);
        });
        left.assign(std::make_move_iterator(gone), std::make_move_iterator(g_threads.end()));
        g_threads.erase(gone, g_threads.end());
    }
    for (Started& t : left) {
        Pool().Join(t.worker);
        ObDereferenceObject(t.object);
    }
}

}  // namespace

PETHREAD StartThread(const char* name, PEPROCESS process, std::function<void()> body) {
    JoinLeftThreads();
    auto* self = static_cast<PETHREAD>(ObCreateObject(*PsThreadType, sizeof(ETHREAD)));
    if (!self) return nullptr;
    self->Header.Type = ThreadObject;
    self->Header.SignalState = 0;
    InitializeListHead(&self->Header.WaitListHead);
    self->Id = g_nextId.fetch_add(1) * 4;
    self->Process = process ? process : PsInitialSystemProcess;
    ObReferenceObject(self->Process);
    ObReferenceObject(self);  // the running thread's own reference
    ObReferenceObject(self);  // the thread list's, dropped once the thread is joined

    Scheduler& s = Scheduler::Get();
    auto record = std::make_unique<SchedThread>();
    SchedThread* sched = record.get();
    // In the free schedule the host thread starts at once, tracked; in the deterministic one it is
    // tracked with its start, which its first turn makes.
    const bool deterministic = s.Deterministic();
    if (!deterministic) {
        std::lock_guard<std::mutex> lock(s.Lock());
        s.Track(sched, name);
    }
    HostWorker* worker;
    {
        std::lock_guard<plat::HostMutex> lock(g_mutex);
        auto left = std::make_shared<std::atomic<bool>>(false);
        worker =
            // A copyable job: the record rides as a pointer that the thread takes back.
            Pool().Run(
                [self, body = std::move(body), record = record.release(), left]() mutable {
                    ThreadMain(self, std::move(body), std::unique_ptr<SchedThread>(record), left);
                },
                !deterministic);
        g_threads.push_back(Started{worker, self, left});
    }
    if (deterministic) {
        std::lock_guard<std::mutex> lock(s.Lock());
        sched->start = WorkerPool::Start;
        sched->startContext = worker;
        s.Track(sched, name);
    }
    s.SchedulingPoint();
    return self;
}

void RegisterThreadReset(void (*reset)()) {
    Resets().push_back(reset);
}

size_t HostThreadsMade() {
    return Pool().Made();
}

void AttachCurrentThread(const char* name) {
    Scheduler& s = Scheduler::Get();
    std::unique_lock<std::mutex> lock(s.Lock());
    s.Track(s.Current(), name);
    if (s.Deterministic()) s.WaitTurn(lock, s.Current());
}

void DetachCurrentThread() {
    Scheduler& s = Scheduler::Get();
    std::lock_guard<std::mutex> lock(s.Lock());
    s.Untrack(s.Current());
}

namespace {
void DeleteThread(void* body) {
    ObDereferenceObject(static_cast<PETHREAD>(body)->Process);
}
}  // namespace

void ThreadBoot() {
    ObSetTypeDeleteRoutine(*PsThreadType, DeleteThread);
}

void ThreadShutdown() {
    std::vector<Started> threads;
    {
        std::lock_guard<plat::HostMutex> lock(g_mutex);
        threads.swap(g_threads);
    }
    for (Started& t : threads) {
        bool ended;
        {
            std::lock_guard<std::mutex> lock(Scheduler::Get().Lock());
            ended = t.object->Header.SignalState != 0;
        }
        if (ended) {
            Pool().Join(t.worker);
            ObDereferenceObject(t.object);
        } else {
            VerifierReport("thread %u still running at shutdown", t.object->Id);
            Pool().Abandon(t.worker);
        }
    }
}

}  // namespace plat

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES, HANDLE,
                              PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine, PVOID startContext) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        plat::VerifierReport("PsCreateSystemThread at IRQL %u", KeGetCurrentIrql());
    PETHREAD thread = plat::StartThread("system thread", nullptr, [=] {
        plat::CodeCall call(reinterpret_cast<const void*>(startRoutine));
        startRoutine(startContext);
    });
    if (!thread) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = plat::ObInsertHandle(PsInitialSystemProcess, thread, desiredAccess, true, threadHandle);
    if (clientId) {
        clientId->UniqueProcess =
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(plat::PsProcessId(thread->Process)));
        clientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread->Id));
    }
    ObDereferenceObject(thread);
    return status;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    if (plat::t_current) plat::t_current->ExitStatus = exitStatus;
    // Only ThreadMain catches this, so the caller must be a thread made by StartThread.
    throw plat::ThreadExit{};
}

PETHREAD PsGetCurrentThread() {
    return plat::t_current;
}
PKTHREAD KeGetCurrentThread() {
    return plat::t_current;
}
HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(plat::t_current ? plat::t_current->Id : 0));
}

// Only stores the number; the scheduler takes no account of it when it wakes threads.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    KPRIORITY old = thread->Priority;
    thread->Priority = priority;
    return old;
}
