// The object manager: reference counts, handle tables per process, and the checks of
// ObReferenceObjectByHandle.
#include <thread>
#include <vector>

#include "platform/kernel/object.h"
#include "tests/support/kernel_fixture.h"

namespace {

constexpr ACCESS_MASK kRead = 0x1;
constexpr ACCESS_MASK kWrite = 0x2;
constexpr ACCESS_MASK kThingAll = 0x1F;

struct Thing {
    int value;
};

std::vector<int> g_deleted;  // values of the things whose last reference went
void DeleteThing(void* body) {
    g_deleted.push_back(static_cast<Thing*>(body)->value);
}

struct Closed {
    PEPROCESS process;
    ULONG handlesLeft;
};
std::vector<Closed> g_closed;
void CloseThing(PEPROCESS process, void*, ULONG handlesLeft) {
    g_closed.push_back({process, handlesLeft});
}

class ObjectTest : public plat::test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_deleted.clear();
        g_closed.clear();
        thingType = plat::ObCreateObjectType({"Thing", DeleteThing, kThingAll});
        otherType = plat::ObCreateObjectType({"Other", nullptr, kThingAll});
    }
    void TearDown() override {
        plat::SetCurrentProcess(nullptr);
        KernelTest::TearDown();
    }

    Thing* NewThing(int value) {
        auto* thing = static_cast<Thing*>(plat::ObCreateObject(thingType, sizeof(Thing)));
        thing->value = value;
        return thing;
    }

    POBJECT_TYPE thingType = nullptr;
    POBJECT_TYPE otherType = nullptr;
};

TEST_F(ObjectTest, LastReferenceRunsTheTypeRoutineOnce) {
    Thing* thing = NewThing(7);
    EXPECT_EQ(plat::ObGetReferenceCount(thing), 1);
    ObReferenceObject(thing);
    HANDLE handle;
    ASSERT_EQ(plat::ObInsertHandle(nullptr, thing, kRead, true, &handle), STATUS_SUCCESS);
    EXPECT_EQ(plat::ObGetReferenceCount(thing), 3);

    ObDereferenceObject(thing);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_TRUE(g_deleted.empty());
    EXPECT_TRUE(plat::ObIsObject(thing));
    ObDereferenceObject(thing);
    EXPECT_EQ(g_deleted, std::vector<int>{7});
    EXPECT_FALSE(plat::ObIsObject(thing));

    ObDereferenceObject(thing);  // once too often: caught, not a crash
    EXPECT_TRUE(TookOneFinding("ObDereferenceObject"));
    EXPECT_EQ(g_deleted.size(), 1u);
}

TEST_F(ObjectTest, BodiesAreZeroedAndAligned) {
    auto* body = static_cast<unsigned char*>(plat::ObCreateObject(otherType, 40));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(body) % 16, 0u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(body[i], 0) << i;
    EXPECT_EQ(plat::ObGetObjectType(body), otherType);
    ObDereferenceObject(body);
}

TEST_F(ObjectTest, HandlesAreNumberedPerProcessAndKernelHandlesCarryTheHighBits) {
    PEPROCESS a = plat::PsCreateSimProcess("a.exe", false);
    PEPROCESS b = plat::PsCreateSimProcess("b.exe", true);
    Thing* thing = NewThing(1);
    HANDLE a1, a2, b1, k1;
    ASSERT_EQ(plat::ObInsertHandle(a, thing, kRead, false, &a1), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(a, thing, kRead, false, &a2), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(b, thing, kRead, false, &b1), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(a, thing, kRead, true, &k1), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a1), 4u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a2), 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b1), 4u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(k1) & 0xFFFFFFFF80000000u, 0xFFFFFFFF80000000u);
    EXPECT_EQ(plat::ObHandleCount(a), 2u);
    EXPECT_EQ(plat::ObHandleCount(PsInitialSystemProcess), 1u);  // the kernel handle went to the system table
    EXPECT_TRUE(plat::PsIsProcess32Bit(b));
    EXPECT_FALSE(plat::PsIsProcess32Bit(a));
    EXPECT_STREQ(plat::PsProcessName(b), "b.exe");
    EXPECT_NE(plat::PsProcessId(a), plat::PsProcessId(b));

    plat::PsTerminateSimProcess(a);
    plat::PsTerminateSimProcess(b);
    EXPECT_EQ(ZwClose(k1), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(k1), STATUS_INVALID_HANDLE);
    ObDereferenceObject(a);
    ObDereferenceObject(b);
    ObDereferenceObject(thing);
    EXPECT_EQ(g_deleted, std::vector<int>{1});
}

