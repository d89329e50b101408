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

// The tap counts at the driver; the page opens on the tuner with the readings given to it.
class TunerPageReadingsTest : public TunerPageTest {
  protected:
    void Boot() override {
        TunerPageTest::Boot();
        tap_ = std::make_unique<RequestTap>(Fdo());
    }
    // The tap comes off while the driver is still there.
    void TearDown() override {
        CloseAll();
        tap_.reset();
        TunerPageTest::TearDown();
    }
    void Answer(uint8_t note, int8_t cents, uint16_t level) {
        tap_->AnswerReadings(TunerReading{note, cents, level});
    }
    std::unique_ptr<RequestTap> tap_;
};

// The readings of the table, each the page's only one: the note, both arrows and every lamp.
TEST_F(TunerPageReadingsTest, EachReadingShowsItsNoteArrowsLampsAndMeter) {
    struct Case {
        uint8_t note;
        int8_t cents;
        uint16_t level;
        const char* text;
        int lamp;  // -1: all dark
        uint32_t flat, sharp;
    };
    const Case cases[] = {
        {0, 0, 0xFFFF, "A", 7, kLit, kLit},        {3, -36, 0x3F, "C", 0, kRed, kDarkRed},
        {7, -35, 0x7F, "E", 1, kRed, kDarkRed},    {5, 6, 0x3FFF, "D", 8, kDarkRed, kRed},
        {10, 36, 0x7FFF, "G", 14, kDarkRed, kRed}, {11, 5, 0x1FFF, "G#", 7, kLit, kLit},
        {127, 12, 0, " ", -1, kDarkRed, kDarkRed},
    };
    Answer(0, 0, 0);
    HWND page = OpenOnPage(1);
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Answer(c.note, c.cents, c.level);
        ASSERT_TRUE(Shows([&] { return Text(page, IDC_NOTE) == c.text && Meter(page) == MeterOf(c.level); }));
        plat::RunFor(150ms);
        EXPECT_EQ(Flat(page), c.flat);
        EXPECT_EQ(Sharp(page), c.sharp);
        for (int i = 0; i < kLamps; ++i) {
            const uint32_t lit = i == kCentre ? kLit : kRed, dark = i == kCentre ? kDarkGreen : kDarkRed;
            EXPECT_EQ(Lamp(page, i), i == c.lamp ? lit : dark) << "lamp " << i;
        }
    }
}

// Each threshold lights its segment, the level one below it does not; the first poll's 0x1234 is
// the value the meter starts from, so it stays grey until another level comes.
TEST_F(TunerPageReadingsTest, TheMeterLightsEachSegmentAtItsThresholdInItsColour) {
    Answer(0, 0, 0x1234);
    HWND page = OpenOnPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Shows([&] { return tap_->ReadingsAnswered() >= 2; }));
    EXPECT_EQ(Meter(page), MeterOf(0)) << "the first poll's 0x1234 draws nothing";
    std::vector<unsigned> levels{0x1233};
    for (unsigned t : kThresholds) {
        levels.push_back(t - 1);
        levels.push_back(t);
    }
    for (unsigned level : levels) {
        SCOPED_TRACE(level);
        Answer(0, 0, static_cast<uint16_t>(level));
        EXPECT_TRUE(Shows([&] { return Meter(page) == MeterOf(level); }));
    }
}

// The note text follows every reading; the lamps and arrows are drawn only when the class changes:
// marked over on the screen, they keep the mark through a new note of the same class.
TEST_F(TunerPageReadingsTest, ANewNoteOfTheSameClassRedrawsNoLampAndNoArrow) {
    Answer(0, 0, 0x3F);
    HWND page = OpenOnPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Shows([&] { return Text(page, IDC_NOTE) == "A" && Lamp(page, kCentre) == kLit; }));
    std::vector<HWND> drawn{GetDlgItem(page, IDC_FLAT_ARROW), GetDlgItem(page, IDC_SHARP_ARROW)};
    for (int i = 0; i < kLamps; ++i) drawn.push_back(GetDlgItem(page, IDC_TUNE_LED0 + i));
    for (HWND control : drawn) Mark(control);
    for (HWND control : drawn) ASSERT_EQ(CentreColour(control), kMarked);

    Answer(2, 0, 0x3F);
    ASSERT_TRUE(Shows([&] { return Text(page, IDC_NOTE) == "B"; }));
    Answer(2, -5, 0x3F);  // still the centre's class
    plat::RunFor(350ms);
    for (HWND control : drawn) EXPECT_EQ(CentreColour(control), kMarked) << GetDlgCtrlID(control);

    Answer(2, 20, 0x3F);  // 16..20: lamp 10
    ASSERT_TRUE(Shows([&] { return Lamp(page, 10) == kRed; }));
    for (int i = 0; i < kLamps; ++i)
        if (i != 10) {
            EXPECT_EQ(Lamp(page, i), i == kCentre ? kDarkGreen : kDarkRed) << "lamp " << i;
        }
    EXPECT_EQ(Sharp(page), kRed);
    EXPECT_EQ(Flat(page), kDarkRed);
}

