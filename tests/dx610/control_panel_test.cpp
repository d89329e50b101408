// The DX610cp applet against the DX610 driver on the model: the start page each argument opens, the
// device handle that goes with the sheet, and the sheet an ASIO host opens through rundll32's form.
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
#include "tests/dx610/asio_driver_fixture.h"
#include "usb-driver/surface/surface_state.h"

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
        thread_ = CreateThread(
            nullptr, 0,
            [](LPVOID self) -> DWORD {
                static_cast<UiProcess*>(self)->fn_();
                return 0;
            },
            this, 0, nullptr);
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

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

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
                                           StartCase{"three_names_no_page", "3", 0},
                                           StartCase{"null", nullptr, 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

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
    plat::RunUntil(
        [&] {
            DeviceIoControl(g_hDevice, IOCTL_PANEL_GET_STATUS, nullptr, 0, &status, sizeof status, &bytes,
                            nullptr);
            return status.level[1] == 200;
        },
        500ms, 10ms);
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

// The main page on the sheet a Control Panel run opens, and the driver's view through a process of
// the test's own.
class MainPageTest : public ControlPanelTest {
  protected:
    void SetUp() override {
        ControlPanelTest::SetUp();
        Boot();
    }
    virtual void Boot() { BootDriver(BootFrames()); }
    virtual uint32_t BootFrames() const { return 256; }
    void TearDown() override {
        for (size_t i = 0; i < uis_.size(); ++i)
            if (!uis_[i]->Ended() && sheets_[i]) CloseSheet(sheets_[i], *uis_[i]);
        uis_.clear();
        if (client_) {
            auto in = client_->Enter();
            CloseControlDevice();
        }
        client_.reset();
        ControlPanelTest::TearDown();
    }
    // Opens one more sheet and answers the window of its page (0 main, 2 system).
    HWND OpenPage(int index = 0) {
        const std::vector<HWND> before = plat::ui::TopLevelWindows();
        auto& ui = *uis_.emplace_back(std::make_unique<UiProcess>("control.exe"));
        ui.Start([] { plat::ui::RunControlPanelApplet(DX610_CPL_PATH); });
        HWND sheet = nullptr;
        plat::RunUntil(
            [&] {
                for (HWND w : plat::ui::TopLevelWindows())
                    if (std::find(before.begin(), before.end(), w) == before.end()) sheet = w;
                return sheet != nullptr;
            },
            1s);
        sheets_.push_back(sheet);
        plat::RunFor(20ms);
        if (sheet && index) {
            HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
            plat::ui::SelectItem(tab, index);
            plat::RunFor(20ms);
        }
        return sheet ? reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
    }
    UiProcess& Ui(size_t i = 0) { return *uis_.at(i); }
    static HWND Sheet(HWND page) { return GetParent(page); }

    // The driver's status as a process of the test's own reads it.
    DeviceStatus Status() {
        auto in = Client().Enter();
        DeviceStatus status{};
        DWORD bytes = 0;
        DeviceIoControl(g_hDevice, IOCTL_PANEL_GET_STATUS, nullptr, 0, &status, sizeof status, &bytes,
                        nullptr);
        return status;
    }
    DWORD Get(DWORD code) {
        auto in = Client().Enter();
        DWORD value = 0, bytes = 0;
        DeviceIoControl(g_hDevice, code, nullptr, 0, &value, sizeof value, &bytes, nullptr);
        return value;
    }
    void SetValue(DWORD code, DWORD value) {
        auto in = Client().Enter();
        IoctlSetValue(code, value);
    }
    void SetPair(DWORD code, DWORD first, DWORD second) {
        auto in = Client().Enter();
        IoctlSetPair(code, first, second);
    }
    // Until the driver's level of an input is the value (a surface report applies a panel's request).
    bool LevelBecomes(int input, uint8_t level) {
        return plat::RunUntil([&] { return Status().level[input] == level; }, 500ms, 5ms);
    }
    static int Pos(HWND page, int id) {
        return static_cast<int>(SendMessageA(GetDlgItem(page, id), TBM_GETPOS, 0, 0));
    }
    static std::string Text(HWND page, int id) {
        char text[64] = {};
        GetWindowTextA(GetDlgItem(page, id), text, sizeof text);
        return text;
    }
    static std::string Labels(HWND page) {
        std::string labels;
        for (int n = 0; n < 4; ++n) labels += Text(page, IDC_SNAPSHOT1 + n);
        return labels;
    }
    // The colour in the middle of a lamp as the screen shows it.
    static uint32_t LampColour(HWND page, int id) {
        plat::ui::Image image = plat::ui::Capture(GetDlgItem(page, id));
        return image.width ? image.At(image.width / 2, image.height / 2) : 0;
    }
    void PressOnSurface(sim::Button button) {
        Model().SetButton(button, true);
        plat::RunFor(30ms);
        Model().SetButton(button, false);
        plat::RunFor(30ms);
    }
    std::optional<plat::RegistryValue> Value(const std::string& name) {
        return plat::RegistryGetValue(sim::kDx610ParametersPath, name);
    }

  private:
    plat::win32::UserProcess& Client() {
        if (!client_) {
            client_ = std::make_unique<plat::win32::UserProcess>("probe.exe");
            auto in = client_->Enter();
            OpenControlDevice();
        }
        return *client_;
    }
    std::vector<std::unique_ptr<UiProcess>> uis_;
    std::vector<HWND> sheets_;
    std::unique_ptr<plat::win32::UserProcess> client_;
};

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
    ASSERT_TRUE(plat::RunUntil([&] { return surface->startupCountdown == 0; }, 2s));
    PressOnSurface(sim::Button::Mon);
    ASSERT_TRUE(surface->monMode);
    // A first notification shows everything; after it a mark on a text shows whether a later one
    // refreshed the controls that did not change.
    SendMessageA(second, WM_USER + 0x100, 0, 0);
    SetWindowTextA(GetDlgItem(second, IDC_SAMPLE_RATE), "mark");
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
    char rate[8];
    snprintf(rate, sizeof rate, "%05u", status.sampleRate);
    EXPECT_EQ(Text(page, IDC_SAMPLE_RATE), rate);
    EXPECT_EQ(Text(page, IDC_CLOCK_SOURCE), status.digitalInput ? "Digital Input" : "Internal");

    // The device's status bits reach the lamps through a notification.
    struct Lamps {
        uint8_t bits;
        uint32_t signal, format, lock;
    };
    for (const Lamps& c :
         {Lamps{0x05, red, green, red}, Lamps{0x02, green, red, green}, Lamps{0x00, green, green, green}}) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        Model().SetDigitalStatus(c.bits);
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
    before = Ui().Process().HandleCount();
    Unplug();
    // A notification that comes after the removal finds every read failing.
    PostMessageA(page, WM_USER + 0x100, 0, 0);
    plat::RunFor(20ms);
    EXPECT_EQ(Text(page, IDC_SAMPLE_RATE), "00000");
    EXPECT_EQ(Pos(page, IDC_LEVEL1), 255);
    EXPECT_EQ(LampColour(page, IDC_LED_SIGNAL), 0x00FF00u);
    EXPECT_EQ(Ui().Process().HandleCount(), before);
    ASSERT_TRUE(CloseSheet(Sheet(page), Ui()));
}

