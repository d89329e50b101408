// The DX610cp applet against the DX610 driver on the model: the start page each argument opens, the
// device handle that goes with the sheet, the sheet an ASIO host opens through rundll32's form, and
// the main page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control-panel/resources/resource_ids.h"
#include "platform/kernel/registry.h"
#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/module_api.h"
#include "platform/win32/shell_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "shared/panel_records.h"
#include "sim/control_surface.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tests/dx610/control_panel_fixture.h"
#include "usb-driver/surface/surface_state.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// One start of the applet: the raw argument, which may be null, and the tab index (0 to 2) the
// sheet must then show.
struct StartCase {
    const char* name;
    const char* argument;
    int page;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartCase. With it a failing case prints its name instead of the bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlPanelStartTest : public ControlPanelTest, public ::testing::WithParamInterface<StartCase> {};

// Calls the applet's entry point directly instead of through the shell, so the argument arrives
// exactly as the table gives it, a null pointer included.
TEST_P(ControlPanelStartTest, TheArgumentsFirstCharacterGivesTheStartPage) {
    const StartCase& c = GetParam();
    BootDriver();
    UiProcess ui("control.exe");
    // A start value the applet must replace: the test expects 1, so -1 at the end means that the
    // UI thread never stored an answer.
    LONG result = -1;
    ui.Start([&] {
        HMODULE module = LoadLibraryA(DX610_CPL_PATH);
        auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
        result = applet(nullptr, CPL_STARTWPARMSA, 0, reinterpret_cast<LPARAM>(c.argument));
        // The applet's code lives in this module, so it may be let go only after the call into it
        // has returned.
        FreeLibrary(module);
    });
    HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ActiveTab(sheet), c.page);
    ASSERT_TRUE(CloseSheet(sheet, ui));
    // The UI thread writes the result, so it is read only after CloseSheet has waited for that
    // thread to end.
    EXPECT_EQ(result, 1);
}

