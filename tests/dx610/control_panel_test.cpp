// The DX610cp applet against the DX610 driver on the model: the start page each argument opens, the
// device handle that goes with the sheet, and the sheet an ASIO host opens through rundll32's form.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/module_api.h"
#include "platform/win32/shell_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "shared/panel_records.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr char kCaption[] = "Velmor DX-610 Control Panel";

// A process with one UI thread that runs what it is given.
class UiProcess {
public:
    explicit UiProcess(const char* name) : process_(name) {}
    ~UiProcess() {
        auto in = process_.Enter();
        if (thread_) CloseHandle(thread_);
        process_.End();
    }
    void Start(std::function<void()> fn) {
        fn_ = std::move(fn);
        auto in = process_.Enter();
        thread_ = CreateThread(nullptr, 0, [](LPVOID self) -> DWORD {
            static_cast<UiProcess*>(self)->fn_();
            return 0;
        }, this, 0, nullptr);
    }
    bool Ended() {
        auto in = process_.Enter();
        return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
    }
    plat::win32::UserProcess& Process() { return process_; }

private:
    plat::win32::UserProcess process_;
    HANDLE thread_ = nullptr;
    std::function<void()> fn_;
};

class ControlPanelTest : public AsioDriverTest {
protected:
    HWND WaitForSheet() {
        HWND sheet = nullptr;
        plat::RunUntil([&] { return (sheet = plat::ui::FindTopLevel(kCaption)) != nullptr; }, 1s);
        plat::RunFor(5ms);
        return sheet;
    }
    static int ActiveTab(HWND sheet) {
        HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        return static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    }
    // Closes the sheet with its close box and waits for the UI thread to end.
    static bool CloseSheet(HWND sheet, UiProcess& ui) {
        plat::ui::PressCloseBox(sheet);
        return plat::RunUntil([&] { return ui.Ended(); }, 1s);
    }
};

struct StartCase {
    const char* name;
    const char* argument;
    int page;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ControlPanelStartTest : public ControlPanelTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ControlPanelStartTest, TheArgumentsFirstCharacterGivesTheStartPage) {
    const StartCase& c = GetParam();
    BootDriver();
    UiProcess ui("control.exe");
    LONG result = -1;
    ui.Start([&] {
        HMODULE module = LoadLibraryA(DX610_CPL_PATH);
        auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
        result = applet(nullptr, CPL_STARTWPARMSA, 0, reinterpret_cast<LPARAM>(c.argument));
        FreeLibrary(module);
    });
    HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ActiveTab(sheet), c.page);
    ASSERT_TRUE(CloseSheet(sheet, ui));
    EXPECT_EQ(result, 1);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ControlPanelStartTest,
                         ::testing::Values(StartCase{"two", "2", 2}, StartCase{"twelve", "12", 1},
                                           StartCase{"empty", "", 0}, StartCase{"letter", "x", 0},
                                           StartCase{"three_names_no_page", "3", 0}, StartCase{"null", nullptr, 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(ControlPanelTest, TheSheetShowsItsTabsOkAndCloseAndLetsGoOfTheDeviceWhenItCloses) {
    BootDriver();
    UiProcess ui("control.exe");
    plat::ui::AppletRun run;
    size_t before = ui.Process().HandleCount();
    ui.Start([&] { run = plat::ui::RunControlPanelApplet(DX610_CPL_PATH); });
    HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ActiveTab(sheet), 0);
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    EXPECT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_NE(GetDlgItem(sheet, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(sheet, ID_APPLY_NOW), nullptr);
    // The sheet's refresh message changes nothing and answers 0, whichever page is active.
    EXPECT_EQ(SendMessageA(sheet, WM_USER + 201, 0, 0), 0);
    size_t open = ui.Process().HandleCount();
    EXPECT_GT(open, before);  // the control device (and the thread)
    ASSERT_TRUE(CloseSheet(sheet, ui));
    EXPECT_EQ(run.openResult, 0);
    EXPECT_TRUE(plat::ui::MessageBoxesShown().empty());
    // Only the UI thread's own handle is left of what the run opened.
    EXPECT_EQ(ui.Process().HandleCount(), before + 1);
}

// The driver takes a pair only as exactly eight bytes, {channel, level} as two little-endian words,
// so the level it reports back shows what went over the wire.
TEST_F(ControlPanelTest, APairRequestCarriesItsTwoValuesAndNothingIsSentBeforeAnOpen) {
    BootDriver();
    plat::win32::UserProcess panel("control.exe");
    auto in = panel.Enter();
    EXPECT_EQ(IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 1, 200), FALSE);
    ASSERT_NE(OpenControlDevice(), nullptr);
    EXPECT_EQ(IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 1, 200), TRUE);
    DeviceStatus status{};
    DWORD bytes = 0;
    // A surface report applies it.
    plat::RunUntil([&] {
        DeviceIoControl(g_hDevice, IOCTL_PANEL_GET_STATUS, nullptr, 0, &status, sizeof status, &bytes, nullptr);
        return status.level[1] == 200;
    }, 500ms, 10ms);
    EXPECT_EQ(bytes, sizeof status);
    EXPECT_EQ(status.level[1], 200);
    EXPECT_NE(status.level[0], 200);
    CloseControlDevice();
    EXPECT_EQ(panel.HandleCount(), 0u);
}

TEST_F(ControlPanelTest, AnAsioHostsControlPanelCallOpensTheSheetThroughTheShell) {
    BootDriver();
    std::unique_ptr<UiProcess> rundll;
    std::vector<std::string> paths;
    plat::win32::SetControlPanelHandler([&](const std::string& tail) {
        rundll = std::make_unique<UiProcess>("rundll32.exe");
        rundll->Start([&, tail] {
            plat::ui::ControlRunDll(tail, [&](const std::string& path) {
                paths.push_back(path);
                return std::string(DX610_CPL_PATH);
            });
        });
    });
    auto host = LoadedHost();
    EXPECT_EQ(host->ControlPanel(), ASE_OK);
    HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(rundll);
    EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Windows\\System32\\dx610cp.cpl"}));
    ASSERT_TRUE(CloseSheet(sheet, *rundll));
    plat::win32::SetControlPanelHandler(nullptr);
    rundll.reset();
}

}  // namespace
}  // namespace dx610::test
