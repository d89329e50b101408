// How the adapter device ends, and the starts that cannot bind or cannot make the adapter object.
#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/pool.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

class AdapterLifetimeTest : public WdmTest {};

TEST_F(AdapterLifetimeTest, RemovalUnregistersTheCallbacksBeforeTheAdapterDeviceGoes) {
    BootWdm();
    const WdmAdapterView view = View();
    auto log = std::make_unique<WdmRegistrationLog>();
    ASSERT_EQ(
        CallWdmEntry<WdmHookRegistrationsFunction>(WDM_HOOK_REGISTRATIONS_EXPORT, view.adapter, log.get()),
        STATUS_SUCCESS);
    EXPECT_EQ(plat::PnpRemove(ChildPdo()), STATUS_SUCCESS);
    ASSERT_EQ(log->count.load(), 1u);
    const WdmRegistration& call = log->calls[0];
    EXPECT_EQ(call.owner, nullptr);
    EXPECT_EQ(call.midiIn, 0u);
    EXPECT_EQ(call.notify, 0u);
    EXPECT_EQ(call.adapterAlive, 1u);
    EXPECT_EQ(Holder(), nullptr);
    // DX610 calls nobody with what its MIDI IN jack hears.
    M().Device().MidiIn(std::vector<uint8_t>{0x90, 0x3C, 0x64});
    M().RunFor(std::chrono::milliseconds(50));
}

// Two DX-610s keep the driver loaded while the first child goes. A "MidiC" stream that the test
// holds keeps that adapter alive after port-class let its other miniports go: the freed "Midi1" has
// left the callback table, and input for it finds nothing.
TEST_F(AdapterLifetimeTest, AMiniportFreedWhileTheCallbacksStayRegisteredLeavesTheTable) {
    BootWdm();
    M().AddDevice();
    ASSERT_TRUE(M().RunUntil([&] { return Holder(1) != nullptr; }, std::chrono::seconds(10)));
    IMiniportMidiStream* stream = OpenStream(Midi(2), true);
    ASSERT_NE(stream, nullptr);
    stream->SetState(KSSTATE_RUN);

    EXPECT_EQ(plat::PnpRemove(ChildPdo()), STATUS_SUCCESS);
    ASSERT_NE(Holder(), nullptr);
    const WdmAdapterView view = View();
    EXPECT_EQ(view.midiMiniports[0], nullptr);
    EXPECT_NE(view.midiMiniports[2], nullptr);
    EXPECT_EQ(Deliver(MakeMidiEventWord(0x09, 0x90, 0x3C, 0x64)), STATUS_SUCCESS);
    EXPECT_EQ(Deliver(MakeMidiEventWord(0x2B, 0xBF, 0x10, 0x7F)), STATUS_SUCCESS);
    EXPECT_EQ(ProbeMidi(view.midiMiniports[2]).queued, 3u);

    CloseStream(stream);  // the last miniport: the adapter tears down
    EXPECT_EQ(Holder(), nullptr);
    EXPECT_NE(Holder(1), nullptr);
}

// A root device with the child's hardware ID: its bus knows no transport and writes no table.
TEST_F(AdapterLifetimeTest, AStartWhoseTransportQueryIsNotAnsweredFails) {
    sim::MachineOptions options;
    options.plugDevice = false;
    options.installWdmDriver = true;
    options.wdmDriverModule = DX610WDM_TEST_DRIVER_PATH;
    Boot(options);
    PDEVICE_OBJECT pdo = plat::PnpAddRootDevice("*QXV0005");
    plat::PnpEnumerateRoot();
    plat::PnpWaitIdle();
    const auto info = plat::PnpQueryDevice(pdo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::StartFailed);
    EXPECT_EQ(info->problem, STATUS_NOT_SUPPORTED);
}

// The driver is installed and the child started once the DX-610 runs, so nothing else allocates with
// the driver's tag meanwhile. Without the adapter object no miniport initialises and the start fails; the
// callbacks are gone before the driver is, so DX610's MIDI input reaches nobody.
TEST_F(AdapterLifetimeTest, AStartWithoutAnAdapterObjectUnregistersTheCallbacks) {
    // The tag's attempts of this start: the child's bus information, the driver object, the holder
    // device's, then the adapter object.
    StartChildLater([] { plat::PoolFailTagAfter(plat::PoolTag("Wdm "), 3, 1); });
    PDEVICE_OBJECT child = ChildPdo();
    ASSERT_NE(child, nullptr);
    const auto info = plat::PnpQueryDevice(child);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, plat::PnpState::StartFailed);
    EXPECT_EQ(info->problem, STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(Holder(), nullptr);
    M().Device().MidiIn(std::vector<uint8_t>{0x90, 0x3C, 0x64});
    M().RunFor(std::chrono::milliseconds(50));
    EXPECT_GT(M().Device().State().midiInPackets, 0u);
}

}  // namespace
}  // namespace wdm::test