// "12" must open page 1, not page 2 or 0, which shows that only the leading '1' counts. "3" is a
// digit but past the last page, index 2, so it falls back to page 0 like a letter, an empty string
// and a null pointer.
INSTANTIATE_TEST_SUITE_P(Arguments, ControlPanelStartTest,
                         ::testing::Values(StartCase{"two", "2", 2}, StartCase{"twelve", "12", 1},
                                           StartCase{"empty", "", 0}, StartCase{"letter", "x", 0},
                                           StartCase{"three_names_no_page", "3", 0},
                                           StartCase{"null", nullptr, 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             // The name becomes part of the test's name, so GoogleTest needs it
                             // unique and made of letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

TEST_F(ControlPanelTest, TheSheetShowsItsTabsOkAndCloseAndLetsGoOfTheDeviceWhenItCloses) {
    BootDriver();
    UiProcess ui("control.exe");
    plat::ui::AppletRun run;
    // Taken before Start, so the UI thread's own handle is not yet in it. That is why the count
    // after the close is compared with one more than this.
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
    // No device is open yet, so the request must come back FALSE. The same call after the open
    // succeeds and carries 01 00 00 00 C8 00 00 00: channel 1, then level 200.
    EXPECT_EQ(IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 1, 200), FALSE);
    ASSERT_NE(OpenControlDevice(), nullptr);
    EXPECT_EQ(IoctlSetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 1, 200), TRUE);
    DeviceStatus status{};
    DWORD bytes = 0;
    // A surface report applies it.
    plat::RunUntil(
        [&] {
            // Read again every 10 ms for at most 500 ms. The loop's own answer is not used; the
            // checks below look at the last status it read.
            DeviceIoControl(g_hDevice, IOCTL_PANEL_GET_STATUS, nullptr, 0, &status, sizeof status, &bytes,
                            nullptr);
            return status.level[1] == 200;
        },
        500ms, 10ms);
    EXPECT_EQ(bytes, sizeof status);
    EXPECT_EQ(status.level[1], 200);
    // The other input must not have taken the level, which shows that the first word selected the
    // channel.
    EXPECT_NE(status.level[0], 200);
    CloseControlDevice();
    EXPECT_EQ(panel.HandleCount(), 0u);
}

TEST_F(ControlPanelTest, AnAsioHostsControlPanelCallOpensTheSheetThroughTheShell) {
    BootDriver();
    // Stays null until the host's call reaches the handler, so a sheet with no process behind it
    // fails the check below. It is declared out here because it must outlive the handler that
    // fills it.
    std::unique_ptr<UiProcess> rundll;
    std::vector<std::string> paths;
    plat::win32::SetControlPanelHandler([&](const std::string& tail) {
        rundll = std::make_unique<UiProcess>("rundll32.exe");
        // The tail is captured by copy because the new thread may still use it after the handler
        // has returned. The paths are captured by reference and so have to outlive the thread.
        rundll->Start([&, tail] {
            // The resolver notes the path that was asked for and hands back the applet under test
            // in its place, so the parsing of the tail is checked without a file at the system
            // path.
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
    // The handler holds references to this test's locals, so it is taken off before they go out of
    // scope.
    plat::win32::SetControlPanelHandler(nullptr);
    rundll.reset();
}

// The main page on the sheet a Control Panel run opens.
class MainPageTest : public PanelPageTest {
  protected:
    // Joins the texts of four consecutive control ids, so one comparison covers all the buttons:
    // "1234" while the labels show, four spaces while the blink hides them.
    static std::string Labels(HWND page) {
        std::string labels;
        for (int n = 0; n < 4; ++n) labels += Text(page, IDC_SNAPSHOT1 + n);
        return labels;
    }
    static uint32_t LampColour(HWND page, int id) { return CentreColour(GetDlgItem(page, id)); }
    // Time passes after each change so that the press and the release are both seen; set back to
    // back, they could cancel out before the surface is read.
    void PressOnSurface(sim::Button button) {
        Model().SetButton(button, true);
        plat::RunFor(30ms);
        Model().SetButton(button, false);
        plat::RunFor(30ms);
    }
};

// The slider's position is 255 minus the level: level 255 stands at position 0, and moving the
// slider to 255 asks for level 0. The pan slider is not turned round, so its position 255 arrives
// as pan 255.
TEST_F(MainPageTest, TheLevelSliderStandsUpsideDownToTheDriversLevel) {
    SetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, 0, 255);
    ASSERT_TRUE(LevelBecomes(0, 255));
    HWND page = OpenPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pos(page, IDC_LEVEL1), 0) << "the highest level at the top";
    ASSERT_TRUE(plat::ui::MoveSlider(GetDlgItem(page, IDC_LEVEL1), 255));
    EXPECT_TRUE(LevelBecomes(0, 0));
    EXPECT_EQ(Status().level[1], 192) << "input B keeps its level";
    ASSERT_TRUE(plat::ui::MoveSlider(GetDlgItem(page, IDC_PAN1 + 1), 255));
    EXPECT_TRUE(plat::RunUntil([&] { return Status().pan[1] == 255; }, 500ms, 5ms));
}

// Stores level 100 in the third snapshot, moves the level to 250 so that a recall has something to
// change, then clicks the same button without Save. Level 100 coming back, with the slider at 255
// - 100 = 155, proves the recall.
TEST_F(MainPageTest, SaveThenAButtonSavesThatSnapshotAndTheButtonAloneRecallsIt) {
    HWND page = OpenPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(plat::ui::MoveSlider(GetDlgItem(page, IDC_LEVEL1), 155));  // level 100
    ASSERT_TRUE(LevelBecomes(0, 100));
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_SAVE)));
    EXPECT_TRUE(plat::RunUntil([&] { return Labels(page) == "    "; }, 400ms)) << "armed, the labels blink";
    EXPECT_TRUE(plat::RunUntil([&] { return Labels(page) == "1234"; }, 400ms));
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_SNAPSHOT1 + 2)));
    plat::RunFor(5ms);
    EXPECT_EQ(Labels(page), "1234");
    ASSERT_TRUE(plat::RunUntil([&] { return Value("SnapshotC").has_value(); }, 1s));
    // Longer than the 400 ms in which each phase of the blink was found above, so a blink still
    // running has had time to hide the labels again.
    plat::RunFor(700ms);
    EXPECT_EQ(Labels(page), "1234") << "the blinking stopped";

    ASSERT_TRUE(plat::ui::MoveSlider(GetDlgItem(page, IDC_LEVEL1), 5));
    ASSERT_TRUE(LevelBecomes(0, 250));
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_SNAPSHOT1 + 2)));
    EXPECT_TRUE(LevelBecomes(0, 100)) << "recalled";
    EXPECT_TRUE(plat::RunUntil([&] { return Pos(page, IDC_LEVEL1) == 155; }, 500ms))
        << "and the slider follows";
}

TEST_F(MainPageTest, SavePressedTwiceSavesNothing) {
    HWND page = OpenPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_SAVE)));
    ASSERT_TRUE(plat::RunUntil([&] { return Labels(page) == "    "; }, 400ms));
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_SAVE)));
    plat::RunFor(5ms);
    EXPECT_EQ(Labels(page), "1234");
    plat::RunFor(700ms);
    EXPECT_EQ(Labels(page), "1234");
    // None of the four values may exist, so the second press has to disarm the save and not store
    // to some default slot.
    for (const char* slot : {"SnapshotA", "SnapshotB", "SnapshotC", "SnapshotD"})
        EXPECT_FALSE(Value(slot)) << slot;
}

