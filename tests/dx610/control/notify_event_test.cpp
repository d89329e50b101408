// The control panel's change-notification event end to end: registered by handle from 32-bit and
// 64-bit processes, set on surface changes, replaced, kept when a registration fails, and released
// by the unregister request and by the removal with every reference it took.
#include <gtest/gtest.h>

#include "platform/kernel/pool.h"
#include "platform/win32/win_error.h"
#include "shared/control_codes.h"
#include "tests/dx610/control_fixture.h"
#include "usb-driver/transfer/allocation.h"

namespace dx610::test {
namespace {

class NotifyEventTest : public ControlTest {
  protected:
    // Toggles the digital-input status on the surface: a change that every report processor reports.
    void ChangeSurface() {
        status_ ^= 0x01;
        SetDigitalStatus(status_);
    }
    DWORD Register(ControlClient& client, HANDLE event, size_t bytes) {
        const ControlReply reply =
            client.Send(IOCTL_PANEL_REGISTER_NOTIFY_EVENT, client.HandleBytes(event, bytes));
        EXPECT_EQ(reply.information, 0u);
        return reply.error;
    }
    DWORD Register(ControlClient& client, HANDLE event) {
        return Register(client, event, client.Is32Bit() ? 4 : 8);
    }

  private:
    uint8_t status_ = 0;
};

struct WidthCase {
    bool is32Bit;
    size_t bytes;
    bool registered;
};

TEST_F(NotifyEventTest, TheHandleHasTheWidthOfTheRequestingProcess) {
    BootControl();
    const WidthCase cases[] = {
        {false, 8, true}, {false, 4, false}, {true, 4, true},
        {true, 8, false}, {false, 0, false}, {true, 2, false},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.is32Bit ? "32-bit, " : "64-bit, ") << c.bytes << " bytes");
        ControlClient client(c.is32Bit);
        ASSERT_EQ(client.OpenError(), ERROR_SUCCESS);
        const HANDLE event = client.CreateEvent();
        EXPECT_EQ(Register(client, event, c.bytes), ERROR_SUCCESS);  // a wrong size is ignored
        EXPECT_EQ(client.ReferencesTaken(event), c.registered ? 1 : 0);
        ChangeSurface();
        EXPECT_EQ(client.TakeEvent(event), c.registered);
        ChangeSurface();
        EXPECT_EQ(client.TakeEvent(event), c.registered);
        ASSERT_EQ(client.Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT).error, ERROR_SUCCESS);
        EXPECT_EQ(client.ReferencesTaken(event), 0);
        ChangeSurface();
        EXPECT_FALSE(client.TakeEvent(event));
    }
}

TEST_F(NotifyEventTest, ANewRegistrationReplacesAndReleasesTheEarlierOne) {
    BootControl();
    const HANDLE first = Client().CreateEvent();
    const HANDLE second = Client().CreateEvent();
    ASSERT_EQ(Register(Client(), first), ERROR_SUCCESS);
    ChangeSurface();
    EXPECT_TRUE(Client().TakeEvent(first));

    ASSERT_EQ(Register(Client(), second), ERROR_SUCCESS);
    EXPECT_EQ(Client().ReferencesTaken(first), 0);
    EXPECT_EQ(Client().ReferencesTaken(second), 1);
    ChangeSurface();
    EXPECT_FALSE(Client().TakeEvent(first));
    EXPECT_TRUE(Client().TakeEvent(second));

    // Another process's registration takes the device's one place as well.
    ControlClient other(true);
    const HANDLE third = other.CreateEvent();
    ASSERT_EQ(Register(other, third), ERROR_SUCCESS);
    EXPECT_EQ(Client().ReferencesTaken(second), 0);
    ChangeSurface();
    EXPECT_FALSE(Client().TakeEvent(second));
    EXPECT_TRUE(other.TakeEvent(third));

    // The unregister releases whatever is registered, whoever sends it; a second one finds nothing.
    EXPECT_EQ(Client().Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, {1, 2, 3}, 4).error, ERROR_SUCCESS);
    EXPECT_EQ(other.ReferencesTaken(third), 0);
    const ControlReply again = Client().Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT);
    EXPECT_EQ(again.error, ERROR_SUCCESS);
    EXPECT_EQ(again.information, 0u);
}

struct FailedRegistrationCase {
    const char* name;
    DWORD error;  // as the panel sees the driver's status
};

TEST_F(NotifyEventTest, AFailedRegistrationReportsItsStatusAndKeepsTheEarlierOne) {
    BootControl();
    const HANDLE kept = Client().CreateEvent();
    ASSERT_EQ(Register(Client(), kept), ERROR_SUCCESS);
    const HANDLE unsignallable = Client().CreateUnsignallableEvent();
    const HANDLE semaphore = Client().CreateSemaphore();
    const HANDLE fresh = Client().CreateEvent();
    struct Attempt {
        FailedRegistrationCase expected;
        HANDLE handle;
        bool noMemory;
    };
    const Attempt attempts[] = {
        {{"an event the caller may not set", ERROR_ACCESS_DENIED}, unsignallable, false},
        {{"a semaphore", ERROR_INVALID_HANDLE}, semaphore, false},
        {{"no handle at all", ERROR_INVALID_HANDLE}, reinterpret_cast<HANDLE>(0x7FF0), false},
        {{"no memory for the wrapper", ERROR_NO_SYSTEM_RESOURCES}, fresh, true},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.expected.name);
        if (a.noMemory) plat::PoolFailTagOnThisThread(DX610_POOL_TAG, 1);
        EXPECT_EQ(Register(Client(), a.handle), a.expected.error);
        plat::PoolClearFailures();
        EXPECT_EQ(Client().ReferencesTaken(kept), 1);
        ChangeSurface();
        EXPECT_TRUE(Client().TakeEvent(kept));
    }
    EXPECT_EQ(Client().ReferencesTaken(fresh), 0);
    EXPECT_EQ(Client().ReferencesTaken(unsignallable), 0);
}

TEST_F(NotifyEventTest, TheRegistrationOutlivesItsHandleAndEndsWithTheRemoval) {
    BootControl();
    const HANDLE event = Client().CreateEvent();
    ASSERT_EQ(Register(Client(), event), ERROR_SUCCESS);
    Client().CloseDevice();  // clean-up and close of the handle that registered it end nothing
    ChangeSurface();
    EXPECT_TRUE(Client().TakeEvent(event));
    EXPECT_EQ(Client().ReferencesTaken(event), 1);
    M().Unplug();
    EXPECT_EQ(Client().ReferencesTaken(event), 0);
}

}  // namespace
}  // namespace dx610::test
