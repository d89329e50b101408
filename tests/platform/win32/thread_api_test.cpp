// User threads of a process: where they run, their handles and exit codes, priorities, and the waits,
// sleeps and clock they see in virtual time.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_api.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/thread.h"
#include "platform/win32/user_process.h"
#include "tests/platform/win32/win32_fixture.h"

namespace {

using namespace std::chrono_literals;
using plat::win32::UserProcess;

// Runs thread routines in a user process and checks their exit codes, priorities, waits and debug
// output, with time taken from the virtual clock. Several routines get a pointer to a struct on
// the test's stack, write their findings into it and are joined before the test reads them, so the
// struct must outlive the thread. Time moves on through RunFor, sleeps and blocking waits, which
// is why the tests can expect exact milliseconds. The last test needs no process of its own and
// covers heap blocks.
class ThreadApiTest : public plat::test::Win32Test {
  protected:
    // Waits for a thread of the test and gives its exit code; the handle is closed.
    DWORD Join(HANDLE thread) {
        // The order matters: before the wait ends the exit code would still be STILL_ACTIVE, and
        // after the close there is no handle to ask.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        CloseHandle(thread);
        return code;
    }
};

// Shared by a test and its WaitForGo thread: the test supplies the event, the thread fills in its
// ids before it blocks.
struct Seen {
    HANDLE go;
    DWORD processId = 0;
    DWORD threadId = 0;
};

DWORD WaitForGo(LPVOID parameter) {
    auto* seen = static_cast<Seen*>(parameter);
    seen->processId = GetCurrentProcessId();
    seen->threadId = GetCurrentThreadId();
    WaitForSingleObject(seen->go, INFINITE);
    return 42;
}

TEST_F(ThreadApiTest, AThreadRunsInItsCreatorsProcessUntilItsRoutineReturns) {
    UserProcess app("app");
    auto in = app.Enter();
    Seen seen{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &seen, 0, &id);
    ASSERT_NE(thread, nullptr);
    auto start = plat::Now();
    plat::RunFor(100ms);  // the thread blocks in its wait; time moves on
    EXPECT_EQ(plat::Now() - start, 100ms);
    // Starts as something other than STILL_ACTIVE, so the value checked must come from the call.
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A thread's handle is signalled only once the thread has ended.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(seen.go);
    EXPECT_EQ(Join(thread), 42u);
    EXPECT_EQ(seen.processId, app.Id());
    EXPECT_EQ(seen.threadId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(app.HandleCount(), 1u);  // the event; the thread's handle is closed
    CloseHandle(seen.go);
}

// What a thread finds of the state a thread leaves behind, and leaves for the next one.
struct Inherited {
    // Neither start value is what a fresh thread finds, so a routine that never ran cannot pass
    // for one that found clean state.
    DWORD lastError = ~0u;
    HRESULT comInit = E_FAIL;
};

// Reads the last error first, before CoInitializeEx could change it, and then leaves both an error
// and an open COM initialisation behind. If those carried over, the next thread would find
// ERROR_ACCESS_DENIED and get S_FALSE instead of S_OK.
DWORD LeaveState(LPVOID parameter) {
    auto* found = static_cast<Inherited*>(parameter);
    found->lastError = GetLastError();
    found->comInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetLastError(ERROR_ACCESS_DENIED);  // and no CoUninitialize
    return 0;
}

// Threads that run one after another share a host thread, and each finds what a new thread finds.
TEST_F(ThreadApiTest, ThreadsOneAfterAnotherStartAfreshOnReusedHostThreads) {
    UserProcess app("app");
    auto in = app.Enter();
    const size_t before = plat::HostThreadsMade();
    for (int i = 0; i < 20; ++i) {
        Inherited found;
        HANDLE thread = CreateThread(nullptr, 0, LeaveState, &found, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(Join(thread), 0u);
        EXPECT_EQ(found.lastError, 0u) << "thread " << i;
        EXPECT_EQ(found.comInit, S_OK) << "thread " << i;
    }
    // Twenty threads may add at most two host threads. Each is joined before the next starts, so
    // its host thread can be used again.
    EXPECT_LE(plat::HostThreadsMade() - before, 2u);
}

struct Wake {
    DWORD result;
    DWORD at;  // timeGetTime
};

// The test reads the wakes only after the join, as the thread appends to them until it returns.
struct Consumer {
    HANDLE stop;
    HANDLE semaphore;
    std::vector<Wake> wakes;
};

// Takes the semaphore's releases until told to stop, as a buffer-switch thread does, with a time-out.
DWORD Consume(LPVOID parameter) {
    auto* c = static_cast<Consumer*>(parameter);
    // The stop event comes first because a wait for any reports the lowest signalled index: with
    // both signalled, stop wins over a pending release.
    HANDLE objects[] = {c->stop, c->semaphore};
    for (;;) {
        DWORD result = WaitForMultipleObjects(2, objects, FALSE, 50);
        c->wakes.push_back({result, timeGetTime()});
        // Leaves on the stop event and also on a failed wait, which would otherwise repeat forever
        // without blocking. The exit code counts every wake, the last one included.
        if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) return static_cast<DWORD>(c->wakes.size());
    }
}

TEST_F(ThreadApiTest, AThreadWakesForEachReleaseItsTimeOutAndItsStopInVirtualTime) {
    UserProcess app("app");
    auto in = app.Enter();
    Consumer c{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateSemaphoreA(nullptr, 0, 1000, nullptr), {}};
    DWORD start = timeGetTime();
    HANDLE thread = CreateThread(nullptr, 0, Consume, &c, 0, nullptr);
    plat::RunFor(10ms);
    ReleaseSemaphore(c.semaphore, 1, nullptr);
    plat::RunFor(75ms);
    SetEvent(c.stop);
    EXPECT_EQ(Join(thread), 3u);
    ASSERT_EQ(c.wakes.size(), 3u);
    // The release comes at 10 ms and starts a new 50 ms wait, which times out at 60. The stop
    // comes at 10 + 75 = 85, before the next time-out would at 110.
    const Wake expected[] = {{WAIT_OBJECT_0 + 1, 10}, {WAIT_TIMEOUT, 60}, {WAIT_OBJECT_0, 85}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.wakes[i].result, expected[i].result) << i;
        EXPECT_EQ(c.wakes[i].at - start, expected[i].at) << i;
    }
    CloseHandle(c.stop);
    CloseHandle(c.semaphore);
}

// Gives the measured time as its exit code, so it needs no parameter.
DWORD SleepAndMeasure(LPVOID) {
    DWORD before = timeGetTime();
    Sleep(250);
    return timeGetTime() - before;
}

TEST_F(ThreadApiTest, SleepAndTheClockAreVirtual) {
    UserProcess app("app");
    auto in = app.Enter();
    DWORD start = timeGetTime();
    HANDLE thread = CreateThread(nullptr, 0, SleepAndMeasure, nullptr, 0, nullptr);
    // Gives up at 100 ms, while the thread is still asleep; the join below then waits out the
    // remaining 150.
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    EXPECT_EQ(timeGetTime() - start, 100u);
    EXPECT_EQ(Join(thread), 250u);
    EXPECT_EQ(timeGetTime() - start, 250u);
    EXPECT_EQ(GetTickCount(), timeGetTime());
    // A zero sleep only yields, so the clock must stand still.
    Sleep(0);
    EXPECT_EQ(timeGetTime() - start, 250u);
}

struct PriorityProbe {
    HANDLE go;
    // The value GetThreadPriority gives on failure, so a probe that was never filled in cannot
    // look like a real priority.
    int seen = THREAD_PRIORITY_ERROR_RETURN;
};

// Blocks until the test has gone through its whole list of priorities, so it reads the last one
// set.
DWORD ReadOwnPriority(LPVOID parameter) {
    auto* probe = static_cast<PriorityProbe*>(parameter);
    WaitForSingleObject(probe->go, INFINITE);
    probe->seen = GetThreadPriority(GetCurrentThread());
    return 0;
}

TEST_F(ThreadApiTest, PrioritiesAreKeptAsTheKernelPriorityOfTheThread) {
    UserProcess app("app");
    auto in = app.Enter();
    PriorityProbe probe{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, ReadOwnPriority, &probe, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    // In a process of normal class the kernel priority is 8 plus the relative value: lowest is -2
    // and gives 6, highest is 2 and gives 10. Idle and time-critical do not add up this way and go
    // to the ends, 1 and 15.
    const std::pair<int, LONG> kept[] = {
        {THREAD_PRIORITY_IDLE, 1},           {THREAD_PRIORITY_LOWEST, 6},
        {THREAD_PRIORITY_BELOW_NORMAL, 7},   {THREAD_PRIORITY_NORMAL, 8},
        {THREAD_PRIORITY_ABOVE_NORMAL, 9},   {THREAD_PRIORITY_HIGHEST, 10},
        {THREAD_PRIORITY_TIME_CRITICAL, 15},
    };
    // The thread object itself is referenced because its kernel priority is read from its own
    // field, not through the API.
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(thread, THREAD_QUERY_INFORMATION, *PsThreadType, UserMode, &object,
                                        nullptr),
              STATUS_SUCCESS);
    for (auto [priority, kernel] : kept) {
        EXPECT_TRUE(SetThreadPriority(thread, priority)) << priority;
        EXPECT_EQ(GetThreadPriority(thread), priority);
        EXPECT_EQ(static_cast<PETHREAD>(object)->Priority, kernel) << priority;
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), priority)) << priority;  // the test's own thread
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
    }
    ObDereferenceObject(object);
    // 3 and -3 lie just outside the relative range of -2 to 2; 14 and 16 lie on either side of the
    // time-critical value, 15.
    for (int bad : {3, -3, 14, 16}) {
        EXPECT_FALSE(SetThreadPriority(thread, bad)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(GetThreadPriority(probe.go), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetEvent(probe.go);
    Join(thread);
    EXPECT_EQ(probe.seen, THREAD_PRIORITY_TIME_CRITICAL);  // what its creator set last
    // The loop left the test's own thread time-critical; this keeps that from carrying over into
    // whatever the thread runs next.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    CloseHandle(probe.go);
}

DWORD NoteThatItRan(LPVOID parameter) {
    *static_cast<bool*>(parameter) = true;
    return 0;
}

TEST_F(ThreadApiTest, ThreadsThatCannotStartSayWhy) {
    UserProcess app("app");
    auto in = app.Enter();
    EXPECT_EQ(CreateThread(nullptr, 0, SleepAndMeasure, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    app.End();  // an ended process takes no new thread: its routine never runs
    DWORD id = 0;
    bool ran = false;
    EXPECT_EQ(CreateThread(nullptr, 0, NoteThatItRan, &ran, 0, &id), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(id, 0u);
    // Gives a thread started by mistake a virtual second in which to run; without it the flag
    // would prove little.
    plat::RunFor(1s);
    EXPECT_FALSE(ran);
}

TEST_F(ThreadApiTest, ProcessIdsAndClass) {
    UserProcess app("app");
    DWORD outside = GetCurrentProcessId();
    // Outside any user process the current process is the system process.
    EXPECT_EQ(outside, plat::PsProcessId(PsInitialSystemProcess));
    auto in = app.Enter();
    EXPECT_EQ(GetCurrentProcessId(), app.Id());
    EXPECT_NE(app.Id(), outside);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(GetPriorityClass(event), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

// Only the second call ends with a newline, so the two pieces must come out as one line.
DWORD PrintHalfALine(LPVOID) {
    OutputDebugStringA("from a thread ");
    OutputDebugStringA("in two calls\n");
    return 0;
}

TEST_F(ThreadApiTest, DebugStringsBecomeLinesPerThread) {
    UserProcess app("app");
    auto in = app.Enter();
    // Drops lines gathered earlier, so that the comparison at the end sees only this test's
    // output.
    plat::DebugTakeLines();
    OutputDebugStringA("usrmode: ");
    // The thread finishes its line while ours is still open, so its line comes first in the
    // expected list.
    Join(CreateThread(nullptr, 0, PrintHalfALine, nullptr, 0, nullptr));  // its text does not join ours
    OutputDebugStringA("eventHandle=8\nnext\n");
    // A long line must come back whole, neither cut nor split.
    std::string longLine(1500, 'x');
    OutputDebugStringA((longLine + "\n").c_str());
    // A null string must neither crash nor add a line.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(plat::DebugTakeLines(), (std::vector<std::string>{"from a thread in two calls",
                                                                "usrmode: eventHandle=8", "next", longLine}));
}

TEST_F(ThreadApiTest, HeapBlocksAndAnInjectedFailure) {
    auto* zeroed = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0) << i;
    // Counts from here: the first allocation succeeds, the second fails and the third succeeds
    // again.
    plat::win32::HeapFailAllocation(2);
    void* first = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    // A request for zero bytes still gives a block, which has to be freed like the others.
    void* third = HeapAlloc(GetProcessHeap(), 0, 0);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, zeroed));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, first));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, third));
    EXPECT_FALSE(HeapFree(nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
