// The outside client as a kernel driver of its own: loaded by its service while an ASIO host
// streams, it finds the interface, streams its ramp both ways through the loopback sample-exact
// and exchanges MIDI; pulled out under it, the device and both drivers go without a trace.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "tests/dx610/asio_driver_fixture.h"
#include "tests/modules/host_client/host_client.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

template <class Function>
Function ClientExport(const char* name) {
    void* module = dlopen(DX610_HOST_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << "the outside client is not loaded";
    if (!module) return nullptr;
    auto function = reinterpret_cast<Function>(dlsym(module, name));
    dlclose(module);
    return function;
}

class OutsideClientTest : public AsioDriverTest {
  protected:
    PDRIVER_OBJECT LoadClient() {
        plat::PnpInstallDriver(HOST_CLIENT_SERVICE, DX610_HOST_CLIENT_PATH, {});
        PDRIVER_OBJECT driver = nullptr;
        EXPECT_EQ(plat::LoadDriver(HOST_CLIENT_SERVICE, &driver), STATUS_SUCCESS);
        return driver;
    }
    static HostClientView& View() {
        return *ClientExport<HostClientGetViewFunction>(HOST_CLIENT_VIEW_EXPORT)();
    }
    static uint32_t Send(const HostMidiEvent& event) {
        return ClientExport<HostClientSendMidiFunction>(HOST_CLIENT_SEND_MIDI_EXPORT)(&event, 1);
    }
    static void Unbind() { ClientExport<HostClientUnbindFunction>(HOST_CLIENT_UNBIND_EXPORT)(); }
};

TEST_F(OutsideClientTest, ItStreamsARampBothWaysAndMidiBesideAnAsioHostAndIsPulledOutCleanly) {
    BootDriver(256);
    Model().SetLoopback(true);
    auto host = LoadedHost();
    host->RecordSwitches(false);
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    PDRIVER_OBJECT client = LoadClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(View().bindStatus, STATUS_SUCCESS);
    ASSERT_EQ(View().bound.load(), 1u);
    EXPECT_EQ(Engine().activeClients, 2u);

    M().RunFor(3s);
    EXPECT_GT(View().framesChecked.load(), 44100u);
    EXPECT_EQ(View().framesWrong.load(), 0u);
    const uint64_t switches = host->SwitchCount();
    M().RunFor(100ms);
    EXPECT_GT(host->SwitchCount(), switches) << "the ASIO host streams on";

    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    Model().MidiIn(noteOn);
    EXPECT_EQ(Send({0x00, {0x80, 0x40, 0x00}, {}}), 1u);
    M().RunFor(50ms);
    EXPECT_EQ(View().midiIn.load(), 1u);
    EXPECT_EQ(Model().MidiOutBytes(), (std::vector<uint8_t>{0x80, 0x40, 0x00}));

    // Pulled out while both stream: the client lets go, and the device goes with the ASIO host's
    // handle; the fixture's verifier sees nothing left of either driver.
    Unplug();
    M().RunFor(100ms);
    Unbind();
    host->Stop();
    host.reset();
    M().RunFor(100ms);
    EXPECT_EQ(Fdo(), nullptr);
    plat::UnloadDriver(client);
}

}  // namespace
}  // namespace dx610::test