// The driver keeps one notification event per device, so of two open panels the one opened last
// is the one that follows the surface.
TEST_F(MainPageTest, AFaderMovedOnTheSurfaceMovesOnlyItsSliderOnTheLastOpenedPanel) {
    HWND first = OpenPage();
    HWND second = OpenPage();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    const std::string rate = Text(second, IDC_SAMPLE_RATE);
    const int pan = Pos(second, IDC_PAN1);
    SurfaceState* surface = SurfaceRecord();
    ASSERT_NE(surface, nullptr);
    // The surface has to finish its startup countdown before the button is pressed, as the test
    // relies on that press switching the monitor mode on.
    ASSERT_TRUE(plat::RunUntil([&] { return surface->startupCountdown == 0; }, 2s));
    PressOnSurface(sim::Button::Mon);
    ASSERT_TRUE(surface->monMode);
    // A first notification shows everything; after it a mark on a text shows whether a later one
    // refreshed the controls that did not change.
    SendMessageA(second, WM_USER + 0x100, 0, 0);
    SetWindowTextA(GetDlgItem(second, IDC_SAMPLE_RATE), "mark");
    // Level 100 puts the slider at 255 - 100 = 155. The pan and the marked text must stay as they
    // were, which shows that only the changed control was updated.
    Model().SetFader(sim::Fader::F1, 100);
    EXPECT_TRUE(LevelBecomes(0, 100)) << "the surface moved the level";
    EXPECT_TRUE(plat::RunUntil([&] { return Pos(second, IDC_LEVEL1) == 155; }, 1s));
    EXPECT_EQ(Pos(second, IDC_PAN1), pan);
    EXPECT_EQ(Text(second, IDC_SAMPLE_RATE), "mark") << "nothing else was shown again";
    EXPECT_NE(rate, "mark");
}

// The lamps read the digital input's status bits: a set bit red, a clear one green.
TEST_F(MainPageTest, TheStatusShowsOnTheLampsAndTexts) {
    HWND page = OpenPage();
    ASSERT_NE(page, nullptr);
    const DeviceStatus status = Status();
    const uint32_t red = 0xFF0000, green = 0x00FF00;
    auto lamp = [&](uint8_t bit) { return (status.digitalStatus & bit) ? red : green; };
    EXPECT_EQ(LampColour(page, IDC_LED_SIGNAL), lamp(0x01));
    EXPECT_EQ(LampColour(page, IDC_LED_FORMAT), lamp(0x02));
    EXPECT_EQ(LampColour(page, IDC_LED_LOCK), lamp(0x04));
    // Five digits with leading zeros, so a rate of 0 reads "00000". Eight bytes hold up to seven
    // digits and the NUL.
    char rate[8];
    snprintf(rate, sizeof rate, "%05u", status.sampleRate);
    EXPECT_EQ(Text(page, IDC_SAMPLE_RATE), rate);
    EXPECT_EQ(Text(page, IDC_CLOCK_SOURCE), status.digitalInput ? "Digital Input" : "Internal");

    // The device's status bits reach the lamps through a notification.
    struct Lamps {
        uint8_t bits;
        uint32_t signal, format, lock;
    };
    // 0x05 is 0x01 | 0x04, so signal and lock turn red while format stays green. 0x02 then flips
    // all three lamps, and 0x00 clears the one still red.
    for (const Lamps& c :
         {Lamps{0x05, red, green, red}, Lamps{0x02, green, red, green}, Lamps{0x00, green, green, green}}) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        Model().SetDigitalStatus(c.bits);
        // Waits for the driver's status first and for the page second, so a failure tells whether
        // the bits never reached the driver or the page did not follow.
        ASSERT_TRUE(plat::RunUntil([&] { return Status().digitalStatus == c.bits; }, 1s));
        EXPECT_TRUE(plat::RunUntil(
            [&] {
                return LampColour(page, IDC_LED_SIGNAL) == c.signal &&
                       LampColour(page, IDC_LED_FORMAT) == c.format &&
                       LampColour(page, IDC_LED_LOCK) == c.lock;
            },
            500ms));
    }
}

TEST_F(MainPageTest, TheDevicePulledOutShowsDefaultsAndThePageEndsCleanly) {
    size_t before = 0;
    HWND page = OpenPage();
    ASSERT_NE(page, nullptr);
    // Counted with the page open, so the device handle is in it. The same count after the removal
    // shows that the page neither drops that handle early nor opens another.
    before = Ui().Process().HandleCount();
    Unplug();
    // A notification that comes after the removal finds every read failing.
    PostMessageA(page, WM_USER + 0x100, 0, 0);
    plat::RunFor(20ms);
    // Failed reads leave the page with zeros: rate 0 shows "00000", level 0 puts the slider at 255
    // - 0 = 255, and clear status bits make the lamp green.
    EXPECT_EQ(Text(page, IDC_SAMPLE_RATE), "00000");
    EXPECT_EQ(Pos(page, IDC_LEVEL1), 255);
    EXPECT_EQ(LampColour(page, IDC_LED_SIGNAL), 0x00FF00u);
    EXPECT_EQ(Ui().Process().HandleCount(), before);
    ASSERT_TRUE(CloseSheet(Sheet(page), Ui()));
}

}  // namespace
}  // namespace dx610::test
