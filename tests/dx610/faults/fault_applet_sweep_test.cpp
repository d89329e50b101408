// The applet as the Control Panel runs it, with one resource failing at a time: every heap block,
// handle, thread and GDI object its process asks for, then every pool allocation made meanwhile, from
// the module's load through the device's open, the sheet's and each page's creation and a while on
// each page, to the close. The applet shows its sheet or its startup error box (or, when the system
// could not even load it, nothing), its process ends holding nothing more than the UI thread's own
// handle, no GDI object is left, and a later run opens the sheet on a device that answers.
// The default run takes every few sites; DX610_FULL_SWEEPS=1 takes them all.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "platform/kernel/pool.h"
#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/resource_failure.h"
#include "tests/dx610/control_panel_fixture.h"
#include "tests/dx610/fault_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr char kStartupError[] = "DX-610 Control Panel Startup Error";

enum class Injection { UserResources, Pool };

struct SweepCase {
    const char* name;
    Injection injection;
    uint64_t stride;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultAppletSweepTest : public ControlPanelTest, public ::testing::WithParamInterface<SweepCase> {
  protected:
    void SetUp() override {
        ControlPanelTest::SetUp();
        BootDriver();
    }

    uint64_t Attempts() const {
        return GetParam().injection == Injection::Pool ? plat::PoolAllocationCount()
                                                       : plat::win32::UserAttemptCount();
    }

    // One run of the applet, armed (on its UI thread, before the module loads) with k or nothing;
    // returns what the user saw, and the attempts of the run in *attempts. The first run's GDI objects
    // include the dialog fonts, which the system makes once and keeps.
    std::string Run(std::optional<uint64_t> k, uint64_t* attempts = nullptr, bool first = false) {
        plat::ui::ClearMessageBoxesShown();
        const size_t gdi = plat::ui::GdiObjectCount();
        UiProcess ui("control.exe");
        const size_t handles = ui.Process().HandleCount();
        uint64_t from = 0;
        ui.Start([&] {
            from = Attempts();
            if (k && GetParam().injection == Injection::Pool) plat::PoolFailAfter(static_cast<ULONG>(*k));
            if (k && GetParam().injection == Injection::UserResources)
                plat::win32::UserFailAfter(static_cast<ULONG>(*k));
            plat::ui::RunControlPanelApplet(DX610_CPL_PATH);
        });
        std::string seen;
        HWND sheet = nullptr;
        plat::RunUntil([&] { return (sheet = plat::ui::FindTopLevel(kSheetCaption)) || ui.Ended(); }, 1s);
        if (sheet) {
            seen = "sheet";
            HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
            for (int page : {0, 1, 2, 0}) {
                plat::ui::SelectItem(tab, page);
                plat::RunFor(150ms);  // the pages' timers, meters and lamps
            }
            plat::ui::PressCloseBox(sheet);
        }
        EXPECT_TRUE(plat::RunUntil([&] { return ui.Ended(); }, 1s)) << "the applet's run ends";
        if (attempts) *attempts = Attempts() - from;
        plat::PoolClearFailures();
        plat::win32::UserClearFailures();
        for (const plat::ui::MessageBoxCall& box : plat::ui::MessageBoxesShown()) {
            EXPECT_EQ(box.caption, kStartupError) << box.text;
            seen += seen.empty() ? "error box" : " and error box";
        }
        if (seen.empty()) seen = "nothing";
        EXPECT_LE(ui.Process().HandleCount(), handles + 1) << "after " << seen << ": handles are left";
        if (!first) {
            EXPECT_EQ(plat::ui::GdiObjectCount(), gdi) << "after " << seen << ": GDI objects are left";
        }
        return seen;
    }
};

TEST_P(FaultAppletSweepTest, EachResourceOfTheAppletsRunFailingShowsTheSheetOrTheErrorAndLeavesNothing) {
    const SweepCase& c = GetParam();
    uint64_t sites = 0;
    ASSERT_EQ(Run(std::nullopt, nullptr, true), "sheet");
    ASSERT_EQ(Run(std::nullopt, &sites), "sheet");
    ASSERT_GT(sites, 3u);
    RecordProperty("sites", static_cast<int>(sites));

    std::map<std::string, int> outcomes;
    for (uint64_t k : SweepSites(sites, c.stride)) {
        SCOPED_TRACE("attempt " + std::to_string(k) + " of " + std::to_string(sites) + " fails");
        ++outcomes[Run(k)];
        for (const std::string& finding : TakeFindings()) ADD_FAILURE() << finding;
        EXPECT_EQ(Run(std::nullopt), "sheet") << "a later run";
        if (HasFailure()) break;
    }
    for (const auto& [outcome, count] : outcomes) RecordProperty(outcome, count);
    EXPECT_GT(outcomes.size(), 1u) << "some site made the run fail";
}

INSTANTIATE_TEST_SUITE_P(Injections, FaultAppletSweepTest,
                         ::testing::Values(SweepCase{"UserResources", Injection::UserResources, 9},
                                           SweepCase{"Pool", Injection::Pool, 3}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dx610::test
