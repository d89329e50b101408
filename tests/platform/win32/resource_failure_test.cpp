// Failure injection for a user process's resources: heap blocks, handles, threads and GDI objects fail
// where they are armed, leave no handle behind, and the next attempt works.
#include <optional>
#include <thread>

#include "platform/kernel/object.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/user_process.h"
#include "tests/platform/win32/win32_fixture.h"

namespace {

using plat::win32::UserResource;

class ResourceFailureTest : public plat::test::Win32Test {
  protected:
    void SetUp() override {
        Win32Test::SetUp();
        app_.emplace("app");
        in_.emplace(app_->Process());
    }
    void TearDown() override {
        plat::win32::UserClearFailures();
        in_.reset();
        app_.reset();
        Win32Test::TearDown();
    }
    size_t Handles() { return plat::ObHandleCount(app_->Process()); }

  public:
    HANDLE Open() { return OpenDevice(); }

  protected:
    std::optional<plat::win32::UserProcess> app_;
    std::optional<plat::ProcessContext> in_;
};

DWORD Quit(LPVOID) {
    return 7;
}

// Each creator, with the kind it counts as and the error a failure leaves; true when it made something
// (and closed or freed it again).
struct Creator {
    const char* name;
    UserResource kind;
    bool (*create)(ResourceFailureTest&);
};

bool CloseMade(HANDLE h) {
    return h && h != INVALID_HANDLE_VALUE && CloseHandle(h);
}

TEST_F(ResourceFailureTest, EachCreatorFailsWhenItsKindIsArmedAndWorksAfter) {
    const Creator creators[] = {
        {"heap", UserResource::Heap,
         [](ResourceFailureTest&) {
             void* p = HeapAlloc(GetProcessHeap(), 0, 32);
             return p && HeapFree(GetProcessHeap(), 0, p);
         }},
        {"event", UserResource::Handle,
         [](ResourceFailureTest&) { return CloseMade(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }},
        {"semaphore", UserResource::Handle,
         [](ResourceFailureTest&) { return CloseMade(CreateSemaphoreA(nullptr, 0, 4, nullptr)); }},
        {"device", UserResource::Handle, [](ResourceFailureTest& t) { return CloseMade(t.Open()); }},
        {"thread", UserResource::Thread,
         [](ResourceFailureTest&) {
             HANDLE h = CreateThread(nullptr, 0, Quit, nullptr, 0, nullptr);
             if (!h) return false;
             WaitForSingleObject(h, INFINITE);
             return CloseMade(h);
         }},
        {"brush", UserResource::Gdi,
         [](ResourceFailureTest&) {
             HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
             return b && DeleteObject(b);
         }},
        {"memory DC", UserResource::Gdi,
         [](ResourceFailureTest&) {
             HDC dc = CreateCompatibleDC(nullptr);
             return dc && DeleteDC(dc);
         }},
    };
    for (const Creator& c : creators) {
        SCOPED_TRACE(c.name);
        const size_t handles = Handles();
        plat::win32::UserFailKind(c.kind, 1);
        EXPECT_FALSE(c.create(*this));
        EXPECT_EQ(Handles(), handles) << "a failed creation holds no handle";
        EXPECT_TRUE(c.create(*this)) << "one failure only";
        // Another kind armed leaves this one alone.
        plat::win32::UserFailKind(c.kind == UserResource::Heap ? UserResource::Gdi : UserResource::Heap, -1);
        EXPECT_TRUE(c.create(*this));
        plat::win32::UserClearFailures();
        EXPECT_EQ(Handles(), handles);
    }
}

// The nth attempt of any kind, counted as the pool counts its attempts: a sweep's sites.
TEST_F(ResourceFailureTest, TheAttemptAfterKFailsOnceAndEveryAttemptCounts) {
    const ULONG64 before = plat::win32::UserAttemptCount();
    plat::win32::UserFailAfter(2);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    void* block = HeapAlloc(GetProcessHeap(), 0, 8);
    HANDLE failed = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_NE(event, nullptr);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(failed, nullptr);
    EXPECT_NE(semaphore, nullptr);
    EXPECT_EQ(plat::win32::UserAttemptCount() - before, 4u);
    CloseHandle(event);
    CloseHandle(semaphore);
    HeapFree(GetProcessHeap(), 0, block);
}

// Armed on this thread, another thread's attempts of the kind go through.
TEST_F(ResourceFailureTest, AKindArmedOnThisThreadLeavesOtherThreadsAlone) {
    plat::win32::UserFailKindOnThisThread(UserResource::Heap, -1);
    void* other = nullptr;
    std::thread([&] { other = HeapAlloc(GetProcessHeap(), 0, 8); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr) << "-1: every one";
    HeapFree(GetProcessHeap(), 0, other);
}

// The system's own resources under a pause: neither failed nor counted.
TEST_F(ResourceFailureTest, APausedThreadsAttemptsAreNeitherFailedNorCounted) {
    plat::win32::UserFailKind(UserResource::Gdi, -1);
    const ULONG64 before = plat::win32::UserAttemptCount();
    {
        const plat::win32::UserInjectionPause system;
        HDC dc = CreateCompatibleDC(nullptr);
        EXPECT_NE(dc, nullptr);
        DeleteDC(dc);
    }
    EXPECT_EQ(plat::win32::UserAttemptCount(), before);
    EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
}

}  // namespace
