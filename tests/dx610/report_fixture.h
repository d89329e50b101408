// A started DX-610 whose surface reports the driver reads: the report pipe's probe, the surface events
// the driver sent to its transport client, the diagnostic switch, and the trace lines the driver printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/dx610/dx610_fixture.h"
#include "usb-driver/surface/surface_state.h"

namespace dx610::test {

// DX830Diag under the services root's DbgMsg key.
RegistrySetting DiagSwitch(uint32_t value);

// A surface event: control change on channel 16 of cable 2.
constexpr uint32_t SurfaceCc(uint8_t controller, uint8_t value) {
    return 0x2BBF0000u | uint32_t{controller} << 8 | value;
}

class ReportTest : public Dx610Test {
  protected:
    // With the test transport client installed, which the child's start binds.
    sim::Machine& BootWith(const std::vector<RegistrySetting>& settings, sim::MachineOptions options = {});
    Dx610ReportPipeProbe Pipe(unsigned unit = 0);
    // The events sent since the last take, oldest first, as a bound transport client received them.
    std::vector<uint32_t> TakeEvents();
    uint64_t SurfaceReports() { return M().Device().State().surfaceReports; }
    // Runs until the device has answered this many more reports.
    bool RunReports(uint64_t count);
    // The driver's trace lines printed since the last take, with their prefix.
    std::vector<std::string> TakeTraceLines();

    // Boots, lets the start-up reports and the start's input-switch ramp pass, and forgets the events
    // they sent.
    void BootSurface(const std::vector<RegistrySetting>& settings = {}, sim::MachineOptions options = {});
    SurfaceState& S() { return *surface_; }
    sim::Dx610Model& Model() { return M().Device(); }
    // What the reports after the change sent.
    std::vector<uint32_t> EventsOf(const std::function<void(sim::Dx610Model&)>& change);
    void Press(sim::Button button);

  private:
    SurfaceState* surface_ = nullptr;
};

}  // namespace dx610::test
