// The translation of the surface reports end to end: the model's surface moves, the report pipe
// carries each report to the driver, and the events, the monitor mix the model receives and the
// surface state show what the report did.
#include <gtest/gtest.h>

#include <functional>

#include "tests/dx610/report_fixture.h"
#include "usb-driver/surface/surface_state.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using sim::Button;
using sim::Encoder;
using sim::Fader;
using Events = std::vector<uint32_t>;

// Expected for gain group 4, the output, which the tests read separately from the channel groups.
constexpr sim::GainPair kUnityOutput{0x4000, 0x4000};
constexpr sim::GainPair kSilent{0, 0};
constexpr sim::GainPair kLevel192Centre{0x2DF8, 0x2E41};  // level 192, pan 128, master 255

// Unlike a fixture that boots in SetUp, this one leaves the boot to each test, because the startup
// test has to set the controls before the driver has finished ignoring reports.
class SurfaceReportTest : public ReportTest {
  protected:
    sim::GainPair Gain(size_t group) { return Model().State().gains[group]; }
    // A failed assertion in this helper leaves the helper, not the test. The test then runs on,
    // and later expectations can fail as a consequence.
    void Call(Dx610SurfaceOperation op, uint32_t a0, uint32_t a1 = 0) {
        Dx610SurfaceCall call{};
        call.operation = op;
        call.arguments[0] = a0;
        call.arguments[1] = a1;
        ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    }
    // MON toggles, so this must be called while the mode is off. A second press of MON leaves the
    // mode again.
    void EnterMonMode() {
        Press(Button::Mon);
        ASSERT_EQ(S().monMode, 1);
    }
};

TEST_F(SurfaceReportTest, TheEleventhReportIsTheFirstThatSendsAndComparesWithZero) {
    BootWith({});
    // A pointer to the live record, so the waits below can poll the countdown and the report
    // counter as the driver changes them.
    SurfaceState* s = SurfaceRecord();
    ASSERT_NE(s, nullptr);
    ASSERT_LT(SurfaceReports(), 10u) << "the controls must stand before the eleventh report";
    Model().SetFader(Fader::F3, 100);
    Model().SetButton(Button::Play, true);
    Model().TurnEncoder(Encoder::Gain, 5);
    // Stops as soon as the countdown runs out, when the ten ignored reports have passed and the
    // first counted one has not, so reportCount is still 0.
    ASSERT_TRUE(M().RunUntil([&] { return s->startupCountdown == 0; }, 1s));
    EXPECT_EQ(TakeEvents(), Events{}) << "ten reports ignored";
    EXPECT_EQ(s->reportCount, 0);
    ASSERT_TRUE(M().RunUntil([&] { return s->reportCount == 1; }, 1s));
    // There is no earlier report to compare with, so everything that differs from zero counts as a
    // change: position 100 sends 50, PLAY sends its press and the five steps of GAIN send 5.
    EXPECT_EQ(TakeEvents(), (Events{SurfaceCc(66, 50), SurfaceCc(22, 127), SurfaceCc(72, 5)}));
}

TEST_F(SurfaceReportTest, AFaderSendsHalfItsPositionOnEveryChange) {
    BootSurface();
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F1, 100); }), Events{SurfaceCc(64, 50)});
    // A change is judged on the full position, not on the value sent. From 100 to 101 both halve
    // to 50, and the event is sent all the same.
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F1, 101); }), Events{SurfaceCc(64, 50)});
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F4, 255); }), Events{SurfaceCc(67, 127)});
    EXPECT_EQ(EventsOf([](sim::Dx610Model&) {}), Events{}) << "nothing moved, nothing sent";
}

TEST_F(SurfaceReportTest, AnEncoderSendsTheSignedStepsSinceTheLastReport) {
    BootSurface();
    struct Turn {
        Encoder encoder;
        int steps;
        uint32_t event;
    };
    // The event carries the low seven bits of the signed step count: -6 becomes 128 - 6 = 122, or
    // 0x7A, and -9 becomes 119. The encoder's counter wraps at 256, so 250 plus 9 steps stands at
    // 3 and is still read as 9 steps up.
    const Turn turns[] = {
        {Encoder::Gain, 250, SurfaceCc(72, 0x7A)},  // 0 to 250 is -6 steps
        {Encoder::Gain, 9, SurfaceCc(72, 9)},       // 250 to 3
        {Encoder::Gain, -9, SurfaceCc(72, 119)},    // 3 to 250
        {Encoder::Freq, 1, SurfaceCc(73, 1)},      {Encoder::Q, -5, SurfaceCc(74, 123)},
        {Encoder::Pan, 127, SurfaceCc(77, 127)},   {Encoder::Data, -1, SurfaceCc(96, 127)},
    };
    // The three GAIN rows must run in this order, since each starts from the counter position the
    // one before left.
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.steps);
        EXPECT_EQ(EventsOf([&](sim::Dx610Model& m) { m.TurnEncoder(t.encoder, t.steps); }), Events{t.event});
    }
}

