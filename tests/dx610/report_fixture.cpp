#include "tests/dx610/report_fixture.h"

#include <dlfcn.h>

#include "platform/kernel/debug.h"
#include "sim/machine.h"

namespace dx610::test {

using namespace std::chrono_literals;

RegistrySetting DiagSwitch(uint32_t value) {
    RegistrySetting s = RegistrySetting::Dword("DX830Diag", value);
    s.path = std::string(sim::kServicesPath) + "\\DbgMsg";
    return s;
}

// The machine keeps the module loaded, so the entry stays valid after the extra reference is dropped.
Dx610ReportPipeProbe ReportTest::Pipe(unsigned unit) {
    Dx610ReportPipeProbe probe{};
    void* module = dlopen(DX610_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto entry = module ? reinterpret_cast<Dx610ProbeReportPipeFunction>(
                              dlsym(module, DX610_PROBE_REPORT_PIPE_EXPORT))
                        : nullptr;
    if (module) dlclose(module);
    EXPECT_NE(entry, nullptr) << "the DX610 module does not export " << DX610_PROBE_REPORT_PIPE_EXPORT;
    if (entry) {
        EXPECT_EQ(entry(Fdo(unit), &probe), STATUS_SUCCESS) << "no function device of unit " << unit;
    }
    return probe;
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

}  // namespace dx610::test
