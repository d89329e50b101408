// A started DX-610 whose control device a test reaches as a user-mode client would, with the surface
// reports, the settings the driver wrote and the engine's clients and state beside it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/dx610/report_fixture.h"
#include "tests/support/control_client.h"
#include "usb-driver/test/engine_test_entry.h"

namespace dx610::test {

class ControlTest : public ReportTest {
  protected:
    // Boots with the settings, lets the surface settle and opens the device from a 64-bit process.
    void BootControl(const std::vector<RegistrySetting>& settings = {}, sim::MachineOptions options = {});
    ControlClient& Client() { return *client_; }
    // Ends the client's process, before a test shuts the machine down itself.
    void CloseClient() { client_.reset(); }
    void TearDown() override;

    // A value the driver keeps under "Parameters"; none when it is absent or not a REG_DWORD.
    std::optional<uint32_t> Setting(const std::string& name);
    NTSTATUS SetEngineClient(Dx610EngineClient client, bool active);
    Dx610EngineProbe Engine();
    // The digital-input status bits on the surface report, until the driver has taken them and the
    // report after that one has been processed.
    void SetDigitalStatus(uint8_t status);

  private:
    std::unique_ptr<ControlClient> client_;
};

}  // namespace dx610::test