TEST_F(SurfaceReportTest, OfButtonsPressedTogetherOnlyTheFirstSpeaksAndItsLaterReleaseIsSent) {
    BootSurface();
    struct Step {
        const char* name;
        std::function<void(sim::Dx610Model&)> change;
        Events events;
    };
    // Buttons compete within a group, and each group may send one event. PLAY wins over STOP
    // although STOP is set first here, so the order of the SetButton calls does not matter. RECORD
    // and REW are in different groups and both speak, as do the four strip buttons.
    const Step steps[] = {
        {"play and stop",
         [](sim::Dx610Model& m) {
             m.SetButton(Button::Stop, true);
             m.SetButton(Button::Play, true);
         },
         {SurfaceCc(22, 127)}},
        {"stop released", [](sim::Dx610Model& m) { m.SetButton(Button::Stop, false); }, {SurfaceCc(21, 0)}},
        {"record and rew",
         [](sim::Dx610Model& m) {
             m.SetButton(Button::Rew, true);
             m.SetButton(Button::Record, true);
         },
         {SurfaceCc(23, 127), SurfaceCc(19, 127)}},
        {"bank left and right",
         [](sim::Dx610Model& m) {
             m.SetButton(Button::BankL, true);
             m.SetButton(Button::BankR, true);
         },
         {SurfaceCc(16, 127)}},
        {"strip buttons",
         [](sim::Dx610Model& m) {
             m.SetButton(Button::Sel8, true);
             m.SetButton(Button::Mute1, true);
             m.SetButton(Button::Fn3, true);
             m.SetButton(Button::Lo, true);
         },
         {SurfaceCc(47, 127), SurfaceCc(39, 127), SurfaceCc(0, 127), SurfaceCc(55, 127)}},
        {"no event",
         [](sim::Dx610Model& m) {
             m.SetButton(Button::Ana, true);
             m.SetButton(Button::DataL, true);
             m.SetDigitalStatus(sim::STATUS_CLIP_LEFT);
         },
         {}},
    };
    // Buttons stay down from row to row, so a row shows just the changes it makes itself. STOP's
    // release is sent even though its press never was.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(EventsOf(step.change), step.events);
    }
    // LO selected its band in the strip buttons row, next to sending its event.
    EXPECT_EQ(S().bandSelect[3], 1);
}

TEST_F(SurfaceReportTest, InMonModeNullTogglesTheLatchAndOnlyItsReleaseIsSent) {
    BootSurface();
    EnterMonMode();
    // The press flips the latch and stays silent. The release is sent as usual, so the host
    // receives a release without a press.
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Null, true); }), Events{});
    EXPECT_EQ(S().nullLatch, 1);
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Null, false); }),
              Events{SurfaceCc(40, 0)});
    // A copy taken before the fader moves. Without the latch, position 40 would become the level
    // and lower the gain.
    const sim::GainPair before = Gain(0);
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F1, 40); }), Events{});
    EXPECT_EQ(S().level[0], 192) << "the latch holds the level";
    EXPECT_EQ(Gain(0), before);
    // Out of MON mode NULL is an ordinary button, and the latch stays for the next MON mode.
    Press(Button::Mon);
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Null, true); }),
              Events{SurfaceCc(40, 127)});
    // The press outside MON mode has sent its event and left the latch as it was.
    EXPECT_EQ(S().nullLatch, 1);
}

