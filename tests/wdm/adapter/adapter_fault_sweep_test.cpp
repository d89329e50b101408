// Pool allocations failing one at a time through the start of DX610Wdm on a running DX-610, each in a
// machine of its own: the child starts with its three filters or fails its start, nothing is left
// behind when the machine shuts down, and a started adapter carries MIDI to the device.
#include <gtest/gtest.h>

#include <map>

#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

class AdapterFaultSweepTest : public WdmTest {
  protected:
    // A MIDI-only DX-610 started without DX610Wdm; then the driver is installed and the child started
    // with arm run first. Returns the allocations the child's start attempted.
    uint64_t StartChild(const std::function<void()>& arm) {
        sim::MachineOptions options;
        options.beforeDevices = [] {
            const ULONG midiOnly = 1;
            plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
            plat::RegistrySetValue(sim::kDx610ParametersPath, "MidiOnlyMode", REG_DWORD, &midiOnly, sizeof(midiOnly));
        };
        Boot(options);
        EXPECT_TRUE(M().RunUntil([&] { return (child_ = ChildPdo()) != nullptr; }, std::chrono::seconds(10)));
        M().RunFor(std::chrono::milliseconds(100));
        plat::PnpInstallDriver("DX610Wdm", DX610WDM_TEST_DRIVER_PATH, {"*QXV0005"});
        const uint64_t before = plat::PoolAllocationCount();
        arm();
        plat::PnpStart(child_);
        plat::PoolClearFailures();
        return plat::PoolAllocationCount() - before;
    }

    PDEVICE_OBJECT child_ = nullptr;
};

TEST_F(AdapterFaultSweepTest, EachAllocationOfTheStartFailingStartsTheChildOrFailsItsStartCleanly) {
    const uint64_t sites = StartChild([] {});
    ASSERT_EQ(plat::PnpQueryDevice(child_)->state, plat::PnpState::Started);
    ShutDown();
    ASSERT_GT(sites, 10u);
    RecordProperty("sites", static_cast<int>(sites));

    std::map<std::string, int> outcomes;
    for (uint64_t k = 0; k < sites; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        StartChild([k] { plat::PoolFailAfter(static_cast<ULONG>(k)); });
        const auto info = plat::PnpQueryDevice(child_);
        ASSERT_TRUE(info);
        if (info->state == plat::PnpState::Started) {
            const WdmAdapterView view = View();
            EXPECT_EQ(Subdevices(view), (std::vector<std::u16string>{u"Midi1", u"MidiC", u"Topology"}));
            IMiniportMidiStream* stream = OpenStream(view.midiMiniports[0], false);
            ASSERT_NE(stream, nullptr);
            const uint8_t note[] = {0x90, 0x3C, 0x64};
            ULONG written = 0;
            EXPECT_EQ(stream->Write(const_cast<uint8_t*>(note), 3, &written), STATUS_SUCCESS);
            EXPECT_EQ(written, 3u);
            CloseStream(stream);
            EXPECT_TRUE(M().RunUntil([&] { return M().Device().MidiOutBytes().size() >= 3; }, std::chrono::seconds(2)));
            ++outcomes["started"];
        } else {
            EXPECT_TRUE(info->state == plat::PnpState::StartFailed || info->state == plat::PnpState::NoDriver);
            EXPECT_FALSE(NT_SUCCESS(info->problem));
            EXPECT_EQ(Holder(), nullptr);
            ++outcomes["failed"];
        }
        ShutDown();
        for (const std::string& finding : TakeFindings()) ADD_FAILURE() << finding;
    }
    EXPECT_GT(outcomes["failed"], 0);
    for (const auto& [outcome, count] : outcomes) RecordProperty(outcome, count);
}

}  // namespace
}  // namespace wdm::test
