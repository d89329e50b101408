// The class library's kernel objects: handles a caller passes, registry keys, trace channels, system
// threads, the held-request queue and the routines run at unload.
#include <atomic>
#include <string>
#include <vector>

#include "platform/classlib/at_unload.h"
#include "platform/classlib/event_object.h"
#include "platform/classlib/held_irp_queue.h"
#include "platform/classlib/object_ref.h"
#include "platform/classlib/registry_key_object.h"
#include "platform/classlib/system_thread_object.h"
#include "platform/classlib/trace_channel.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/io_file.h"
#include "tests/platform/kernel/io_fixture.h"

namespace {

// Runs the class library's wrappers against the simulated kernel and checks the kernel state
// behind them as well as their return codes. The handle tests follow an object's reference count
// through creation, handle and wrapper. The thread test and the queue test each share state with
// code that runs through a plain function pointer: the first passes a probe as context, the second
// goes through the global g_queue. In the queue fixture, a read travels from Read() through
// IoCallDriver to the dispatch entry and into Hold(), and the fixture keeps it in irps_ to free it
// at the end.
class ClassLibObjectsTest : public plat::test::IoTest {};

struct HandleCase {
    bool semaphore;  // the object the handle names
    ACCESS_MASK granted;
    KPROCESSOR_MODE mode;
    NTSTATUS expected;
};

TEST_F(ClassLibObjectsTest, EventFromHandleChecksTypeAccessAndMode) {
    const HandleCase cases[] = {
        {false, EVENT_MODIFY_STATE, UserMode, STATUS_SUCCESS},
        {false, SYNCHRONIZE, UserMode, STATUS_ACCESS_DENIED},
        {false, SYNCHRONIZE, KernelMode, STATUS_SUCCESS},  // the kernel's own calls are not checked
        {true, SEMAPHORE_MODIFY_STATE, UserMode, STATUS_OBJECT_TYPE_MISMATCH},
    };
    PEPROCESS process = plat::PsCreateSimProcess("client", false);
    // The wrapper is given no process, so it looks the handle up in the current one; the test has
    // to be inside the client for the lookup to find it.
    plat::ProcessContext in(process);
    for (const HandleCase& c : cases) {
        void* body = c.semaphore ? plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE))
                                 : plat::ObCreateObject(*ExEventObjectType, sizeof(KEVENT));
        // Starts unsignalled, so that the state of 1 read after Set() comes from the wrapper.
        if (!c.semaphore) KeInitializeEvent(static_cast<PKEVENT>(body), SynchronizationEvent, FALSE);
        HANDLE handle;
        ASSERT_EQ(plat::ObInsertHandle(process, body, c.granted, false, &handle), STATUS_SUCCESS);
        {
            EventFromHandle event(handle, c.mode);
            EXPECT_EQ(event.Status(), c.expected);
            if (NT_SUCCESS(c.expected)) {
                EXPECT_EQ(plat::ObGetReferenceCount(body), 3);  // creation, handle, wrapper
                event.Set();
                EXPECT_EQ(KeReadStateEvent(static_cast<PKEVENT>(body)), 1);
                event.ReleaseObjectRef();
                EXPECT_EQ(plat::ObGetReferenceCount(body), 2);
                EXPECT_EQ(event.Set(), 0);  // without an event it does nothing
            }
        }
        // Creation and handle, whatever the outcome: a refusal must not keep a reference, and a
        // wrapper already released must not drop a second one in its destructor.
        EXPECT_EQ(plat::ObGetReferenceCount(body), 2);
        plat::ObCloseHandle(handle, UserMode);
        ObDereferenceObject(body);
    }
    ObDereferenceObject(process);
}

TEST_F(ClassLibObjectsTest, ObjectFromHandleHoldsItsReferenceUntilReleased) {
    auto* semaphore =
        static_cast<PKSEMAPHORE>(plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE)));
    KeInitializeSemaphore(semaphore, 0, 1000);
    HANDLE handle;
    ASSERT_EQ(plat::ObInsertHandle(nullptr, semaphore, SEMAPHORE_ALL_ACCESS, true, &handle), STATUS_SUCCESS);
    auto* wrapper = new ObjectFromHandle(handle, *ExSemaphoreObjectType, SEMAPHORE_MODIFY_STATE, KernelMode);
    ASSERT_EQ(wrapper->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wrapper->Object(), semaphore);
    ZwClose(handle);
    KeReleaseSemaphore(static_cast<PKSEMAPHORE>(wrapper->Object()), 0, 1,
                       FALSE);  // still there without the handle
    EXPECT_EQ(KeReadStateSemaphore(semaphore), 1);
    // The value of a closed handle: the lookup fails and takes no reference, so the count of 2
    // below is creation plus the first wrapper.
    ObjectFromHandle none(handle, *ExSemaphoreObjectType, SEMAPHORE_MODIFY_STATE, KernelMode);
    EXPECT_EQ(none.Status(), STATUS_INVALID_HANDLE);
    EXPECT_EQ(none.Object(), nullptr);
    EXPECT_EQ(plat::ObGetReferenceCount(semaphore), 2);
    delete wrapper;
    EXPECT_EQ(plat::ObGetReferenceCount(semaphore), 1);
    ObDereferenceObject(semaphore);
}

