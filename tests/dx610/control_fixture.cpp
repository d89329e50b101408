/*
 * Boots the simulated device, opens a control client on it and gives tests the registry, the
 * engine and the digital status to compare with what the requests return. BootControl has to come
 * before Client() is used, since the client exists from there until CloseClient or TearDown. The
 * engine is reached through the driver's exported test entries, not through requests.
 */
#include "tests/dx610/control_fixture.h"

#include <gtest/gtest.h>

#include "platform/kernel/registry.h"
#include "platform/win32/win_error.h"

namespace dx610::test {

using namespace std::chrono_literals;

void ControlTest::BootControl(const std::vector<RegistrySetting>& settings, sim::MachineOptions options) {
    BootSurface(settings, std::move(options));
    client_ = std::make_unique<ControlClient>();
    ASSERT_EQ(client_->OpenError(), ERROR_SUCCESS);
}

// The client's process goes before the machine does.
void ControlTest::TearDown() {
    client_.reset();
    ReportTest::TearDown();
}

std::optional<uint32_t> ControlTest::Setting(const std::string& name) {
    return plat::RegistryGetDword(sim::kDx610ParametersPath, name);
}

NTSTATUS ControlTest::SetEngineClient(Dx610EngineClient client, bool active) {
    return CallEntry<Dx610SetEngineClientFunction>(DX610_SET_ENGINE_CLIENT_EXPORT, Fdo(),
                                                   static_cast<uint32_t>(client), active ? 1u : 0u);
}

Dx610EngineProbe ControlTest::Engine() {
    Dx610EngineProbe probe{};
    EXPECT_EQ(CallEntry<Dx610ProbeEngineFunction>(DX610_PROBE_ENGINE_EXPORT, Fdo(), &probe), STATUS_SUCCESS);
    return probe;
}

void ControlTest::SetDigitalStatus(uint8_t status) {
    Model().SetDigitalStatus(status);
    // This also holds at once when the status was already stored, so the extra report below is
    // what makes sure that processing has moved on.
    ASSERT_TRUE(M().RunUntil([&] { return S().digitalStatus == status; }, 2s));
    ASSERT_TRUE(RunReports(1));
}

}  // namespace dx610::test
