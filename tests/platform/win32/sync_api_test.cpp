// Events, semaphores and waits of a user process, in virtual time, and their handles as a driver
// references them.
#include <chrono>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/win32/user_process.h"
#include "tests/platform/win32/win32_fixture.h"

namespace {

using namespace std::chrono_literals;
using plat::win32::UserProcess;

// Drives the event, semaphore and wait calls of user mode from inside a user process and checks
// results, last errors and elapsed virtual time. The fixture keeps the test body in that process
// from SetUp to TearDown, so handles made there belong to it. Many waits have a zero time-out and
// serve as probes; a successful one takes the signal of an auto-reset event or a count of a
// semaphore, so the order of the probes is part of the check. The last test sends handles to the
// fixture's device, whose driver references and signals the objects behind them.
class SyncApiTest : public plat::test::Win32Test {
  protected:
    void SetUp() override {
        Win32Test::SetUp();
        app_.emplace("app");
        in_.emplace(app_->Process());
    }
    // Undoes SetUp in reverse: the context was made from the process, so it goes first, and the
    // kernel under both goes last.
    void TearDown() override {
        in_.reset();
        app_.reset();
        Win32Test::TearDown();
    }

    // Optional, so that both are made after the base SetUp and destroyed before the base TearDown;
    // plain members would outlive the kernel's set-up on both sides.
    std::optional<UserProcess> app_;
    std::optional<plat::ProcessContext> in_;
};

struct EventCase {
    BOOL manualReset;
    BOOL initialState;
    std::vector<DWORD> waits;  // results of successive zero time-out waits
};

TEST_F(SyncApiTest, EventsKeepOrHandOnTheirSignalAsTheirKindSays) {
    // An auto-reset event that starts set satisfies one wait and then times out; a manual-reset
    // one satisfies all three and stays set.
    const EventCase cases[] = {
        {FALSE, FALSE, {WAIT_TIMEOUT}},
        {FALSE, TRUE, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {TRUE, TRUE, {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0}},
    };
    for (const EventCase& c : cases) {
        HANDLE event = CreateEventA(nullptr, c.manualReset, c.initialState, nullptr);
        ASSERT_NE(event, nullptr);
        for (size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_EQ(WaitForSingleObject(event, 0), c.waits[i])
                << c.manualReset << c.initialState << " wait " << i;
        // No wait comes between the two calls, so the time-out below shows that the reset cleared
        // the signal. In the last case the event is still set here, as its waits took nothing.
        ASSERT_TRUE(SetEvent(event));
        ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(CloseHandle(event));
    }
}

TEST_F(SyncApiTest, SemaphoreReleasesStopAtItsMaximum) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 3, nullptr);
    ASSERT_NE(semaphore, nullptr);
    LONG previous = -1;
    // The count goes from 1 to 3, exactly the maximum, and the count before the release comes
    // back.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 1);
    // A marker no real count can equal: it must survive the refused release, which writes no
    // previous count.
    previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Three waits succeed and the fourth does not, so the count is still 3 and neither refused
    // release changed it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << i;
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST_F(SyncApiTest, ObjectsThatCannotBeMadeSayWhy) {
    struct Bad {
        LONG initial;
        LONG maximum;
        LPCSTR name;
        DWORD error;
    };
    // The maximum must be at least 1 and the initial count from 0 to the maximum. The last row has
    // valid counts, so only its name can be the reason.
    const Bad bad[] = {
        {0, 0, nullptr, ERROR_INVALID_PARAMETER},
        {2, 1, nullptr, ERROR_INVALID_PARAMETER},
        {-1, 1, nullptr, ERROR_INVALID_PARAMETER},
        {0, 1, "named", ERROR_NOT_SUPPORTED},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(CreateSemaphoreA(nullptr, b.initial, b.maximum, b.name), nullptr);
        EXPECT_EQ(GetLastError(), b.error) << b.initial << " " << b.maximum;
    }
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A failed creation must not leave a handle behind in the process.
    EXPECT_EQ(app_->HandleCount(), 0u);
}

TEST_F(SyncApiTest, WaitsEndAtTheSignalOrTheTimeOutInVirtualTime) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto start = plat::Now();
    // Nothing signals the event, so the wait ends by its time-out and moves the virtual clock by
    // exactly that much.
    EXPECT_EQ(WaitForSingleObject(event, 250), WAIT_TIMEOUT);
    EXPECT_EQ(plat::Now() - start, 250ms);

    // Signalled from the clock's side 40 ms into a wait of a second.
    PVOID body = nullptr;
    // The callback works on the event's body, not on a handle, which has meaning only in its
    // process. The reference keeps the body valid until the callback has run.
    ASSERT_EQ(
        ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &body, nullptr),
        STATUS_SUCCESS);
    start = plat::Now();
    // Ticks are 100 ns, so 40 * 10000 of them make 40 ms. This has to be scheduled before the
    // wait, which blocks the test thread.
    plat::ScheduleAt(plat::NowTicks() + 40 * 10000,
                     [body] { KeSetEvent(static_cast<PKEVENT>(body), 0, FALSE); });
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(plat::Now() - start, 40ms);
    ObDereferenceObject(body);
    CloseHandle(event);
}