class SystemPageTest : public MainPageTest {
  protected:
    static int Check(HWND page, int id) {
        return static_cast<int>(SendMessageA(GetDlgItem(page, id), BM_GETCHECK, 0, 0));
    }
};

struct StoredSizeCase {
    uint32_t frames;
    int position;
};

class SystemPageStoredSizeTest : public SystemPageTest, public ::testing::WithParamInterface<StoredSizeCase> {
  protected:
    uint32_t BootFrames() const override { return GetParam().frames; }
};

TEST_P(SystemPageStoredSizeTest, TheStoredBufferSizeGivesTheSliderPosition) {
    ASSERT_EQ(Get(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), GetParam().frames);
    HWND page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pos(page, IDC_LATENCY), GetParam().position);
    EXPECT_EQ(Check(page, IDC_FULL_MODE), BST_CHECKED);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SystemPageStoredSizeTest,
                         ::testing::Values(StoredSizeCase{256, 0}, StoredSizeCase{512, 1},
                                           StoredSizeCase{1024, 2}, StoredSizeCase{2048, 3}),
                         [](const ::testing::TestParamInfo<StoredSizeCase>& info) {
                             return std::to_string(info.param.frames);
                         });

TEST_F(SystemPageTest, AKeyboardStepSendsTheBufferSizeOfTheNewPosition) {
    SetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 512);
    ASSERT_EQ(Get(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 512u);
    HWND page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Pos(page, IDC_LATENCY), 1);
    ASSERT_TRUE(plat::ui::PressKey(GetDlgItem(page, IDC_LATENCY), VK_RIGHT));
    plat::RunFor(20ms);
    EXPECT_EQ(Pos(page, IDC_LATENCY), 2);
    EXPECT_EQ(Get(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 1024u);
}

