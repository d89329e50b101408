#include "tests/dx610/report_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/kernel/debug.h"
#include "sim/machine.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// The machine keeps the module loaded, so the entry stays valid after the extra reference is dropped.
template <class Function>
Function Entry(const char* name) {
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

Dx610ReportPipeProbe ReportTest::Pipe(unsigned unit) {
    Dx610ReportPipeProbe probe{};
    if (auto entry = Entry<Dx610ProbeReportPipeFunction>(DX610_PROBE_REPORT_PIPE_EXPORT)) {
        EXPECT_EQ(entry(Fdo(unit), &probe), STATUS_SUCCESS) << "no function device of unit " << unit;
    }
    return probe;
}

std::vector<uint32_t> ReportTest::TakeEvents(unsigned unit) {
    std::vector<uint32_t> events(256);
    uint32_t count = 0;
    if (auto entry = Entry<Dx610TakeSurfaceEventsFunction>(DX610_TAKE_SURFACE_EVENTS_EXPORT)) {
        EXPECT_EQ(entry(Fdo(unit), events.data(), static_cast<uint32_t>(events.size()), &count),
                  STATUS_SUCCESS);
    }
    events.resize(count);
    return events;
}

bool ReportTest::RunReports(uint64_t count) {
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
    ASSERT_TRUE(M().RunUntil([&] { return S().startupCountdown == 0 && S().rampState == kRampIdle; }, 5s));
    ASSERT_TRUE(RunReports(2));
    TakeEvents();
}

std::vector<uint32_t> ReportTest::EventsOf(const std::function<void(sim::Dx610Model&)>& change) {
    change(Model());
    EXPECT_TRUE(RunReports(3));
    return TakeEvents();
}

void ReportTest::Press(sim::Button button) {
    EventsOf([&](sim::Dx610Model& m) { m.SetButton(button, true); });
    EventsOf([&](sim::Dx610Model& m) { m.SetButton(button, false); });
}

}  // namespace dx610::test