TEST_F(SyncApiTest, WaitForMultipleObjectsTakesAnyOneOrAllAtOnce) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 10, nullptr);
    HANDLE both[] = {event, semaphore};

    // Only the semaphore is signalled, with a count of 1, so a wait for both runs out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);  // the all-wait took nothing
    auto start = plat::Now();
    // The wait before took the semaphore's only count, so now neither object is signalled and the
    // full 30 ms pass.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(plat::Now() - start, 30ms);

    // Both are signalled before the wait starts, so it returns at once in spite of INFINITE.
    SetEvent(event);
    ReleaseSemaphore(semaphore, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // both were taken
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    CloseHandle(semaphore);
}

TEST_F(SyncApiTest, WaitsOnWhatCannotBeWaitedForFail) {
    // Manual-reset and set, so the event itself can always be waited for and each failure below
    // comes from something else in the row.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE device = OpenDevice();
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // No handle is made between this close and the waits, so the value cannot have been given out
    // again.
    CloseHandle(closed);
    // One handle more than a single wait accepts.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    struct Bad {
        std::vector<HANDLE> handles;
        BOOL waitAll;
        DWORD error;
    };
    // An empty list, too many handles, and a duplicate in a wait for all are parameter errors. A
    // closed handle fails the wait even behind an event that is already set.
    const Bad bad[] = {
        {{}, FALSE, ERROR_INVALID_PARAMETER},
        {many, FALSE, ERROR_INVALID_PARAMETER},
        {{event, event}, TRUE, ERROR_INVALID_PARAMETER},
        {{event, closed}, FALSE, ERROR_INVALID_HANDLE},
        {{device}, FALSE, ERROR_INVALID_HANDLE},
        {{GetCurrentProcess()}, FALSE, ERROR_INVALID_HANDLE},
    };
    for (size_t i = 0; i < std::size(bad); ++i) {
        const Bad& b = bad[i];
        EXPECT_EQ(
            WaitForMultipleObjects(static_cast<DWORD>(b.handles.size()), b.handles.data(), b.waitAll, 0),
            WAIT_FAILED)
            << i;
        EXPECT_EQ(GetLastError(), b.error) << i;
    }
    EXPECT_EQ(WaitForMultipleObjects(2, many.data(), FALSE, 0),
              WAIT_OBJECT_0);  // one object twice is fine for any
    CloseHandle(device);
    CloseHandle(event);
}

TEST_F(SyncApiTest, HandlesAreTheObjectsADriverReferencesInTheProcess) {
    HANDLE device = OpenDevice();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    HANDLE kernelEvent = nullptr;  // a kernel handle, which user mode may not pass
    void* body = plat::ObCreateObject(*ExEventObjectType, sizeof(KEVENT));
    KeInitializeEvent(static_cast<PKEVENT>(body), NotificationEvent, FALSE);
    ASSERT_EQ(plat::ObInsertHandle(nullptr, body, EVENT_ALL_ACCESS, true, &kernelEvent), STATUS_SUCCESS);
    // The handle now holds the object, so the reference from its creation is given up.
    ObDereferenceObject(body);

    struct Case {
        HANDLE handle;
        ULONG semaphore;
        DWORD error;  // ERROR_SUCCESS: the driver signals it
        // The access the handle was opened with, not the narrower modify right the driver asks
        // for.
        ACCESS_MASK granted;
    };
    const Case cases[] = {
        {event, 0, ERROR_SUCCESS, EVENT_ALL_ACCESS}, {semaphore, 1, ERROR_SUCCESS, SEMAPHORE_ALL_ACCESS},
        {semaphore, 0, ERROR_INVALID_HANDLE, 0},  // not an event
        {device, 0, ERROR_INVALID_HANDLE, 0},        {kernelEvent, 0, ERROR_INVALID_HANDLE, 0},
    };
    for (const Case& c : cases) {
        plat::test::SignalRequest request{c.handle, c.semaphore};
        plat::test::SignalReply reply{};
        DWORD bytes = 0;
        BOOL sent = DeviceIoControl(device, plat::test::IOCTL_TEST_SIGNAL, &request, sizeof request, &reply,
                                    sizeof reply, &bytes, nullptr);
        EXPECT_EQ(sent, c.error == ERROR_SUCCESS) << c.handle;
        if (!sent) {
            EXPECT_EQ(GetLastError(), c.error) << c.handle;
            continue;
        }
        EXPECT_EQ(reply.granted, c.granted);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_OBJECT_0);  // what the driver signalled
    }

    // The same handle value means nothing in another process.
    UserProcess other("other");
    {
        // The device is opened again because the first device handle also belongs to the first
        // process. Leaving the block returns to that process, where the closes below find their
        // handles.
        auto there = other.Enter();
        HANDLE otherDevice = OpenDevice();
        plat::test::SignalRequest request{event, 0};
        DWORD bytes;
        EXPECT_FALSE(DeviceIoControl(otherDevice, plat::test::IOCTL_TEST_SIGNAL, &request, sizeof request,
                                     nullptr, 0, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        CloseHandle(otherDevice);
    }
    ZwClose(kernelEvent);
    CloseHandle(semaphore);
    CloseHandle(event);
    CloseHandle(device);
}

}  // namespace