// Each click shows its box, also on the radio already chosen, and sends only after the box closed.
TEST_F(SystemPageTest, EachModeClickShowsItsBoxAndThenSendsTheMode) {
    struct Case {
        int radio;
        const char* text;
        DWORD mode;
    };
    HWND page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    for (const Case& c : {Case{IDC_MIDI_ONLY, "Controller mode will be enabled after next reboot.", 1},
                          Case{IDC_FULL_MODE, "Full mode will be enabled after next reboot.", 0},
                          Case{IDC_FULL_MODE, "Full mode will be enabled after next reboot.", 0}}) {
        SCOPED_TRACE(c.text);
        const DWORD before = Get(IOCTL_PANEL_GET_MIDI_ONLY_MODE);
        DWORD whileShown = 99;
        plat::ui::ClearMessageBoxesShown();
        plat::ui::SetMessageBoxHandler([&](const plat::ui::MessageBoxCall&) {
            whileShown = Get(IOCTL_PANEL_GET_MIDI_ONLY_MODE);
            return IDOK;
        });
        ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, c.radio)));
        plat::RunFor(20ms);
        auto shown = plat::ui::MessageBoxesShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, "Mode change");
        EXPECT_EQ(shown[0].type, UINT{MB_OK});
        EXPECT_FALSE(shown[0].hasOwner);
        EXPECT_EQ(whileShown, before) << "nothing sent while the box is up";
        EXPECT_EQ(Get(IOCTL_PANEL_GET_MIDI_ONLY_MODE), c.mode);
    }
    plat::ui::SetMessageBoxHandler(nullptr);
}

TEST_F(SystemPageTest, ReadsThatFailShowTheFirstPositionAndTheFullMode) {
    SetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 1024);
    SetValue(IOCTL_PANEL_SET_MIDI_ONLY_MODE, 1);
    HWND main = OpenPage();
    ASSERT_NE(main, nullptr);
    Unplug();
    HWND sheet = Sheet(main);
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    ASSERT_TRUE(plat::ui::SelectItem(tab, 2));
    plat::RunFor(20ms);
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_NE(page, main);
    EXPECT_EQ(Pos(page, IDC_LATENCY), 0);
    EXPECT_EQ(Check(page, IDC_FULL_MODE), BST_CHECKED);
    EXPECT_EQ(Check(page, IDC_MIDI_ONLY), BST_UNCHECKED);
}

// The mode chosen on the page is stored; the device runs on in full mode until its next start, which
// comes up MIDI only: the ASIO driver then finds no audio to run.
// The mode chosen on the page is stored for the next start (the start from a stored MidiOnlyMode of 1,
// with no ASIO audio, is AsioDriverTest.InMidiOnlyModeInitFindsNoReadyTag); the device runs on in full
// mode until then.
TEST_F(SystemPageTest, MidiOnlyModeIsStoredForTheNextStartAndAudioRunsOnUntilThen) {
    HWND page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_MIDI_ONLY)));
    plat::RunFor(20ms);
    EXPECT_EQ(Get(IOCTL_PANEL_GET_MIDI_ONLY_MODE), 1u);
    ASSERT_TRUE(CloseSheet(Sheet(page), Ui()));
    ASSERT_TRUE(plat::RunUntil([&] { return Value("MidiOnlyMode").has_value(); }, 2s));
    const std::optional<DWORD> stored = plat::RegistryGetDword(sim::kDx610ParametersPath, "MidiOnlyMode");
    EXPECT_EQ(stored, std::optional<DWORD>(1));
    auto host = LoadedHost("asiohost.exe", false);
    ASSERT_NE(host->Driver(), nullptr);
    EXPECT_EQ(host->Init(), ASIOTrue) << "not before the next start";
}