TEST_F(SurfaceReportTest, InMonModeFadersSetTheLevelsAndReachTheModelAsGains) {
    BootSurface();
    EXPECT_EQ(Gain(0), kLevel192Centre);
    // Parks the fader away from 192, so that setting it to 192 inside MON mode is a real movement
    // and not a position the driver has already seen.
    Model().SetFader(Fader::F1, 1);
    EnterMonMode();  // the report that enters it sees the fader where it stood
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F1, 192); }), Events{});
    EXPECT_EQ(S().level[0], 192);
    EXPECT_EQ(Gain(0), kLevel192Centre);
    // Position 1 is the low end: the channel's level becomes 1 and its gain is fully silent. The
    // pending level follows the fader, so the panel's value and the surface's agree.
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F2, 1); }), Events{});
    EXPECT_EQ(S().level[1], 1);
    EXPECT_EQ(Gain(1), kSilent);
    EXPECT_EQ(S().pendingLevel[1], 1);
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::F3, 90); }), Events{})
        << "fader 3 does nothing";
    // The master fader still speaks, scales every channel and, in mode 0, leaves the output at unity.
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::Master, 1); }), Events{SurfaceCc(75, 0)});
    // Channel 0 still has level 192, so its silence comes from the master at 1. The event for that
    // position is 0, as half of 1 rounds down.
    EXPECT_EQ(Gain(0), kSilent);
    EXPECT_EQ(Gain(2), kSilent);
    EXPECT_EQ(Gain(4), kUnityOutput);
}

TEST_F(SurfaceReportTest, InMonModePanStepsByTenAndClampsAtBothEnds) {
    BootSurface();
    EnterMonMode();
    // No channel selected yet: PAN and DATA do nothing.
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Pan, 1); }), Events{});
    EXPECT_EQ(S().pan[0], 128);
    // A SEL press in MON mode selects and does not toggle, so the second press leaves channel 0
    // selected.
    Press(Button::Sel1);
    Press(Button::Sel1);  // and it stays selected
    EXPECT_EQ(S().monSelect[0], 1);
    struct Turn {
        Encoder encoder;
        int steps;
        uint8_t pan;
    };
    // Each row starts from the pan of the one before, ten per step: 128 + 10 = 138, then 138 - 20
    // = 118. The next two would reach 418 and -1035 and are held at 255 and 0.
    const Turn turns[] = {
        {Encoder::Pan, 1, 138},
        {Encoder::Data, -2, 118},
        {Encoder::Pan, 30, 255},
        {Encoder::Pan, -127, 0},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.steps);
        EXPECT_EQ(EventsOf([&](sim::Dx610Model& m) { m.TurnEncoder(t.encoder, t.steps); }), Events{});
        EXPECT_EQ(S().pan[0], t.pan);
        EXPECT_EQ(S().pendingPan[0], t.pan);
    }
    EXPECT_EQ(Gain(0).right, 0) << "full left";
    // From 250 one step up stops at 255.
    Call(Dx610SurfaceOperation::SetPendingMonitorPan, 0, 250);
    ASSERT_TRUE(RunReports(2));
    EXPECT_EQ(S().pan[0], 250);
    EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Pan, 1); });
    EXPECT_EQ(S().pan[0], 255);
    EXPECT_EQ(Gain(0).left, 0) << "full right";
    // With channel 2 selected DATA does nothing; SEL1 and SEL3 together select channel 2.
    EventsOf([](sim::Dx610Model& m) {
        m.SetButton(Button::Sel1, true);
        m.SetButton(Button::Sel3, true);
    });
    EXPECT_EQ(S().monSelect[2], 1);
    EXPECT_EQ(S().monSelect[0], 0);
    // DATA moved the pan of channel 0 above but leaves channel 2 at 128. PAN still works there:
    // three steps down give 98.
    EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Data, 3); });
    EXPECT_EQ(S().pan[2], 128);
    EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Pan, -3); });
    EXPECT_EQ(S().pan[2], 98);
}

TEST_F(SurfaceReportTest, InMonModeMuteTogglesTheChannelAndOutsideItIsAButton) {
    BootSurface();
    EnterMonMode();
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute2, true); }), Events{});
    EXPECT_EQ(S().mute[1], 1);
    EXPECT_EQ(S().pendingMute[1], 1);
    EXPECT_EQ(Gain(1), kSilent);
    EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute2, false); });
    EXPECT_EQ(S().mute[1], 1) << "the release changes nothing";
    // The mute flips on each press, so a second one opens the channel and its gain returns to the
    // value for level 192.
    EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute2, true); });
    EXPECT_EQ(S().mute[1], 0);
    EXPECT_EQ(Gain(1), kLevel192Centre);
    // The button has to come up before MON mode is left. If it were still down, the press below
    // would change nothing and no event would follow.
    EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute2, false); });
    Press(Button::Mon);
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute2, true); }),
              Events{SurfaceCc(1, 127)});
    EXPECT_EQ(S().mute[1], 0);
}

