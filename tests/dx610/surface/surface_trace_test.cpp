// The diagnostic trace of the surface reports and its test actions, on and off by DX830Diag.
#include <gtest/gtest.h>

#include <functional>

#include "tests/dx610/report_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using sim::Button;
using sim::Encoder;
using sim::Fader;

// Each test boots through BootTraced with its own diag value, changes the simulated device, lets
// reports run and compares the trace lines taken since.
class SurfaceTraceTest : public ReportTest {
  protected:
    // Lines traced during the start are thrown away here, so a later take holds only what the test
    // caused. A failed ASSERT leaves this helper only, not the calling test.
    void BootTraced(uint32_t diag) {
        BootWith({DiagSwitch(diag)});
        ASSERT_TRUE(RunReports(2));
        TakeTraceLines();
    }
    // What the reports after the change traced.
    std::vector<std::string> TraceOf(const std::function<void(sim::Dx610Model&)>& change) {
        change(M().Device());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value. Three reports run, so a change that printed on every report would
        // show up as repeated lines.
        EXPECT_TRUE(RunReports(3));
        return TakeTraceLines();
    }
    // True only if all 48 LEDs match in one snapshot; with some lit and some dark it is false for
    // either argument.
    bool Leds0To47(bool lit) {
        const sim::DeviceState state = M().Device().State();
        for (size_t n = 0; n < 48; ++n)
            if (state.Led(n) != lit) return false;
        return true;
    }
};

struct TraceCase {
    const char* name;
    std::function<void(sim::Dx610Model&)> change;
    std::vector<std::string> lines;
};

TEST_F(SurfaceTraceTest, EachChangeOfTheReportPrintsItsLinesInReportOrder) {
    BootTraced(1);
    // The cases share one boot and each starts from the state the previous one left, so their
    // order matters: status 0x45 after 0x05 adds only 0x40 and prints one line, and clearing to
    // 0x00 prints three.
    const TraceCase cases[] = {
        {"fader", [](sim::Dx610Model& m) { m.SetFader(Fader::F1, 128); }, {"DX-610 : Fader[1] = 128"}},
        {"master and fader 4",
         [](sim::Dx610Model& m) {
             // Set before fader 4 but expected after it: lines follow the report's order, not the
             // order of the changes.
             m.SetFader(Fader::Master, 255);
             m.SetFader(Fader::F4, 7);
         },
         {"DX-610 : Fader[4] = 7", "DX-610 : Fader[9] = 255"}},
        {"status",
         [](sim::Dx610Model& m) { m.SetDigitalStatus(0x05); },
         {"DX-610 : INACTIVE 1", "DX-610 : SLIP 1"}},
        {"clip", [](sim::Dx610Model& m) { m.SetDigitalStatus(0x45); }, {"DX-610 : CLIP-LEFT down"}},
        {"status cleared",
         [](sim::Dx610Model& m) { m.SetDigitalStatus(0x00); },
         {"DX-610 : INACTIVE 0", "DX-610 : SLIP 0", "DX-610 : CLIP-LEFT up"}},
        {"buttons of two bytes",
         [](sim::Dx610Model& m) {
             m.SetButton(Button::Fn3, true);
             m.SetButton(Button::Play, true);
             m.SetButton(Button::Record, true);
         },
         {"DX-610 : RECORD down", "DX-610 : PLAY down", "DX-610 : FN3 down"}},
        {"release", [](sim::Dx610Model& m) { m.SetButton(Button::Play, false); }, {"DX-610 : PLAY up"}},
        {"encoders",
         [](sim::Dx610Model& m) {
             // A turn of -1 is expected as 255, its value as an unsigned byte.
             m.TurnEncoder(Encoder::Data, -1);
             m.TurnEncoder(Encoder::Gain, 3);
         },
         {"DX-610 : GAIN 3", "DX-610 : DATA 255"}},
        {"nothing changed", [](sim::Dx610Model&) {}, {}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceOf(c.change), c.lines);
    }
}

TEST_F(SurfaceTraceTest, WithoutTheSwitchNothingIsTraced) {
    for (uint32_t diag : {0u, 2u}) {
        SCOPED_TRACE(diag);
        BootTraced(diag);
        const std::vector<std::string> lines = TraceOf([](sim::Dx610Model& m) {
            m.SetFader(Fader::F1, 128);
            m.SetButton(Button::Set, true);
            m.SetDigitalStatus(0x04);
        });
        if (diag == 0) {
            EXPECT_EQ(lines, std::vector<std::string>{});
            EXPECT_EQ(Pipe().setLatch, 0u);
        } else {
            EXPECT_EQ(lines.size(), 3u);  // any non-zero value turns it on
            EXPECT_EQ(Pipe().setLatch, 1u);
        }
        // Ends this boot so that the next diag value starts a fresh one.
        ShutDown();
    }
}

TEST_F(SurfaceTraceTest, RewLightsLeds0To47WhileHeldAndSetRaisesTheLatch) {
    BootTraced(1);
    M().Device().SetButton(Button::Rew, true);
    EXPECT_TRUE(M().RunUntil([&] { return Leds0To47(true); }, 100ms));
    M().Device().SetButton(Button::Rew, false);
    EXPECT_TRUE(M().RunUntil([&] { return Leds0To47(false); }, 100ms));

    // Holding REW must not raise the latch; only SET does.
    EXPECT_EQ(Pipe().setLatch, 0u);
    M().Device().SetButton(Button::Set, true);
    ASSERT_TRUE(RunReports(2));
    EXPECT_EQ(Pipe().setLatch, 1u);
}

TEST_F(SurfaceTraceTest, AFailedTransferIsTracedToo) {
    BootTraced(1);
    M().Device().SetFader(Fader::F2, 9);
    // The report failed, so the buffer still holds the last good one: only a change shows.
    M().Device().AddFault(0x84, sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING));
    ASSERT_TRUE(M().RunUntil([&] { return Pipe().recoveries == 1 && Pipe().state == 2; }, 1s));
    EXPECT_EQ(TakeTraceLines(), std::vector<std::string>{});
    ASSERT_TRUE(RunReports(2));
    // The change is traced once, by the first good report after the recovery, so the failed
    // transfer does not lose it.
    EXPECT_EQ(TakeTraceLines(), std::vector<std::string>{"DX-610 : Fader[2] = 9"});
}

}  // namespace
}  // namespace dx610::test
