/*
 * Boots the model with a test transport client in place and reads the driver through its exported
 * probe, the MIDI events the client received and the debug lines it printed. Events and lines are
 * taken, so each call returns what came since the last one. BootSurface must run before S(), which
 * dereferences the record it stores; it also discards the start-up events. After that, EventsOf
 * and Press apply a change and let reports pass so that the driver can see it.
 */
#include "tests/dx610/report_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/kernel/debug.h"
#include "sim/machine.h"
#include "tests/dx610/transport_client_probe.h"
#include "usb-driver/surface/surface_translation_tables.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// The machine keeps the module loaded, so the entry stays valid after the extra reference is dropped.
template <class Function>
Function Entry(const char* name) {
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so without a running
    // driver the lookup fails instead of loading a fresh copy.
    void* module = dlopen(DX610_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto entry = module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
    if (module) dlclose(module);
    EXPECT_NE(entry, nullptr) << "the DX610 test module does not export " << name;
    return entry;
}

}  // namespace

RegistrySetting DiagSwitch(uint32_t value) {
    RegistrySetting s = RegistrySetting::Dword("DX830Diag", value);
    s.path = std::string(sim::kServicesPath) + "\\DbgMsg";
    return s;
}

sim::Machine& ReportTest::BootWith(const std::vector<RegistrySetting>& settings,
                                   sim::MachineOptions options) {
    // Must be set before the base class boots the machine; it replaces any hook the caller put in
    // the options.
    options.beforeDevices = InstallTransportClient;
    sim::Machine& machine = Dx610Test::BootWith(settings, std::move(options));
    // A boot without the child, as with NoWdm set, has nothing to bind the client, so the check is
    // skipped.
    if (Probe().hasChild) {
        EXPECT_NE(TransportClient().bound, 0u) << "the child's start binds the client";
    }
    return machine;
}

Dx610ReportPipeProbe ReportTest::Pipe(unsigned unit) {
    Dx610ReportPipeProbe probe{};
    if (auto entry = Entry<Dx610ProbeReportPipeFunction>(DX610_PROBE_REPORT_PIPE_EXPORT)) {
        EXPECT_EQ(entry(Fdo(unit), &probe), STATUS_SUCCESS) << "no function device of unit " << unit;
    }
    return probe;
}

// As the WDM driver's control-surface port hears them: the bound transport client's events of the
// surface cable.
std::vector<uint32_t> ReportTest::TakeEvents() {
    std::vector<uint32_t> events;
    // The take empties the client's whole list, so events of other cables are dropped here, not
    // kept for later.
    for (MidiEventWord event : TakeTransportClientMidi())
        if (MidiEventCable(event) == SURFACE_MIDI_CABLE) events.push_back(event);
    return events;
}

bool ReportTest::RunReports(uint64_t count) {
    // The target is relative to the current count, so reports answered earlier do not count; the
    // wait gives up after 5 s.
    const uint64_t target = SurfaceReports() + count;
    return M().RunUntil([&] { return SurfaceReports() >= target; }, 5s);
}

std::vector<std::string> ReportTest::TakeTraceLines() {
    std::vector<std::string> lines;
    for (std::string& line : plat::DebugTakeLines())
        if (line.rfind("DX-610 : ", 0) == 0) lines.push_back(std::move(line));
    return lines;
}

void ReportTest::BootSurface(const std::vector<RegistrySetting>& settings, sim::MachineOptions options) {
    BootWith(settings, std::move(options));
    surface_ = SurfaceRecord();
    ASSERT_NE(surface_, nullptr);
    constexpr uint8_t kRampIdle = 3;
    // Both conditions must hold at once, or the start's own activity could send events into the
    // first test step.
    ASSERT_TRUE(M().RunUntil([&] { return S().startupCountdown == 0 && S().rampState == kRampIdle; }, 5s));
    ASSERT_TRUE(RunReports(2));
    TakeEvents();
}

// Nothing is drained first, so events left over from before the call are returned too.
std::vector<uint32_t> ReportTest::EventsOf(const std::function<void(sim::Dx610Model&)>& change) {
    change(Model());
    EXPECT_TRUE(RunReports(3));
    return TakeEvents();
}

// Down and up get separate report runs, since a press and release between two reports could go
// unseen. The events of both are discarded.
void ReportTest::Press(sim::Button button) {
    EventsOf([&](sim::Dx610Model& m) { m.SetButton(button, true); });
    EventsOf([&](sim::Dx610Model& m) { m.SetButton(button, false); });
}

}  // namespace dx610::test