TEST_F(SurfaceReportTest, PendingPanelValuesAreAppliedAtTheNextReport) {
    BootSurface();
    Call(Dx610SurfaceOperation::SetPendingMonitorLevel, 0, 255);
    Call(Dx610SurfaceOperation::SetPendingMonitorLevel, 2, 100);
    Call(Dx610SurfaceOperation::SetPendingMonitorMute, 3, 1);
    Model().SetFader(Fader::F1, 30);  // disregarded in the report that applies the level
    ASSERT_TRUE(RunReports(1));
    // The level is polled in the driver's record and the gain in the model, because the gain still
    // has to travel to the device after the driver has applied the value.
    ASSERT_TRUE(M().RunUntil([&] { return S().level[0] == 255; }, 50ms));
    EXPECT_EQ(S().mute[3], 1);
    EXPECT_TRUE(M().RunUntil([&] { return Gain(3) == kSilent; }, 5ms)) << "sent with the report";
    EXPECT_EQ(S().level[2], 192) << "channels 2 and 3 take no pending level";
    EXPECT_EQ(TakeEvents(), Events{});
    // The fader moved to 30 during the report that was disregarded, so the next one sends half of
    // it, 15. Outside MON mode this movement leaves the applied level of 255 alone.
    EXPECT_EQ(EventsOf([](sim::Dx610Model&) {}), Events{SurfaceCc(64, 15)}) << "the movement shows next";
    EXPECT_EQ(S().level[0], 255);
}

TEST_F(SurfaceReportTest, AProtocolSetWhileActiveResendsTheFadersThenTheirLevelsFollow) {
    BootSurface();
    EventsOf([](sim::Dx610Model& m) {
        m.SetFader(Fader::F1, 200);
        m.SetFader(Fader::F2, 10);
        m.SetFader(Fader::Master, 255);
    });
    // Resends all five faders and all five encoders, moved or not. Faders 3 and 4 still stand at
    // 0, and the encoders report zero steps.
    Call(Dx610SurfaceOperation::SetSurfaceProtocol, 0);
    const Events events = EventsOf([](sim::Dx610Model&) {});
    EXPECT_EQ(events, (Events{SurfaceCc(64, 100), SurfaceCc(65, 5), SurfaceCc(66, 0), SurfaceCc(67, 0),
                              SurfaceCc(75, 127), SurfaceCc(72, 0), SurfaceCc(73, 0), SurfaceCc(74, 0),
                              SurfaceCc(77, 0), SurfaceCc(96, 0)}));
    // The levels take the full positions 200 and 10, not the halved values of the events, and they
    // do so here without MON mode.
    EXPECT_EQ(S().level[0], 200);
    EXPECT_EQ(S().level[1], 10);
}

TEST_F(SurfaceReportTest, OneSlipInABlinkPeriodUnlocksAndAQuietPeriodLocksAgain) {
    BootSurface();
    // One blink period from its first report to its judgement, SLIP seen in one report of it or none.
    auto period = [&](bool slip) {
        // Waits for the first report of a period, so the SLIP set next falls inside that period
        // and not across its end.
        ASSERT_TRUE(M().RunUntil([&] { return S().reportCount == 1; }, 1s));
        if (slip) Model().SetDigitalStatus(sim::STATUS_SLIP);
        ASSERT_TRUE(RunReports(1));
        // Cleared well before the judgement, so the driver has to remember a SLIP it saw in one
        // report. Waiting for the count to return to 0 then ends the call right after the
        // judgement.
        Model().SetDigitalStatus(0);
        ASSERT_TRUE(M().RunUntil([&] { return S().reportCount == 0; }, 1s));
    };
    struct Period {
        bool slip;
        ULONG lock;
        uint8_t status;
    };
    // The second SLIP period matches the last judgement: what it gathered must still be cleared.
    const Period periods[] = {{false, LOCK_LOCKED, 0},
                              {true, LOCK_UNLOCKED, sim::STATUS_SLIP},
                              {true, LOCK_UNLOCKED, sim::STATUS_SLIP},
                              {false, LOCK_LOCKED, 0}};
    // Each call returns with the count at 0, so the next one starts with the period that follows
    // directly. The last row, a quiet period after two with SLIP, must come back to locked with a
    // status of 0.
    for (const Period& p : periods) {
        SCOPED_TRACE(p.slip);
        period(p.slip);
        EXPECT_EQ(S().lockState, p.lock);
        EXPECT_EQ(S().digitalStatus, p.status);
    }
}

}  // namespace
}  // namespace dx610::test
