// Process attach: the calling thread's current process while attached, nesting, and the
// verifier's checks on detaching.
#include "platform/kernel/process_attach.h"
#include "platform/kernel/object.h"
#include "platform/kernel/thread.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Moves threads between two simulated processes and checks which one is current after every step.
// An attach saves the state it replaces in the caller's KAPC_STATE, and the matching detach goes
// back to it, so detaches must come in the reverse order of the attaches. The misuse tests break
// that rule and expect a finding. Both processes are made afresh for each test and released in
// TearDown.
class ProcessAttachTest : public plat::test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        a = plat::PsCreateSimProcess("a", false);
        b = plat::PsCreateSimProcess("b", true);
    }
    void TearDown() override {
        // Puts the thread back to its default process before the references go, as a test may have
        // made b current.
        plat::SetCurrentProcess(nullptr);
        ObDereferenceObject(a);
        ObDereferenceObject(b);
        KernelTest::TearDown();
    }

    // Widens the numeric ID to a HANDLE, the form in which PsGetCurrentProcessId returns it.
    static HANDLE IdOf(PEPROCESS process) {
        return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(plat::PsProcessId(process)));
    }

    PEPROCESS a = nullptr;
    PEPROCESS b = nullptr;
};

TEST_F(ProcessAttachTest, AttachesNestAndEachDetachRestoresTheProcessBefore) {
    KAPC_STATE outer{}, inner{}, same{};
    KeStackAttachProcess(a, &outer);
    EXPECT_EQ(PsGetCurrentProcess(), a);
    EXPECT_EQ(PsGetCurrentProcessId(), IdOf(a));
    KeStackAttachProcess(b, &inner);
    EXPECT_EQ(PsGetCurrentProcess(), b);
    EXPECT_EQ(IoGetCurrentProcess(), b);
    // Attaching to the current process still needs its own detach, and that detach must leave b
    // current rather than fall through to a.
    KeStackAttachProcess(b, &same);  // to the process already current
    KeUnstackDetachProcess(&same);
    EXPECT_EQ(plat::CurrentProcess(), b);
    KeUnstackDetachProcess(&inner);
    EXPECT_EQ(plat::CurrentProcess(), a);
    KeUnstackDetachProcess(&outer);
    EXPECT_EQ(plat::CurrentProcess(), PsInitialSystemProcess);
}

TEST_F(ProcessAttachTest, AttachChangesOnlyTheCallingThread) {
    plat::SetCurrentProcess(b);  // the test thread's own process
    KAPC_STATE state{};
    KeStackAttachProcess(a, &state);
    PEPROCESS seen = nullptr;
    // Started in b while the caller is attached to a: were the attachment shared between threads,
    // the new thread would see a.
    PETHREAD thread = plat::StartThread("in b", b, [&] { seen = PsGetCurrentProcess(); });
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    EXPECT_EQ(seen, b);
    EXPECT_EQ(PsGetCurrentProcess(), a);
    KeUnstackDetachProcess(&state);
    EXPECT_EQ(PsGetCurrentProcess(), b);
}

TEST_F(ProcessAttachTest, DetachingOutOfOrderOrTwiceIsReported) {
    KAPC_STATE outer{}, inner{};
    KeStackAttachProcess(a, &outer);
    KeStackAttachProcess(b, &inner);
    // The inner attach is still the latest one. Besides the finding, this detach returns the
    // thread to the process from before the outer attach, so the next attach starts from the
    // system process.
    KeUnstackDetachProcess(&outer);
    EXPECT_TRUE(TookOneFinding("out of order"));
    EXPECT_EQ(plat::CurrentProcess(), PsInitialSystemProcess);

    KAPC_STATE once{};
    KeStackAttachProcess(a, &once);
    KeUnstackDetachProcess(&once);
    KeUnstackDetachProcess(&once);
    EXPECT_TRUE(TookOneFinding("not attached"));
    EXPECT_EQ(plat::CurrentProcess(), PsInitialSystemProcess);
}

TEST_F(ProcessAttachTest, ThreadEndingAttachedIsReported) {
    PETHREAD thread = plat::StartThread("stays attached", nullptr, [this] {
        KAPC_STATE state{};
        KeStackAttachProcess(a, &state);
    });
    // The finding comes from the thread's end, so the test waits for that before it looks.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    EXPECT_TRUE(TookOneFinding("ended attached"));
}

}  // namespace
