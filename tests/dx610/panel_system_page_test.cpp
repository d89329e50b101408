// The DX610cp system page against the DX610 driver on the model: the slider's position from the
// stored buffer size and the size it sends, the mode boxes, a new latency reaching a streaming ASIO
// host as its reset request, and the MIDI-only mode that the device's next start applies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "control-panel/resources/resource_ids.h"
#include "platform/kernel/registry.h"
#include "platform/ui/screen.h"
#include "shared/control_codes.h"
#include "sim/machine.h"
#include "tests/dx610/control_panel_fixture.h"
#include "tests/support/asio_host.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using plat::asio::HostEvent;

class SystemPageTest : public PanelPageTest {};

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

size_t Resets(const plat::asio::AsioHost& host) {
    size_t resets = 0;
    for (const HostEvent& e : host.Callbacks("asioMessage")) resets += e.argument == kAsioResetRequest;
    return resets;
}

// The host streams at 256 frames when the user moves the slider to 1024: the driver keeps streaming
// at 256 and asks for a reset at its next status poll; the host stops, disposes, initialises again
// and creates its buffers at the preferred size the driver then reports, and streams at it.
TEST_F(SystemPageTest, ANewLatencyWhileAHostStreamsReachesItAsAResetAndItStreamsAtTheNewSize) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return host->SwitchCount() >= 5; }, 1s));
    HWND page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Pos(page, IDC_LATENCY), 0);

    ASSERT_TRUE(plat::ui::MoveSlider(GetDlgItem(page, IDC_LATENCY), 2));
    plat::RunFor(20ms);
    EXPECT_EQ(Get(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 256u) << "deferred while the host streams";
    EXPECT_EQ(plat::RegistryGetDword(sim::kDx610ParametersPath, "AsioBufferSize"), std::optional<DWORD>(256));
    ASSERT_TRUE(M().RunUntil([&] { return Resets(*host) == 1; }, 1s)) << "the 50th switch polls";
    const std::vector<HostEvent> beforeReset = host->Callbacks("bufferSwitchTimeInfo");
    ASSERT_GE(beforeReset.size(), 2u);
    EXPECT_EQ(beforeReset.back().info.samplePosition.lo -
                  beforeReset[beforeReset.size() - 2].info.samplePosition.lo,
              256u);

    // The host's reset, outside the callback as hosts do it.
    ASSERT_EQ(host->Stop(), ASE_OK);
    ASSERT_EQ(host->DisposeBuffers(), ASE_OK);
    ASSERT_EQ(host->Init(), ASIOTrue);
    int32_t min = 0, max = 0, preferred = 0, granularity = -1;
    ASSERT_EQ(host->GetBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, 1024);
    EXPECT_EQ(min, 1024);
    EXPECT_EQ(max, 1024);
    int32_t input = 0, output = 0;
    ASSERT_EQ(host->GetLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, 1024 + 44 + 31);
    EXPECT_EQ(output, 150 + 308 + 2 * 1024 + 30);
    EXPECT_EQ(Get(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), 1024u);

    // Each new half holds 1024 frames of input A's ramp, one after the other.
    std::atomic<int> whole{0}, broken{0};
    const ASIOBufferInfo* inputA = nullptr;
    host->OnBufferSwitch([&](int32_t index) {
        const auto* words = static_cast<const uint32_t*>(inputA->buffers[index]);
        const uint32_t first = sim::RampCounter(FromUpper24(words[0]));
        const uint32_t last = sim::RampCounter(FromUpper24(words[1023]));
        ++((last - first) == 1023 ? whole : broken);
    });
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}, preferred), ASE_OK);
    inputA = &host->Buffers()[0];
    const size_t switchesBefore = host->Callbacks("bufferSwitchTimeInfo").size();
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return whole >= 6; }, 2s));
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(broken.load(), 0);
    const std::vector<HostEvent> after = host->Callbacks("bufferSwitchTimeInfo");
    ASSERT_GE(after.size(), switchesBefore + 6);
    for (size_t k = switchesBefore + 1; k < switchesBefore + 6; ++k) {
        SCOPED_TRACE(k - switchesBefore);
        EXPECT_EQ(after[k].info.samplePosition.lo - after[k - 1].info.samplePosition.lo, 1024u);
        EXPECT_NEAR(static_cast<double>(after[k].timeMs - after[k - 1].timeMs), 1000.0 * 1024 / 44100, 2.0);
    }
    EXPECT_EQ(Resets(*host), 1u);
    EXPECT_EQ(Pos(page, IDC_LATENCY), 2);
    host->OnBufferSwitch(nullptr);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

// The mode chosen on the page is stored and the device runs on in full mode; the user plugs the
// device in again with the panel still open, and it comes up MIDI only: the ASIO driver finds the
// device but no audio, and a stream started on it moves no audio over the bus.
TEST_F(SystemPageTest, MidiOnlyModeChosenOnThePageTakesEffectAtTheDevicesNextStart) {
    HWND page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(plat::ui::Click(GetDlgItem(page, IDC_MIDI_ONLY)));
    plat::RunFor(20ms);
    EXPECT_EQ(Get(IOCTL_PANEL_GET_MIDI_ONLY_MODE), 1u);
    EXPECT_EQ(plat::RegistryGetDword(sim::kDx610ParametersPath, "MidiOnlyMode"), std::optional<DWORD>(1));
    {
        auto host = LoadedHost("before.exe", false);
        ASSERT_NE(host->Driver(), nullptr);
        EXPECT_EQ(host->Init(), ASIOTrue) << "not before the next start";
        ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
        ASSERT_EQ(host->Start(), ASE_OK);
        EXPECT_TRUE(M().RunUntil([&] { return host->SwitchCount() >= 3; }, 1s));
        EXPECT_EQ(host->Stop(), ASE_OK);
        EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
    }

    CloseClient();
    Unplug();
    const size_t capturedBefore = SentPackets().size();
    Plug();
    ASSERT_NE(Fdo(1), nullptr) << "a new function device for the device plugged in again";
    M().RunFor(500ms);
    auto host = LoadedHost("after.exe", false);
    ASSERT_NE(host->Driver(), nullptr);
    EXPECT_EQ(host->Init(), ASIOFalse);
    EXPECT_EQ(host->ErrorMessage(), "Error during Velmor ASIO Init")
        << "the device is there, its audio is not";
    EXPECT_EQ(Get(IOCTL_PANEL_GET_MIDI_ONLY_MODE), 1u);

    AsioHost raw;
    ASSERT_TRUE(raw.DeviceOpen());
    EXPECT_EQ(raw.Open().readyTag, 0u);
    ASSERT_TRUE(raw.CreateBuffers({32, 256, {0}, {0}}).ok);
    ASSERT_TRUE(raw.Start().ok);
    M().RunFor(500ms);
    EXPECT_EQ(raw.Releases(0), 0u) << "no period in MIDI-only mode";
    EXPECT_EQ(SentPackets().size(), capturedBefore) << "no capture traffic on the bus";
    raw.Stop();
    raw.Dispose();
    raw.Close();

    // The sheet that held the first device's handle closes; the new device stays found.
    ASSERT_TRUE(CloseSheet(Sheet(page), Ui()));
    M().RunFor(100ms);
    auto later = LoadedHost("later.exe", false);
    EXPECT_EQ(later->Init(), ASIOFalse);
    EXPECT_EQ(later->ErrorMessage(), "Error during Velmor ASIO Init");
}

}  // namespace
}  // namespace dx610::test
