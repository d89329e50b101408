// Requests that the device holds while a removal is pending and runs when the query-remove is
// cancelled, on the PnP manager's thread: each runs in the process that made it, or is refused when
// that process has ended meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/kernel/mdl.h"
#include "platform/kernel/pnp_irp.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pnp_types.h"
#include "tests/dx610/engine_fixture.h"
#include "tests/support/asio_host.h"
#include "tests/support/control_client.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// A request made from a thread of its own in the process, which waits while the request is held.
class RequestThread {
  public:
    RequestThread(plat::win32::UserProcess& process, std::function<void()> request)
        : process_(process), request_(std::move(request)) {
        auto in = process_.Enter();
        thread_ = CreateThread(nullptr, 0, &RequestThread::Main, this, 0, nullptr);
    }
    ~RequestThread() {
        plat::RunUntil([&] { return done_.load(); }, std::chrono::milliseconds(1000));
        if (process_.Ended()) return;  // the end closed the thread's handle
        auto in = process_.Enter();
        CloseHandle(thread_);
    }
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    bool Started() const { return thread_ != nullptr; }
    bool Done() const { return done_; }

  private:
    static DWORD WINAPI Main(LPVOID parameter) {
        auto* self = static_cast<RequestThread*>(parameter);
        self->request_();
        self->done_ = true;
        return 0;
    }

    plat::win32::UserProcess& process_;
    std::function<void()> request_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> done_{false};
};

class HeldRequestTest : public EngineTest {
  protected:
    NTSTATUS SendPnp(UCHAR minor) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        plat::PnpRunJob([&] { status = plat::PnpSendIrp(Fdo(), minor).status; });
        return status;
    }
    static size_t Mappings(PEPROCESS process) { return plat::MmUserMappingCount(process); }
};

// With no handle open the query-remove succeeds; handles opened while it is pending are admitted and
// their requests held. The cancellation lets them go on the PnP manager's thread, and each runs in its
// requester's process: the ASIO blocks are mapped into the host, which then owns them, streams and
// disposes them, and the panel's event is looked up in the panel's own handle table.
TEST_F(HeldRequestTest, RequestsHeldOverACancelledQueryRemoveRunInTheirRequestersProcess) {
    BootEngine({RegistrySetting::Dword("AsioBufferSize", 256)});
    ASSERT_EQ(SendPnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    AsioHost host(false, "host.exe");
    ControlClient panel;
    ASSERT_TRUE(host.DeviceOpen());
    ASSERT_EQ(panel.OpenError(), 0u);
    const HANDLE event = panel.CreateEvent();
    AsioResult created;
    ControlReply registered{};
    {
        RequestThread create(host.Process(), [&] {
            created = host.CreateBuffers({32, 256, {0, 1}, {0, 1}});
        });
        RequestThread reg(host.Process(), [&] {
            registered = panel.Send(IOCTL_PANEL_REGISTER_NOTIFY_EVENT, panel.HandleBytes(event, 8));
        });
        ASSERT_TRUE(create.Started() && reg.Started());
        M().RunFor(20ms);
        EXPECT_FALSE(create.Done()) << "held while the removal is pending";
        EXPECT_FALSE(reg.Done());
        ASSERT_EQ(SendPnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
        ASSERT_TRUE(M().RunUntil([&] { return create.Done() && reg.Done(); }, 1s));
    }
    ASSERT_TRUE(created.ok);
    EXPECT_EQ(Mappings(host.Process().Process()), 2u) << "mapped into the host";
    EXPECT_EQ(Mappings(PsInitialSystemProcess), 0u);
    EXPECT_EQ(registered.error, 0u);
    EXPECT_EQ(panel.ReferencesTaken(event), 1) << "the panel's event, found by the panel's handle";
    ASSERT_TRUE(host.Start().ok) << "the host owns its blocks";
    EXPECT_TRUE(M().RunUntil([&] { return host.Releases(0) >= 4; }, 1s));
    EXPECT_TRUE(host.Stop().ok);
    EXPECT_TRUE(host.Dispose().ok);
    EXPECT_EQ(Mappings(host.Process().Process()), 0u);
    EXPECT_EQ(panel.Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT).error, 0u);
}

// A held request whose process ended before the cancellation (a copy of its handle elsewhere keeps
// the file, so no clean-up cancelled it) is refused; nothing is mapped anywhere and the channel stays
// free.
TEST_F(HeldRequestTest, ARequestHeldForAProcessThatEndedIsRefused) {
    BootEngine({RegistrySetting::Dword("AsioBufferSize", 256)});
    ASSERT_EQ(SendPnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    AsioHost gone(false, "gone.exe");
    AsioHost keeper(false, "keeper.exe");
    const HANDLE copy = gone.DuplicateDeviceInto(keeper);
    ASSERT_NE(copy, nullptr);
    AsioResult created;
    created.ok = true;
    {
        RequestThread create(gone.Process(), [&] {
            created = gone.CreateBuffers({32, 256, {0, 1}, {0, 1}});
        });
        ASSERT_TRUE(create.Started());
        M().RunFor(20ms);
        ASSERT_FALSE(create.Done());
        gone.Process().End();
        ASSERT_EQ(SendPnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
        ASSERT_TRUE(M().RunUntil([&] { return create.Done(); }, 1s));
    }
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Mappings(gone.Process().Process()), 0u);
    EXPECT_EQ(Mappings(PsInitialSystemProcess), 0u);
    EXPECT_TRUE(keeper.CreateBuffers({32, 256, {0}, {0}}).ok) << "no owner holds the channel";
    EXPECT_TRUE(keeper.Dispose().ok);
    keeper.CloseInProcess(copy);
}

}  // namespace
}  // namespace dx610::test