TEST_F(ObjectTest, ReferenceByHandleChecksHandleTypeAccessAndMode) {
    PEPROCESS client = plat::PsCreateSimProcess("client.exe", false);
    PEPROCESS stranger = plat::PsCreateSimProcess("stranger.exe", false);
    Thing* thing = NewThing(2);
    HANDLE readOnly, everything, kernel, closed;
    ASSERT_EQ(plat::ObInsertHandle(client, thing, kRead, false, &readOnly), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(client, thing, GENERIC_ALL, false, &everything), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(nullptr, thing, kRead, true, &kernel), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(client, thing, kRead, false, &closed), STATUS_SUCCESS);
    plat::SetCurrentProcess(client);
    ASSERT_EQ(ZwClose(closed), STATUS_SUCCESS);

    struct Case {
        const char* what;
        HANDLE handle;
        PEPROCESS caller;
        ACCESS_MASK desired;
        POBJECT_TYPE type;
        KPROCESSOR_MODE mode;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"granted access", readOnly, client, kRead, thingType, UserMode, STATUS_SUCCESS},
        {"any type", readOnly, client, kRead, nullptr, UserMode, STATUS_SUCCESS},
        {"access not granted", readOnly, client, kWrite, thingType, UserMode, STATUS_ACCESS_DENIED},
        {"kernel mode skips the access check", readOnly, client, kWrite, thingType, KernelMode,
         STATUS_SUCCESS},
        {"GENERIC_ALL asked of a read handle", readOnly, client, GENERIC_ALL, thingType, UserMode,
         STATUS_ACCESS_DENIED},
        {"GENERIC_ALL grants the type's rights", everything, client, kThingAll, thingType, UserMode,
         STATUS_SUCCESS},
        {"wrong type", readOnly, client, kRead, otherType, UserMode, STATUS_OBJECT_TYPE_MISMATCH},
        {"wrong type in kernel mode", readOnly, client, kRead, otherType, KernelMode,
         STATUS_OBJECT_TYPE_MISMATCH},
        {"another process's handle", readOnly, stranger, kRead, thingType, UserMode, STATUS_INVALID_HANDLE},
        {"kernel handle from user mode", kernel, client, kRead, thingType, UserMode, STATUS_INVALID_HANDLE},
        {"kernel handle from kernel mode", kernel, client, kWrite, thingType, KernelMode, STATUS_SUCCESS},
        {"closed handle", closed, client, kRead, thingType, KernelMode, STATUS_INVALID_HANDLE},
        {"never a handle", reinterpret_cast<HANDLE>(0x7000), client, kRead, nullptr, KernelMode,
         STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        plat::SetCurrentProcess(c.caller);
        LONG before = plat::ObGetReferenceCount(thing);
        PVOID object = reinterpret_cast<PVOID>(1);
        OBJECT_HANDLE_INFORMATION info{};
        EXPECT_EQ(ObReferenceObjectByHandle(c.handle, c.desired, c.type, c.mode, &object, &info), c.expected)
            << c.what;
        if (c.expected == STATUS_SUCCESS) {
            EXPECT_EQ(object, thing) << c.what;
            EXPECT_EQ(plat::ObGetReferenceCount(thing), before + 1) << c.what;
            EXPECT_EQ(info.GrantedAccess, c.handle == everything ? kThingAll : kRead) << c.what;
            ObDereferenceObject(object);
        } else {
            EXPECT_EQ(object, nullptr) << c.what;
            EXPECT_EQ(plat::ObGetReferenceCount(thing), before) << c.what;
        }
    }

    plat::SetCurrentProcess(client);
    EXPECT_EQ(plat::ObCloseHandle(kernel, UserMode), STATUS_INVALID_HANDLE);  // user code cannot close it
    EXPECT_EQ(ZwClose(kernel), STATUS_SUCCESS);
    plat::PsTerminateSimProcess(client);
    ObDereferenceObject(client);
    ObDereferenceObject(stranger);
    ObDereferenceObject(thing);
}

TEST_F(ObjectTest, TerminationClosesTheProcessHandlesAndRefusesNewOnes) {
    plat::ObSetTypeCloseRoutine(thingType, CloseThing);
    PEPROCESS client = plat::PsCreateSimProcess("client.exe", false);
    Thing* thing = NewThing(3);
    HANDLE first, second, more;
    ASSERT_EQ(plat::ObInsertHandle(client, thing, kRead, false, &first), STATUS_SUCCESS);
    ASSERT_EQ(plat::ObInsertHandle(client, thing, kRead, false, &second), STATUS_SUCCESS);
    ObDereferenceObject(thing);  // the handles keep it

    plat::PsTerminateSimProcess(client);
    ASSERT_EQ(g_closed.size(), 2u);
    EXPECT_EQ(g_closed[0].process, client);
    EXPECT_EQ(g_closed[0].handlesLeft, 1u);
    EXPECT_EQ(g_closed[1].handlesLeft, 0u);  // the last handle: where the I/O manager cleans up
    EXPECT_EQ(g_deleted, std::vector<int>{3});
    EXPECT_EQ(plat::ObHandleCount(client), 0u);

    Thing* late = NewThing(4);
    EXPECT_EQ(plat::ObInsertHandle(client, late, kRead, false, &more), STATUS_PROCESS_IS_TERMINATING);
    ObDereferenceObject(late);
    ObDereferenceObject(client);
}

TEST_F(ObjectTest, CurrentProcessIsPerThreadAndNamesTheCurrentProcessHandle) {
    PEPROCESS client = plat::PsCreateSimProcess("client.exe", false);
    EXPECT_EQ(plat::SetCurrentProcess(client), PsInitialSystemProcess);
    EXPECT_EQ(PsGetCurrentProcess(), client);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId()), plat::PsProcessId(client));
    PEPROCESS seenElsewhere = nullptr;
    std::thread([&] { seenElsewhere = plat::CurrentProcess(); }).join();
    EXPECT_EQ(seenElsewhere, PsInitialSystemProcess);

    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(NtCurrentProcess(), 0, *PsProcessType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, client);
    ObDereferenceObject(object);
    ObDereferenceObject(client);
}

}  // namespace