// The edit change that showing the driver's reference causes sends nothing; one click on the up
// arrow sends the one value above it.
TEST_F(TunerPageReadingsTest, TheUpArrowAt440SendsExactly441) {
    HWND page = OpenOnPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Text(page, IDC_REF_EDIT), "440");
    EXPECT_EQ(tap_->Count(IOCTL_PANEL_GET_TUNING_STANDARD), 1u);
    EXPECT_EQ(tap_->Count(IOCTL_PANEL_SET_TUNING_STANDARD), 0u) << "nothing sent while the page initialised";
    ASSERT_TRUE(plat::ui::Spin(GetDlgItem(page, IDC_REF_SPIN), 1));
    plat::RunFor(50ms);
    EXPECT_EQ(Text(page, IDC_REF_EDIT), "441");
    EXPECT_EQ(tap_->Values(IOCTL_PANEL_SET_TUNING_STANDARD), std::vector<uint32_t>{441});
    EXPECT_EQ(Get(IOCTL_PANEL_GET_TUNING_STANDARD), 441u);
}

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

// One pluck of a string, as a pickup gives it: the partials of a string plucked a fifth of the way
// along (amplitude sin(n pi / 5) / n^2, all starting at their crest), slightly sharp with the
// string's stiffness, each dying away faster than the one below it, after a 3 ms attack; then silence.
sim::WavFile PluckedString(double hz, double seconds) {
    sim::WavFile wav;
    wav.sampleRate = 44100;
    wav.channels = 1;
    const size_t frames = static_cast<size_t>(seconds * wav.sampleRate);
    constexpr double kPi = 3.14159265358979323846, kStiffness = 1e-4;
    std::vector<double> signal(frames);
    double peak = 0;
    for (int n = 1; n <= 12; ++n) {
        const double amplitude = std::sin(n * kPi / 5) / (n * n);
        const double partial = n * hz * std::sqrt(1 + kStiffness * n * n);
        const double decay = 0.8 + 0.25 * n * n;  // per second
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / wav.sampleRate;
            signal[i] += amplitude * std::exp(-decay * t) * std::cos(2 * kPi * partial * t);
        }
    }
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / wav.sampleRate;
        signal[i] *= std::min(1.0, t / 0.003);
        peak = std::max(peak, std::fabs(signal[i]));
    }
    for (double s : signal)
        wav.samples.push_back(static_cast<int32_t>(std::lround(s / peak * 0.85 * 0x7FFFFF)));
    return wav;
}

struct PluckCase {
    const char* name;
    double hz;
    const char* note;
    uint8_t number;  // in the reading
    int cents;       // of the string against A = 440 Hz
    int lamp;
};

void PrintTo(const PluckCase& c, std::ostream* os) {
    *os << c.name;
}

class TunerPagePluckTest : public TunerPageTest, public ::testing::WithParamInterface<PluckCase> {};

// The string's note settles on the page within half a second and stays while it sounds, its
// deviation within a few cents of the string's; the meter goes down step by step as the string dies
// away, and once it is silent the note goes blank and every lamp dark.
TEST_P(TunerPagePluckTest, ThePageFollowsAPluckedStringAsItDecays) {
    const PluckCase& c = GetParam();
    HWND page = OpenOnPage(1);
    ASSERT_NE(page, nullptr);
    plat::RunFor(300ms);
    auto wav = std::make_shared<const sim::WavFile>(PluckedString(c.hz, 6.0));
    Model().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Wav(wav, false));

    struct Seen {
        int ms;
        std::string note;
        int lamp;
        int segments;
        TunerReading reading;
    };
    std::vector<Seen> seen;
    for (int ms = 100; ms <= 6000; ms += 100) {
        plat::RunFor(100ms);
        const DWORD reading = Get(IOCTL_PANEL_GET_TUNER_READING);
        TunerReading r{};
        std::memcpy(&r, &reading, sizeof r);
        seen.push_back({ms, Text(page, IDC_NOTE), LitLamp(page), LitSegments(page), r});
    }
    // From half a second on, as long as the tuner hears the string, the page shows its note on the
    // lamp of its deviation, and the driver's cents are those of the string within a few.
    size_t sounding = 0;
    int before = kSegments;
    std::vector<bool> counts(kSegments + 1);
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.ms);
        counts[static_cast<size_t>(s.segments)] = true;
        if (s.ms < 500) continue;
        EXPECT_LE(s.segments, before) << "the meter only goes down";
        before = s.segments;
        if (s.reading.level < 0x3F) continue;
        ++sounding;
        EXPECT_EQ(s.note, c.note);
        EXPECT_EQ(s.lamp, c.lamp);
        EXPECT_EQ(s.reading.note, c.number);
        EXPECT_NEAR(s.reading.cents, c.cents, 3);
    }
    EXPECT_GE(sounding, 25u) << "the string sounds for some seconds";
    for (int n = 0; n <= 10; ++n)
        EXPECT_TRUE(counts[static_cast<size_t>(n)]) << n << " segments lit at some time";
    // Silent: seven analyses without a note blank it.
    const Seen last = seen.back();
    EXPECT_EQ(last.note, " ");
    EXPECT_EQ(last.lamp, -1);
    EXPECT_EQ(last.segments, 0);
    EXPECT_EQ(Flat(page), kDarkRed);
    EXPECT_EQ(Sharp(page), kDarkRed);
}

INSTANTIATE_TEST_SUITE_P(Strings, TunerPagePluckTest,
                         ::testing::Values(PluckCase{"A2InTune", 110.0, "A", 0, 0, 7},
                                           PluckCase{"D3Sharp", 146.832 * 1.007537, "D", 5, 13, 9},
                                           PluckCase{"E4Flat", 329.628 * 0.989656, "E", 7, -18, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dx610::test
