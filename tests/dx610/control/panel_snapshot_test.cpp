// The monitor-mix snapshots as the control panel uses them: saved and recalled through the control
// device, kept in the registry file across a restart of the machine, and slots outside the panel's
// range leaving everything as it was.
#include <unistd.h>

#include <filesystem>

#include "platform/kernel/registry.h"
#include "platform/win32/win_error.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "tests/dx610/control_fixture.h"
#include "usb-driver/surface/surface_state.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// Each test boots a machine whose registry lives in a file of its own, drives the mix through the
// control client and reads it back from the device status. Boot may run twice in one test: the
// first shutdown leaves the file that the second start loads. The file is removed before and after
// each test, so no stored slot reaches another run.
class PanelSnapshotTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        std::filesystem::remove(File());
    }
    void TearDown() override {
        // The base tear-down comes first, so a file written while it runs is removed as well.
        ControlTest::TearDown();
        std::filesystem::remove(File());
    }
    void Boot() {
        sim::MachineOptions options;
        options.registryFile = File();
        BootControl({}, std::move(options));
    }
    DeviceStatus Status() { return Client().Get<DeviceStatus>(IOCTL_PANEL_GET_STATUS); }
    void SetMix(uint32_t pan0, uint32_t mute1) {
        ASSERT_EQ(Client().SendPair(IOCTL_PANEL_SET_MONITOR_PAN, 0, pan0).error, ERROR_SUCCESS);
        ASSERT_EQ(Client().SendPair(IOCTL_PANEL_SET_MONITOR_MUTE, 1, mute1).error, ERROR_SUCCESS);
        // The requests return before the mix is live, so this waits until the status shows both
        // values. Mutes are compared as zero or nonzero.
        ASSERT_TRUE(M().RunUntil(
            [&] { return Status().pan[0] == pan0 && (Status().mute[1] != 0) == (mute1 != 0); }, 1s));
    }
    static std::vector<std::string> SnapshotNames() {
        std::vector<std::string> names;
        // Collects names without data, so a slot overwritten in place does not show here.
        for (const plat::RegistryKeyContents& key : plat::RegistryExport())
            if (key.path == sim::kDx610ParametersPath)
                for (const plat::RegistryValue& v : key.values)
                    if (v.name.rfind("Snapshot", 0) == 0) names.push_back(v.name);
        return names;
    }

  private:
    static std::string File() {
        // Process id and test name keep parallel runs apart, while both boots of one test get the
        // same path.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return ::testing::TempDir() + "/dx610_" + std::to_string(getpid()) + "_" + info->name() + ".reg";
    }
};

TEST_F(PanelSnapshotTest, ASnapshotSavedThroughThePanelIsRecalledAfterARestart) {
    Boot();
    SetMix(10, 1);
    ASSERT_EQ(Client().SendValue(IOCTL_PANEL_SAVE_SNAPSHOT, 2).error, ERROR_SUCCESS);
    // Differs from the saved mix in pan and mute, so the recall has to change both.
    SetMix(200, 0);
    CloseClient();
    ShutDown();

    Boot();
    EXPECT_EQ(Status().pan[0], 200) << "the last live mix comes back at the start";
    ASSERT_EQ(Client().SendValue(IOCTL_PANEL_RECALL_SNAPSHOT, 2).error, ERROR_SUCCESS);
    EXPECT_TRUE(M().RunUntil([&] { return Status().pan[0] == 10 && Status().mute[1] != 0; }, 1s));
}

// A slot becomes a value name: only the panel's four are saved, and the live mix's fifth recalled.
TEST_F(PanelSnapshotTest, SlotsOutsideTheirRangeChangeNothing) {
    Boot();
    SetMix(10, 1);
    ASSERT_EQ(Client().SendValue(IOCTL_PANEL_SAVE_SNAPSHOT, 0).error, ERROR_SUCCESS);
    SetMix(200, 0);
    const std::vector<std::string> before = SnapshotNames();
    // Cut to 16 bits, 0x10000 would be slot 0, and 4 would name the live mix's own value.
    for (uint32_t slot : {4u, 5u, 0x10000u, 0xFFFFFFFFu})
        EXPECT_EQ(Client().SendValue(IOCTL_PANEL_SAVE_SNAPSHOT, slot).error, ERROR_SUCCESS) << slot;
    for (uint32_t slot : {5u, 25u, 0x10000u, 0xFFFFFFFFu})
        EXPECT_EQ(Client().SendValue(IOCTL_PANEL_RECALL_SNAPSHOT, slot).error, ERROR_SUCCESS) << slot;
    // Gives a wrongly recalled mix time to become live before the checks.
    ASSERT_TRUE(RunReports(3));
    EXPECT_EQ(SnapshotNames(), before);
    EXPECT_EQ(Status().pan[0], 200);
    EXPECT_EQ(Status().mute[1], 0);

    // Pan 10 shows that no refused save put the later mix, with pan 200, into slot 0.
    ASSERT_EQ(Client().SendValue(IOCTL_PANEL_RECALL_SNAPSHOT, 0).error, ERROR_SUCCESS);
    EXPECT_TRUE(M().RunUntil([&] { return Status().pan[0] == 10; }, 1s));
}

}  // namespace
}  // namespace dx610::test
