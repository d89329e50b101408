// Pool allocations failing one at a time through the start of DX610Wdm on a running DX-610, each in a
// machine of its own: the child starts with its three filters or fails its start, nothing is left
// behind when the machine shuts down, and a started adapter carries MIDI to the device.
#include <gtest/gtest.h>

#include <map>

#include "platform/kernel/pool.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

class AdapterFaultSweepTest : public WdmTest {};

TEST_F(AdapterFaultSweepTest, EachAllocationOfTheStartFailingStartsTheChildOrFailsItsStartCleanly) {
    const uint64_t sites = StartChildLater([] {});
    ASSERT_EQ(plat::PnpQueryDevice(ChildPdo())->state, plat::PnpState::Started);
    ShutDown();
    ASSERT_GT(sites, 10u);
    RecordProperty("sites", static_cast<int>(sites));

    std::map<std::string, int> outcomes;
    for (uint64_t k = 0; k < sites; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        StartChildLater([k] { plat::PoolFailAfter(static_cast<ULONG>(k)); });
        const auto info = plat::PnpQueryDevice(ChildPdo());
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
            EXPECT_TRUE(M().RunUntil([&] { return M().Device().MidiOutBytes().size() >= 3; },
                                     std::chrono::seconds(2)));
            ++outcomes["started"];
        } else {
            EXPECT_TRUE(info->state == plat::PnpState::StartFailed ||
                        info->state == plat::PnpState::NoDriver);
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