// The tuner page of the sheet opened on it, while a tone plays into input A: the note's name and the
// lit lamp follow the reading, and the reference's up arrow retunes the driver.
TEST_F(ControlPanelTest, TheTunerPageShowsATonesNoteAndDeviationAndItsReferenceRetunesIt) {
    constexpr int kNote = 1294, kLamp0 = 1307, kReferenceSpin = 1029, kReferenceEdit = 1031;
    BootDriver();
    Model().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440.0, 0.5));
    UiProcess ui("control.exe");
    ui.Start([&] {
        HMODULE module = LoadLibraryA(DX610_CPL_PATH);
        auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
        applet(nullptr, CPL_STARTWPARMSA, 0, reinterpret_cast<LPARAM>("1"));
        FreeLibrary(module);
    });
    HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(ActiveTab(sheet), 1);
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_NE(page, nullptr);
    auto text = [&](int id) {
        char buffer[16] = {};
        GetDlgItemTextA(page, id, buffer, sizeof buffer);
        return std::string(buffer);
    };
    auto lampCentre = [&](int i) {
        plat::ui::Image picture = plat::ui::Capture(GetDlgItem(page, kLamp0 + i));
        return picture.width ? picture.At(picture.width / 2, picture.height / 2) : 0u;
    };
    EXPECT_EQ(text(kReferenceEdit), "440");
    ASSERT_TRUE(plat::RunUntil([&] { return text(kNote) == "A"; }, 3s));
    ASSERT_TRUE(plat::RunUntil([&] { return lampCentre(7) == 0x00FF00u; },
                               1s));  // in tune: the centre lamp lit green
    EXPECT_EQ(lampCentre(6), 0x800000u);

    // 440 Hz against 442 is some 8 cents flat: lamp 6 (-10..-6) lights red.
    plat::ui::Spin(GetDlgItem(page, kReferenceSpin), 2);
    ASSERT_TRUE(plat::RunUntil([&] { return lampCentre(6) == 0xFF0000u; }, 3s));
    EXPECT_EQ(text(kReferenceEdit), "442");
    EXPECT_EQ(text(kNote), "A");
    EXPECT_EQ(lampCentre(7), 0x008000u);  // the centre lamp dark green
    ASSERT_TRUE(CloseSheet(sheet, ui));
}

// The tuner runs, as one of the engine's clients, exactly while the tuner page is the active page,
// whichever way the sheet closes.
TEST_F(ControlPanelTest, TheTunerRunsWhileItsPageIsActiveAndStopsWhenTheSheetCloses) {
    const struct {
        const char* name;
        std::function<void(HWND)> close;
    } ways[] = {
        {"close box", [](HWND sheet) { plat::ui::PressCloseBox(sheet); }},
        {"Escape", [](HWND sheet) { plat::ui::PressKey(sheet, VK_ESCAPE); }},
        {"OK", [](HWND sheet) { plat::ui::Click(GetDlgItem(sheet, IDOK)); }},
        {"Close", [](HWND sheet) { plat::ui::Click(GetDlgItem(sheet, IDCANCEL)); }},
    };
    BootDriver();
    auto clients = [&] { return Engine().activeClients; };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        UiProcess ui("control.exe");
        ui.Start([&] {
            HMODULE module = LoadLibraryA(DX610_CPL_PATH);
            auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
            applet(nullptr, CPL_STARTWPARMSA, 0, reinterpret_cast<LPARAM>("1"));
            FreeLibrary(module);
        });
        HWND sheet = WaitForSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 1u; }, 1s));
        HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        plat::ui::SelectItem(tab, 2);
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 0u; }, 1s)) << "on the system page";
        plat::ui::SelectItem(tab, 1);
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 1u; }, 1s)) << "back on the tuner page";
        way.close(sheet);
        ASSERT_TRUE(plat::RunUntil([&] { return ui.Ended(); }, 1s));
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 0u; }, 1s)) << "after the sheet closed";
    }
}

}  // namespace
}  // namespace dx610::test