struct DwordCase {
    const char16_t* name;
    NTSTATUS expected;
};

TEST_F(ClassLibObjectsTest, RegistryKeyReadsADwordOnlyFromADwordValue) {
    UNICODE_STRING software = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Software");
    RegistryKeyObject key;
    EXPECT_EQ(key.Open(&software, u"Absent"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.Open(&software, u"ClassLib", KEY_ALL_ACCESS, true), STATUS_SUCCESS);
    UCHAR four[4] = {1, 2, 3, 4};
    EXPECT_EQ(key.WriteDword(u"Dword", 5), STATUS_SUCCESS);
    EXPECT_EQ(key.WriteBinary(u"Binary", four, sizeof four), STATUS_SUCCESS);
    EXPECT_EQ(key.WriteQword(u"Qword", 6), STATUS_SUCCESS);
    // Binary holds four bytes, as many as a DWORD, so its refusal shows that the stored type
    // decides and not the size.
    const DwordCase cases[] = {{u"Dword", STATUS_SUCCESS},
                               {u"Binary", STATUS_OBJECT_TYPE_MISMATCH},
                               {u"Qword", STATUS_OBJECT_TYPE_MISMATCH},
                               {u"Missing", STATUS_OBJECT_NAME_NOT_FOUND}};
    for (const DwordCase& c : cases) {
        // A failed query must leave the caller's value alone, so it starts at 77, a number the key
        // does not hold.
        ULONG value = 77;
        EXPECT_EQ(key.QueryDword(c.name, &value), c.expected) << plat::ToUtf8(c.name);
        EXPECT_EQ(value, NT_SUCCESS(c.expected) ? 5u : 77u) << plat::ToUtf8(c.name);
    }
    ULONG type = 0, length = 0;
    UCHAR two[2];
    // Two bytes cannot take the four stored, yet the call still reports the type and the full
    // length, from which a caller can size its next buffer.
    EXPECT_EQ(key.QueryValue(u"Binary", &type, two, sizeof two, &length), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(key.DeleteValue(u"Dword"), STATUS_SUCCESS);
    key.Close();
    EXPECT_EQ(key.Open(&software, u"classlib"), STATUS_SUCCESS);  // names are compared without case
    EXPECT_FALSE(plat::RegistryGetDword("\\Registry\\Machine\\Software\\ClassLib", "Dword"));
    EXPECT_EQ(plat::RegistryGetValue("\\Registry\\Machine\\Software\\ClassLib", "Qword")->type, REG_QWORD);
}

TEST_F(ClassLibObjectsTest, TraceChannelPrefixesEveryLineAndDropsHigherLevels) {
    plat::DebugTakeLines();
    TraceChannel trace("Unit ", 2);
    // A line passes when its level is at most the channel's: 1, 0 and 2 pass a limit of 2, 3 does
    // not. The prefix goes at the start of a line and not of a call, so this call gets two and the
    // pair "part " and "end" shares one.
    trace.Trace(1, "one\ntwo %d\n", 2);
    trace.Trace(3, "dropped\n");
    trace.Trace(0, "part ");
    trace.Trace(2, "end\n");
    EXPECT_FALSE(trace.IsOn(3));
    trace.SetLevel(0);
    trace.Trace(1, "dropped too\n");
    EXPECT_EQ(plat::DebugTakeLines(),
              (std::vector<std::string>{"Unit : one", "Unit : two 2", "Unit : part end"}));
}

struct ThreadProbe {
    SystemThreadObject thread;
    KEVENT go;
    // Written on the system thread and read by the test's, hence atomic.
    std::atomic<int> runs{0};
};

void ProbeBody(PVOID context) {
    auto* probe = static_cast<ThreadProbe*>(context);
    ++probe->runs;
    KeWaitForSingleObject(&probe->go, Executive, KernelMode, FALSE, nullptr);
    probe->thread.Terminate(STATUS_SUCCESS);
}

TEST_F(ClassLibObjectsTest, SystemThreadObjectRunsOneThreadAtATimeAndWaitsForItsEnd) {
    ThreadProbe probe;
    // A notification event stays set, so the second thread started below passes its wait without
    // another KeSetEvent.
    KeInitializeEvent(&probe.go, NotificationEvent, FALSE);
    ASSERT_EQ(probe.thread.Start(ProbeBody, &probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.thread.Start(ProbeBody, &probe), STATUS_SUCCESS);  // runs already: no second thread
    LARGE_INTEGER soon;
    // Negative means relative, in units of 100 ns: -100000 is 10 ms from now.
    soon.QuadPart = -10 * 10000;
    EXPECT_EQ(probe.thread.Wait(&soon), STATUS_TIMEOUT);
    EXPECT_TRUE(probe.thread.IsRunning());
    EXPECT_EQ(probe.runs, 1);
    KeSetEvent(&probe.go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(probe.thread.Wait(), STATUS_SUCCESS);
    EXPECT_FALSE(probe.thread.IsRunning());
    ASSERT_EQ(probe.thread.Start(ProbeBody, &probe), STATUS_SUCCESS);  // a new one once it has ended
    EXPECT_EQ(probe.thread.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(probe.runs, 2);
}

// The dispatch entry is a plain function pointer and its lambda can capture nothing, so it reaches
// the fixture's queue through this global.
HeldIrpQueue* g_queue = nullptr;

class HeldIrpQueueTest : public plat::test::IoTest {
  protected:
    void SetUp() override {
        IoTest::SetUp();
        g_queue = &queue_;
        driver_->MajorFunction[IRP_MJ_READ] = [](PDEVICE_OBJECT, PIRP irp) { return g_queue->Hold(irp); };
        device_ = CreateDevice();
    }
    void TearDown() override {
        // The requests go first, while the kernel that allocated them still exists.
        for (PIRP irp : irps_) IoFreeIrp(irp);
        g_queue = nullptr;
        IoTest::TearDown();
    }
    // A read held in the queue, for the file (an identity only).
    PIRP Read(ULONG_PTR file, bool cancelledBefore = false) {
        PIRP irp = plat::IoAllocateSystemIrp(1, nullptr, nullptr);
        irps_.push_back(irp);
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        stack->MajorFunction = IRP_MJ_READ;
        stack->FileObject = reinterpret_cast<PFILE_OBJECT>(file);
        irp->IoStatus.Status = STATUS_PENDING + 1;  // "not completed" marker
        // Cancelled before a cancel routine exists, so Hold() has to notice the mark itself; it
        // still returns STATUS_PENDING although the request has then been completed.
        if (cancelledBefore) IoCancelIrp(irp);
        EXPECT_EQ(IoCallDriver(device_, irp), STATUS_PENDING);
        return irp;
    }
    static bool Completed(PIRP irp, NTSTATUS status) { return irp->IoStatus.Status == status; }

    HeldIrpQueue queue_;
    PDEVICE_OBJECT device_ = nullptr;
    std::vector<PIRP> irps_;
};

TEST_F(HeldIrpQueueTest, CancelledAndCleanedUpRequestsLeaveTheQueueAtOnce) {
    // Two of the four belong to file 1, so the clean-up must take both and pass over the one for
    // file 3.
    PIRP a1 = Read(1), b = Read(2), a2 = Read(1), c = Read(3);
    PIRP early = Read(3, true);
    EXPECT_TRUE(Completed(early, STATUS_CANCELLED));  // cancelled before it was held
    EXPECT_EQ(queue_.Count(), 4u);

    EXPECT_TRUE(IoCancelIrp(b));
    EXPECT_TRUE(Completed(b, STATUS_CANCELLED));
    EXPECT_EQ(queue_.Count(), 3u);

    queue_.CleanUp(reinterpret_cast<PFILE_OBJECT>(1));
    EXPECT_TRUE(Completed(a1, STATUS_CANCELLED));
    EXPECT_TRUE(Completed(a2, STATUS_CANCELLED));
    EXPECT_FALSE(Completed(c, STATUS_CANCELLED));
    EXPECT_EQ(queue_.Count(), 1u);

    // Take() removes the request from cancellation too, so from here the taker owes its
    // completion.
    PIRP taken = queue_.Take();
    EXPECT_EQ(taken, c);
    EXPECT_FALSE(IoCancelIrp(c));  // no longer cancellable once taken
    taken->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(taken, IO_NO_INCREMENT);
    EXPECT_EQ(queue_.Take(), nullptr);
}

TEST_F(HeldIrpQueueTest, CompleteAllEndsEveryRequestInOrderWithTheStatus) {
    PIRP first = Read(1), second = Read(2);
    queue_.CompleteAll(STATUS_DELETE_PENDING);
    EXPECT_TRUE(Completed(first, STATUS_DELETE_PENDING));
    EXPECT_TRUE(Completed(second, STATUS_DELETE_PENDING));
    EXPECT_TRUE(queue_.IsEmpty());
}

TEST(AtUnloadTest, RoutinesRunLastRegisteredFirstAndOnce) {
    // Static, so that the lambda can use it without a capture and still serve as a plain function
    // pointer.
    static std::vector<int> order;
    order.clear();
    auto record = [](PVOID context) {
        order.push_back(static_cast<int>(reinterpret_cast<ULONG_PTR>(context)));
    };
    for (ULONG_PTR i = 1; i <= 3; ++i)
        ASSERT_EQ(AtUnload(record, reinterpret_cast<PVOID>(i)), STATUS_SUCCESS);
    RunAtUnloadRoutines();
    // The first run empties the list, so this one adds nothing to the order.
    RunAtUnloadRoutines();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

}  // namespace
