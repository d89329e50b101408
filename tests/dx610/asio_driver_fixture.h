// A machine with the DX-610 streaming its ramp and the ASIO driver installed, and ASIO hosts that load
// the driver through COM as hosts do.
#pragma once

#include <memory>
#include <string>

#include "platform/asio/asio_host.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {

class AsioDriverTest : public EngineTest {
  protected:
    // The buffer size the USB driver offers and the internal clock's rate.
    void BootDriver(uint32_t frames = 256, bool rate48k = false);
    // A host with the registered driver loaded and, unless asked otherwise, initialised.
    std::unique_ptr<plat::asio::AsioHost> LoadedHost(const char* name = "asiohost.exe", bool init = true);
    static size_t Mappings(plat::asio::AsioHost& host);
    // Bytes of a buffer half as the host sees them now.
    static std::string HalfBytes(const ASIOBufferInfo& buffer, int half, uint32_t frames);
};

}  // namespace dx610::test
