// Teardown of the DX610 function device on the model when the bus stops serving frames: the
// isochronous transfers then never end by themselves, and the removal must still go on and free
// everything. Also the clean-up of the handle that turned the tuner on.
#include <gtest/gtest.h>

#include "platform/kernel/pnp_manager.h"
#include "platform/usb/host_controller.h"
#include "shared/control_codes.h"
#include "tests/dx610/fault_fixture.h"
#include "tests/support/control_client.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class TeardownTest : public FaultTest {};

// Streaming with the tuner (no handle open) and removed, or with an ASIO host and pulled out with the
// host going away after it: either way the transfers the bus keeps are aborted.
TEST_F(TeardownTest, ARemovalGoesOnWhenTheBusNoLongerServesTheStreamingTransfers) {
    for (const bool asioHost : {false, true}) {
        SCOPED_TRACE(asioHost ? "ASIO host, surprise removal" : "tuner, removal");
        BootArmed({});
        std::optional<AsioHost> host;
        if (asioHost) {
            host.emplace();
            ASSERT_TRUE(StartAsio(*host));
            ASSERT_TRUE(RunReleases(*host, 4, 1s));
        } else {
            ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
            ASSERT_TRUE(RunUntilSteady());
        }
        M().Controller().StopFrames();
        if (asioHost) {
            // The removal itself follows the host's last close.
            EXPECT_EQ(plat::PnpSurpriseRemove(M().DevicePdo()), STATUS_SUCCESS);
            host.reset();
        } else {
            EXPECT_EQ(plat::PnpRemove(M().DevicePdo()), STATUS_SUCCESS);
        }
        plat::PnpWaitIdle();
        ExpectNothingLeft();
        ShutDown();
        if (HasFailure()) break;
    }
}

// The panel dies on its tuner page: the clean-up of the handle that turned the tuner on turns it off,
// and the system may sleep again. Another handle's clean-up leaves it on.
TEST_F(TeardownTest, TheCleanUpOfTheHandleThatTurnedTheTunerOnTurnsItOff) {
    BootArmed({});
    std::optional<ControlClient> panel;
    panel.emplace();
    ASSERT_EQ(panel->Send(IOCTL_PANEL_TUNER_START).error, 0u);
    {
        ControlClient other;
        ASSERT_EQ(other.OpenError(), 0u);
    }
    EXPECT_EQ(Engine().activeClients, 1u) << "another handle's clean-up";
    panel.reset();
    EXPECT_EQ(Engine().activeClients, 0u);
    EXPECT_TRUE(M().RunUntil([&] { return Engine().engineBusy == 0; }, 1s));
    EXPECT_EQ(M().Sleep(), STATUS_SUCCESS);
    M().Wake();
    M().RunFor(2s);
    ExpectRemovedClean();
}

}  // namespace
}  // namespace dx610::test
