// Process notify routines: told of each process that is made and of each that ends, the end in the
// ending process while its handles are still there; removal, and what registration refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/io_types.h"
#include "platform/kernel/object.h"
#include "platform/kernel/process_notify.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Records what process notify routines are told and compares it with the lives of simulated
// processes. Two routines, one for each registration call, append a Told to the global g_told in
// the order in which they are called. A test registers them, makes or ends a process and then
// reads the list, clearing it between steps so that each count covers one event. Registrations
// last until they are removed, so the tests take theirs back.
struct Told {
    std::string routine;
    ULONG processId;
    bool create;
    ULONG parentId;
    PEPROCESS current;        // the process the routine ran in
    size_t handlesOfProcess;  // as the routine saw them
};
std::vector<Told> g_told;

ULONG Id(HANDLE id) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(id));
}

// The parent's ID comes before the process's own in this signature. The handle count is recorded
// as 0 because the routine gets IDs and no process object to count with.
void Plain(HANDLE parentId, HANDLE processId, BOOLEAN create) {
    g_told.push_back({"plain", Id(processId), create != FALSE, Id(parentId), PsGetCurrentProcess(), 0});
}

// A null createInfo means that the process is ending. The parent is known only from createInfo, so
// an end is recorded with parent 0.
void WithProcess(PEPROCESS process, HANDLE processId, PPS_CREATE_NOTIFY_INFO createInfo) {
    EXPECT_EQ(plat::PsProcessId(process), Id(processId));
    if (createInfo) {
        EXPECT_EQ(createInfo->Size, sizeof(PS_CREATE_NOTIFY_INFO));
    }
    g_told.push_back({"ex", Id(processId), createInfo != nullptr,
                      createInfo ? Id(createInfo->ParentProcessId) : 0, PsGetCurrentProcess(),
                      plat::ObHandleCount(process)});
}

class ProcessNotifyTest : public plat::test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The list is global and would otherwise carry records from one test into the next.
        g_told.clear();
    }
};

TEST_F(ProcessNotifyTest, RoutinesAreToldOfEachStartAndEndTheEndInTheProcessBeforeItsHandlesGo) {
    // Registered first and so expected first: g_told[0] is from Plain and g_told[1] from
    // WithProcess throughout the test.
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(Plain, FALSE), STATUS_SUCCESS);
    ASSERT_EQ(PsSetCreateProcessNotifyRoutineEx(WithProcess, FALSE), STATUS_SUCCESS);
    PEPROCESS process = plat::PsCreateSimProcess("told.exe", false);
    const ULONG id = plat::PsProcessId(process);
    const ULONG system = plat::PsProcessId(PsInitialSystemProcess);
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[0].routine, "plain");
    EXPECT_EQ(g_told[1].routine, "ex");
    for (const Told& t : g_told) {
        EXPECT_EQ(t.processId, id);
        EXPECT_TRUE(t.create);
        EXPECT_EQ(t.parentId, system) << "made by the test's thread in the system process";
    }
    // A handle of the process's own, which the end must still find.
    HANDLE handle = nullptr;
    // Held just across the insertion and dropped right after it, which leaves the test's own
    // reference to the process as it was.
    ObReferenceObject(process);
    ASSERT_EQ(plat::ObInsertHandle(process, process, 0x1FFFFF, false, &handle), STATUS_SUCCESS);
    ObDereferenceObject(process);
    // Drops the two creation records, so the size checked next counts the end alone.
    g_told.clear();
    plat::PsTerminateSimProcess(process);
    ASSERT_EQ(g_told.size(), 2u);
    for (const Told& t : g_told) {
        EXPECT_EQ(t.processId, id);
        EXPECT_FALSE(t.create);
        EXPECT_EQ(t.current, process) << "told in the ending process";
    }
    // Only WithProcess counts handles, hence the second record. The one it sees is the handle
    // inserted above; 0 would mean that the handles were closed before the routines ran.
    EXPECT_EQ(g_told[1].handlesOfProcess, 1u) << "before its handles are closed";
    EXPECT_TRUE(PsGetProcessExitProcessCalled(process));
    g_told.clear();
    plat::PsTerminateSimProcess(process);
    EXPECT_TRUE(g_told.empty()) << "a process ends once";

    // With both removed, a further process is made and ended, which covers the two kinds of event.
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(Plain, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutineEx(WithProcess, TRUE), STATUS_SUCCESS);
    PEPROCESS later = plat::PsCreateSimProcess("untold.exe", false);
    plat::PsTerminateSimProcess(later);
    EXPECT_TRUE(g_told.empty()) << "removed routines are told nothing";
    ObDereferenceObject(later);
    // The test's reference kept the object usable after the process had ended, for the exit query
    // and the second termination above.
    ObDereferenceObject(process);
}

TEST_F(ProcessNotifyTest, ARoutineRegistersOnceAndOnlyARegisteredOneIsRemoved) {
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(Plain, TRUE), STATUS_PROCEDURE_NOT_FOUND);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutineEx(nullptr, FALSE), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(Plain, FALSE), STATUS_SUCCESS);
    // A second registration is refused and not counted: the single removal below succeeds and the
    // one after it finds nothing.
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(Plain, FALSE), STATUS_INVALID_PARAMETER);
    // The other routine is registered at this point, but a removal looks for the exact routine it
    // is given.
    EXPECT_EQ(PsSetCreateProcessNotifyRoutineEx(WithProcess, TRUE), STATUS_PROCEDURE_NOT_FOUND);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(Plain, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(Plain, TRUE), STATUS_PROCEDURE_NOT_FOUND);
}

}  // namespace
