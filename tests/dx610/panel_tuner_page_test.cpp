// The DX610cp tuner page against the DX610 driver on the model: the tuner started and stopped once
// for each activation and close, the reference's arrow, the meter, lamps and arrows pixel for pixel
// for the readings the page polls, and a plucked string played into input A followed as it decays.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control-panel/resources/resource_ids.h"
#include "platform/ui/screen.h"
#include "platform/ui/wingdi.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "sim/signal_source.h"
#include "sim/wav_file.h"
#include "tests/dx610/control_panel_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// The colours of the page's images and of the lamps' cells.
constexpr uint32_t kMeterOff = 0xC0C0C0, kLit = 0x00FF00, kYellow = 0xFFFF00, kRed = 0xFF0000;
constexpr uint32_t kDarkRed = 0x800000, kDarkGreen = 0x008000, kMarked = 0x0000FF;
constexpr int kLamps = 15, kSegments = 11, kCentre = 7;
// Segment i (0 at the top) lights at its threshold: red at the top, yellow below it, green under them.
constexpr unsigned kThresholds[kSegments] = {65535, 32767, 16383, 8191, 4095, 2047, 1023, 511, 255, 127, 63};

uint32_t LitColour(int segment) {
    return segment == 0 ? kRed : segment == 1 ? kYellow : kLit;
}

class TunerPageTest : public PanelPageTest {
  protected:
    static uint32_t Pixel(HWND control, int x, int y) {
        plat::ui::Image image = plat::ui::Capture(control);
        return x < image.width && y < image.height ? image.At(x, y) : 0;
    }
    static uint32_t Lamp(HWND page, int i) { return CentreColour(GetDlgItem(page, IDC_TUNE_LED0 + i)); }
    static uint32_t Segment(HWND page, int i) { return Pixel(GetDlgItem(page, IDC_METER0 + i), 3, 3); }
    // The arrows' images are 15 pixels square with the arrow across their middle.
    static uint32_t Flat(HWND page) { return Pixel(GetDlgItem(page, IDC_FLAT_ARROW), 7, 7); }
    static uint32_t Sharp(HWND page) { return Pixel(GetDlgItem(page, IDC_SHARP_ARROW), 7, 7); }
    // What the meter shows: the colour of each segment, top first.
    static std::vector<uint32_t> Meter(HWND page) {
        std::vector<uint32_t> colours;
        for (int i = 0; i < kSegments; ++i) colours.push_back(Segment(page, i));
        return colours;
    }
    static std::vector<uint32_t> MeterOf(unsigned level) {
        std::vector<uint32_t> colours;
        for (int i = 0; i < kSegments; ++i)
            colours.push_back(level >= kThresholds[i] ? LitColour(i) : kMeterOff);
        return colours;
    }
    static int LitSegments(HWND page) {
        int lit = 0;
        for (int i = 0; i < kSegments; ++i) lit += Segment(page, i) != kMeterOff;
        return lit;
    }
    // The lamps: -1 when every one is dark, else the one that is lit (-2 when more than one is).
    static int LitLamp(HWND page) {
        int lit = -1;
        for (int i = 0; i < kLamps; ++i) {
            const uint32_t c = Lamp(page, i);
            if (c == kRed || c == kLit) lit = lit == -1 ? i : -2;
        }
        return lit;
    }
    // Paints a control over on the screen, so that whether the page draws it again shows.
    static void Mark(HWND control) {
        HDC dc = GetDC(control);
        RECT r{};
        GetClientRect(control, &r);
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0xFF));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        ReleaseDC(control, dc);
    }
    // Until the page's poll has shown the reading.
    static bool Shows(const std::function<bool()>& condition) { return plat::RunUntil(condition, 1s, 10ms); }
};

// The tuner runs, as one of the engine's clients, exactly while the tuner page is the active page;
// the driver hears one start per activation and one stop per deactivation or close, whichever way
// the sheet closes (OK deactivates the page first, the others close it while active).
TEST_F(ControlPanelTest, TheTunerRunsWhileItsPageIsActiveAndStopsOnceWhenTheSheetCloses) {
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
        RequestTap tap(Fdo());
        UiProcess ui("control.exe");
        StartApplet(ui, "1");
        HWND sheet = WaitForSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 1u; }, 1s));
        HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        plat::ui::SelectItem(tab, 2);
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 0u; }, 1s)) << "on the system page";
        const size_t polls = tap.Count(IOCTL_PANEL_GET_TUNER_READING);
        plat::RunFor(300ms);
        EXPECT_GE(tap.Count(IOCTL_PANEL_GET_TUNER_READING), polls + 2) << "the poll goes on meanwhile";
        plat::ui::SelectItem(tab, 1);
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 1u; }, 1s)) << "back on the tuner page";
        EXPECT_EQ(tap.Count(IOCTL_PANEL_TUNER_START), 2u);
        EXPECT_EQ(tap.Count(IOCTL_PANEL_TUNER_STOP), 1u);
        way.close(sheet);
        ASSERT_TRUE(plat::RunUntil([&] { return ui.Ended(); }, 1s));
        EXPECT_TRUE(plat::RunUntil([&] { return clients() == 0u; }, 1s)) << "after the sheet closed";
        plat::RunFor(300ms);
        EXPECT_EQ(tap.Count(IOCTL_PANEL_TUNER_START), 2u);
        EXPECT_EQ(tap.Count(IOCTL_PANEL_TUNER_STOP), 2u) << "one stop for the close";
    }
}

// The tuner page of the sheet opened on it, while a tone plays into input A: the note's name and the
// lit lamp follow the reading, and the reference's up arrow retunes the driver.
TEST_F(TunerPageTest, TheTunerPageShowsATonesNoteAndDeviationAndItsReferenceRetunesIt) {
    Model().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440.0, 0.5));
    HWND page = OpenOnPage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Text(page, IDC_REF_EDIT), "440");
    ASSERT_TRUE(plat::RunUntil([&] { return Text(page, IDC_NOTE) == "A"; }, 3s));
    ASSERT_TRUE(plat::RunUntil([&] { return Lamp(page, kCentre) == kLit; }, 1s));  // in tune
    EXPECT_EQ(Lamp(page, 6), kDarkRed);

    // 440 Hz against 442 is some 8 cents flat: lamp 6 (-10..-6) lights red.
    plat::ui::Spin(GetDlgItem(page, IDC_REF_SPIN), 2);
    ASSERT_TRUE(plat::RunUntil([&] { return Lamp(page, 6) == kRed; }, 3s));
    EXPECT_EQ(Text(page, IDC_REF_EDIT), "442");
    EXPECT_EQ(Text(page, IDC_NOTE), "A");
    EXPECT_EQ(Lamp(page, kCentre), kDarkGreen);
}

}  // namespace
}  // namespace dx610::test
