/*
 * Boots the engine with a chosen ASIO buffer size and a ramp on both analog channels, then builds
 * hosts that load the driver from its registered entry. Tests call BootDriver before they ask for
 * an initialised host.
 */
#include "tests/dx610/asio_driver_fixture.h"

#include "platform/kernel/mdl.h"
#include "sim/signal_source.h"

namespace dx610::test {

void AsioDriverTest::BootDriver(uint32_t frames, bool rate48k) {
    BootEngine({RegistrySetting::Dword("AsioBufferSize", frames)});
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        Model().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    SelectAnalogInput(rate48k);
}

std::unique_ptr<plat::asio::AsioHost> AsioDriverTest::LoadedHost(const char* name, bool init) {
    auto host = std::make_unique<plat::asio::AsioHost>(name);
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    EXPECT_EQ(drivers.size(), 1u);
    // EXPECT does not end the function, so an empty list must return before drivers[0] is read.
    if (drivers.empty()) return host;
    EXPECT_EQ(host->Load(drivers[0]), S_OK);
    if (init && host->Driver()) {
        EXPECT_EQ(host->Init(), ASIOTrue) << host->ErrorMessage();
    }
    return host;
}

size_t AsioDriverTest::Mappings(plat::asio::AsioHost& host) {
    return plat::MmUserMappingCount(host.Process().Process());
}

std::string AsioDriverTest::HalfBytes(const ASIOBufferInfo& buffer, int half, uint32_t frames) {
    const char* bytes = static_cast<const char*>(buffer.buffers[half]);
    // A sample takes four bytes, so 256 frames copy 1024; a null half gives an empty string.
    return bytes ? std::string(bytes, bytes + frames * 4) : std::string();
}

}  // namespace dx610::test
