// The adapter's start on a booted machine: the PnP manager loads DX610Wdm on DX610's child device,
// the start binds the transport, registers the callbacks and makes the subdevices.
#include <gtest/gtest.h>

#include "platform/kernel/io_interface.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/pc_object.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

using Names = std::vector<std::u16string>;

class AdapterStartTest : public WdmTest {
  protected:
    // The reference strings of the child's audio interfaces, enabled or not.
    Names RegisteredFilters() {
        PWSTR list = nullptr;
        Names names;
        if (!NT_SUCCESS(IoGetDeviceInterfaces(&KSCATEGORY_AUDIO, ChildPdo(),
                                              DEVICE_INTERFACE_INCLUDE_NONACTIVE, &list)))
            return names;
        for (PWSTR p = list; *p;) {
            std::u16string link(p);
            names.push_back(link.substr(link.rfind(u'\\') + 1));
            p += link.size() + 1;
        }
        ExFreePool(list);
        return names;
    }
};

TEST_F(AdapterStartTest, MidiOnlyRegistersBothMidiFiltersAndTopologyWithoutWave) {
    BootWdm(/*midiOnly=*/true);
    const WdmAdapterView view = View();
    EXPECT_EQ(view.unit, 0u);
    EXPECT_EQ(plat::PnpQueryDevice(ChildPdo())->state, plat::PnpState::Started);
    EXPECT_EQ(Subdevices(view), (Names{u"Midi1", u"MidiC", u"Topology"}));
    EXPECT_TRUE(plat::PcPhysicalConnections(view.fdo).empty());
    EXPECT_EQ(view.transport.Size, TRANSPORT_INTERFACE_SIZE);
    EXPECT_EQ(view.transport.Version, TRANSPORT_INTERFACE_VERSION);
    EXPECT_NE(view.midiMiniports[0], nullptr);
    EXPECT_EQ(view.midiMiniports[1], nullptr);
    EXPECT_NE(view.midiMiniports[2], nullptr);
    for (PVOID wave : view.waveMiniports) EXPECT_EQ(wave, nullptr);
    EXPECT_EQ(ProbeMidi(view.midiMiniports[0]).cable, 0u);
    EXPECT_EQ(ProbeMidi(view.midiMiniports[2]).cable, 2u);
    EXPECT_EQ(ProbeMidi(view.midiMiniports[0]).hasAdapterCommon, 1u);
}

// Port-class objects in the start's order: the resource list, then per MIDI filter its port and its
// service group, so the fourth is "MidiC"'s port.
TEST_F(AdapterStartTest, AFailingMidiCStepKeepsMidi1AndFailsTheStartWithItsStatus) {
    sim::MachineOptions options;
    options.beforeDevices = [] { plat::PoolFailTagAfter(plat::pc::PC_POOL_TAG, 3, 1); };
    BootWdm(true, options);
    const auto info = plat::PnpQueryDevice(ChildPdo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::StartFailed);
    EXPECT_EQ(info->problem, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(RegisteredFilters(), Names{u"Midi1"});
    // The failed start tore the device down: the adapter device is gone with it.
    EXPECT_EQ(Holder(), nullptr);
}

}  // namespace
}  // namespace wdm::test
