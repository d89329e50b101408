// The emulation protocol end to end: the model's surface moves, the driver reports the eight-strip
// layout behind the bank shift, and the model shows the shift on its BANK LEDs.
#include <gtest/gtest.h>

#include <functional>

#include "tests/dx610/report_fixture.h"

namespace dx610::test {
namespace {

using sim::Button;
using sim::Encoder;
using sim::Fader;
using Events = std::vector<uint32_t>;
using Change = std::function<void(sim::Dx610Model&)>;

// These numbers index the model's LED state. They are a pair: with the shift off LED 26 is lit and
// LED 27 dark, with the shift on the reverse.
constexpr size_t kLedShiftOff = 26;
constexpr size_t kLedShiftOn = 27;

// Captures the button and its level by value, so the returned change can sit in a table and run
// after Hold has returned. It sets the level once and never restores it, so a test that needs the
// button up again has to pass a second change with false.
Change Hold(Button button, bool down) {
    return [=](sim::Dx610Model& m) { m.SetButton(button, down); };
}

// Boots every test with SurfaceMode 1, so a test starts in the emulation protocol and turns the
// shift on itself when it needs the second layer.
class SurfaceEmulationTest : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        BootSurface({RegistrySetting::Dword("SurfaceMode", 1)});
    }
    // The strip controls after a shift step: fader 3, SEL1 down and up, MUTE2 down and up.
    Events StripEvents() {
        // The counter makes the position alternate between 101 and 100. Each call is therefore a
        // real movement, while both positions halve to 50, so the expected event stays the same. A
        // fixed position would send nothing from the second call on.
        const int position = 100 + ++faderMoves_ % 2;  // a move that still sends 50
        Events all = EventsOf([=](sim::Dx610Model& m) { m.SetFader(Fader::F3, position); });
        // Each level goes through its own EventsOf call, so the events are collected in the order
        // SEL1 down, SEL1 up, MUTE2 down, MUTE2 up. The expected lists rely on that order.
        for (Button b : {Button::Sel1, Button::Mute2}) {
            for (bool down : {true, false}) {
                const Events e = EventsOf(Hold(b, down));
                all.insert(all.end(), e.begin(), e.end());
            }
        }
        return all;
    }
    // Checks both LEDs against one state snapshot. If both are lit or both are dark, the result is
    // false for either argument, so a change that forgets to clear the other LED is caught.
    bool ShiftLeds(bool on) {
        const sim::DeviceState d = Model().State();
        return d.Led(kLedShiftOn) == on && d.Led(kLedShiftOff) == !on;
    }

  private:
    int faderMoves_ = 0;
};

TEST_F(SurfaceEmulationTest, BankButtonsDriveTheShiftAndTheStripsFollowIt) {
    // One bank button edge with what it sends. The shiftAfter value is compared with the driver's
    // state and also picks the strip list, so it must be 0 or 1.
    struct Step {
        const char* name;
        Button bank;
        bool down;
        Events events;
        uint8_t shiftAfter;
    };
    // Both buttons toggle the shift going down; BANKL speaks when it turns it on, BANKR when it turns it off.
    const Step steps[] = {
        {"BANKL down, shift off", Button::BankL, true, {SurfaceCc(16, 127)}, 1},
        {"BANKL up, shift on", Button::BankL, false, {SurfaceCc(16, 0)}, 1},
        {"BANKL down, shift on", Button::BankL, true, {}, 0},
        {"BANKL up, shift off", Button::BankL, false, {}, 0},
        {"BANKR down, shift off", Button::BankR, true, {}, 1},
        {"BANKR up, shift on", Button::BankR, false, {}, 1},
        {"BANKR down, shift on", Button::BankR, true, {SurfaceCc(17, 127)}, 0},
        {"BANKR up, shift off", Button::BankR, false, {SurfaceCc(17, 0)}, 0},
    };
    // Indexed by the shift. With the shift on, each strip controller lies four higher: fader 3
    // goes from 66 to 70, SEL1 from 32 to 36 and MUTE2 from 1 to 5.
    const Events strips[2] = {
        {SurfaceCc(66, 50), SurfaceCc(32, 127), SurfaceCc(32, 0), SurfaceCc(1, 127), SurfaceCc(1, 0)},
        {SurfaceCc(70, 50), SurfaceCc(36, 127), SurfaceCc(36, 0), SurfaceCc(5, 127), SurfaceCc(5, 0)},
    };
    EXPECT_TRUE(ShiftLeds(false));
    // The rows form one sequence, because the shift left by a row is the starting point of the
    // next: 1, 1, 0, 0, 1, 1, 0, 0. Reordering or removing a row changes what the later ones
    // should see.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(EventsOf(Hold(step.bank, step.down)), step.events);
        EXPECT_EQ(S().emulationShift, step.shiftAfter);
        EXPECT_TRUE(ShiftLeds(step.shiftAfter != 0));
        // The strips are tried after releases as well as presses, which shows that letting go of a
        // bank button leaves the layer alone.
        EXPECT_EQ(StripEvents(), strips[step.shiftAfter]);
    }
}

// Every control of the surface in both layers: the controller it sends (none for -1), as the host
// receives it, for a move and for a press and release.
TEST_F(SurfaceEmulationTest, EveryControlSendsItsControllerInBothLayers) {
    constexpr int kNone = -1;
    // One control and its controller in each layer. The fader flag decides how the loop drives it:
    // a fader gets one movement, a button gets a press and a release.
    struct Control {
        const char* name;
        std::function<void(sim::Dx610Model&, int)> move;  // the move's number keeps positions new
        bool fader;
        int controller[2];  // shift off, shift on
    };
    // The position is twice the value expected on the wire: move 1 sets 22, which is sent as 11.
    // Steps of two make every move change the halved value too, not just the position.
    auto fader = [](Fader f) { return [f](sim::Dx610Model& m, int n) { m.SetFader(f, 20 + 2 * n); }; };
    // Here the move number acts as the level: 0 presses the button and 1 releases it.
    auto button = [](Button b) { return [b](sim::Dx610Model& m, int n) { m.SetButton(b, n % 2 == 0); }; };
    const Control controls[] = {
        {"fader 1", fader(Fader::F1), true, {64, 68}},
        {"fader 2", fader(Fader::F2), true, {65, 69}},
        {"fader 3", fader(Fader::F3), true, {66, 70}},
        {"fader 4", fader(Fader::F4), true, {67, 71}},
        {"master fader", fader(Fader::Master), true, {75, 75}},
        {"SEL1", button(Button::Sel1), false, {32, 36}},
        {"SEL2", button(Button::Sel2), false, {33, 37}},
        {"SEL3", button(Button::Sel3), false, {34, 38}},
        {"SEL4", button(Button::Sel4), false, {35, 39}},
        {"MUTE1", button(Button::Mute1), false, {0, 4}},
        {"MUTE2", button(Button::Mute2), false, {1, 5}},
        {"MUTE3", button(Button::Mute3), false, {2, 6}},
        {"MUTE4", button(Button::Mute4), false, {3, 7}},
        {"SEL5", button(Button::Sel5), false, {kNone, kNone}},
        {"SEL6", button(Button::Sel6), false, {kNone, kNone}},
        {"SEL7", button(Button::Sel7), false, {kNone, kNone}},
        {"SEL8", button(Button::Sel8), false, {kNone, kNone}},
        {"MUTE5", button(Button::Mute5), false, {kNone, kNone}},
        {"MUTE6", button(Button::Mute6), false, {kNone, kNone}},
        {"MUTE7", button(Button::Mute7), false, {kNone, kNone}},
        {"MUTE8", button(Button::Mute8), false, {kNone, kNone}},
        {"HI", button(Button::Hi), false, {kNone, kNone}},
        {"HIMID", button(Button::HiMid), false, {kNone, kNone}},
        {"LOMID", button(Button::LoMid), false, {kNone, kNone}},
        {"LO", button(Button::Lo), false, {kNone, kNone}},
        {"AUX1", button(Button::Aux1), false, {kNone, kNone}},
        {"AUX2", button(Button::Aux2), false, {kNone, kNone}},
        {"AUX3", button(Button::Aux3), false, {kNone, kNone}},
        {"AUX4", button(Button::Aux4), false, {kNone, kNone}},
        {"ASN", button(Button::Asn), false, {kNone, kNone}},
        {"FN1", button(Button::Fn1), false, {kNone, kNone}},
        {"FN2", button(Button::Fn2), false, {kNone, kNone}},
        {"FN3", button(Button::Fn3), false, {kNone, kNone}},
    };
    const Encoder silentEncoders[] = {Encoder::Gain, Encoder::Freq, Encoder::Q, Encoder::Pan};
    // Counts on across both layers. If it restarted for the second layer, fader 1 would be set to
    // 22 again, nothing would have moved and the expected event would be missing.
    int moves = 0;
    for (uint8_t layer : {0, 1}) {
        // The first pass uses the layer that stands after boot. The assertion below ends the test
        // if the shift is not as expected, since every strip row would then fail for the same
        // reason.
        if (layer) Press(Button::BankL);
        ASSERT_EQ(S().emulationShift, layer);
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (layer ? ", shift on" : ", shift off"));
            const int cc = c.controller[layer];
            if (c.fader) {
                const int n = ++moves;
                // Half of the position 20 + 2n. The ten fader moves of the two layers give values
                // 11 to 20.
                const auto value = static_cast<uint8_t>(10 + n);
                EXPECT_EQ(EventsOf([&](sim::Dx610Model& m) { c.move(m, n); }),
                          cc == kNone ? Events{} : Events{SurfaceCc(static_cast<uint8_t>(cc), value)});
                continue;
            }
            for (int n : {0, 1}) {  // down, up
                const uint8_t value = n == 0 ? 127 : 0;
                EXPECT_EQ(EventsOf([&](sim::Dx610Model& m) { c.move(m, n); }),
                          cc == kNone ? Events{} : Events{SurfaceCc(static_cast<uint8_t>(cc), value)});
            }
        }
        // Four encoders are silent in both layers. DATA is tested apart below because it does
        // send.
        for (Encoder e : silentEncoders) {
            SCOPED_TRACE(static_cast<int>(e));
            EXPECT_EQ(EventsOf([&](sim::Dx610Model& m) { m.TurnEncoder(e, 2); }), Events{});
        }
        // One step down is -1 in seven bits, 0x7F. DATA uses its own controller 96 here because
        // the loop above has released every SEL button again.
        EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Data, -1); }),
                  Events{SurfaceCc(96, 0x7F)});
    }
}

// The shift starts off, so if both buttons toggled it, it would end at 0 again. The expected 1
// shows that BANKR is passed over entirely.
TEST_F(SurfaceEmulationTest, BankLeftWinsWhenBothChangeInOneReport) {
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) {
                  m.SetButton(Button::BankL, true);
                  m.SetButton(Button::BankR, true);
              }),
              Events{SurfaceCc(16, 127)});
    EXPECT_EQ(S().emulationShift, 1);
}

// With strips held, DATA sends controller 77 once per held SEL. The events are identical and do
// not tell which strips were meant, so two held buttons give the same event twice.
TEST_F(SurfaceEmulationTest, DataSpeaksOnceForEveryHeldSelAndOtherwiseAsItself) {
    struct Case {
        const char* name;
        std::vector<Button> held;
        Events events;
    };
    const Case cases[] = {
        {"SEL2 held", {Button::Sel2}, {SurfaceCc(77, 1)}},
        {"SEL1 and SEL2 held", {Button::Sel1, Button::Sel2}, {SurfaceCc(77, 1), SurfaceCc(77, 1)}},
        {"none held", {}, {SurfaceCc(96, 1)}},
        {"SEL6 is no strip", {Button::Sel6}, {SurfaceCc(96, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The events of these presses are dropped here, as the test is about the DATA turn alone.
        for (Button b : c.held) EventsOf(Hold(b, true));
        EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Data, 1); }), c.events);
        // Without these releases the SEL buttons would stay held into the next row, and the "none
        // held" row would send controller 77.
        for (Button b : c.held) EventsOf(Hold(b, false));
    }
}

TEST_F(SurfaceEmulationTest, TheButtonsAndEncodersOutsideTheLayoutSendNothing) {
    const Change silent[] = {
        [](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Gain, 3); },
        [](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Freq, -2); },
        [](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Q, 1); },
        [](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Pan, 4); },
        Hold(Button::Hi, true),
        Hold(Button::Hi, false),
        Hold(Button::Aux1, true),
        Hold(Button::Fn3, true),
        Hold(Button::Sel6, true),
        Hold(Button::Mute8, true),
    };
    // Apart from HI, the buttons in the table are not released, so later rows run with earlier
    // ones still down.
    for (size_t k = 0; k < std::size(silent); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(EventsOf(silent[k]), Events{});
    }
    // The selection is still there after the release of HI, so it follows the press and not the
    // held level.
    EXPECT_EQ(S().bandSelect[0], 1) << "HI still selects its band";
    EXPECT_EQ(S().bandSelect[3], 0);
    EXPECT_TRUE(Model().State().Led(39)) << "and the band LEDs show it";
    // The controls shared with the native protocol still send as there.
    EXPECT_EQ(EventsOf(Hold(Button::Play, true)), Events{SurfaceCc(22, 127)});
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.SetFader(Fader::Master, 255); }),
              Events{SurfaceCc(75, 127)});
}

TEST_F(SurfaceEmulationTest, ASelReleasedInMonModeStaysHeldForData) {
    // SEL1 goes down before MON mode is entered and comes up inside it. That release is not sent
    // and does not end the hold, so after leaving the mode DATA still speaks as 77 and not as 96.
    EventsOf(Hold(Button::Sel1, true));
    Press(Button::Mon);
    EXPECT_EQ(EventsOf(Hold(Button::Sel1, false)), Events{}) << "MON mode selects the channel";
    Press(Button::Mon);
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Data, 2); }),
              Events{SurfaceCc(77, 2)});
}

TEST_F(SurfaceEmulationTest, AFullResendUsesTheShiftedFadersAndResendsDataOnly) {
    // These positions return halved in the resend: 20 as 10, 200 as 100 and 100 as 50. SEL3 is
    // left down on purpose, since it turns the resent DATA event into controller 77.
    EventsOf([](sim::Dx610Model& m) {
        m.SetFader(Fader::F1, 20);
        m.SetFader(Fader::F4, 200);
        m.SetFader(Fader::Master, 100);
        m.SetButton(Button::Sel3, true);
    });
    Press(Button::BankL);
    Dx610SurfaceCall call{};
    call.operation = Dx610SurfaceOperation::SetSurfaceProtocol;
    // The protocol is already 1, so the call changes no mode. It is used for the full resend it
    // causes.
    call.arguments[0] = 1;
    ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    // The change is empty, so all these events come from the resend. The strips use their shifted
    // numbers 68 to 71, the master stays at 75, and DATA reports zero steps.
    EXPECT_EQ(EventsOf([](sim::Dx610Model&) {}),
              (Events{SurfaceCc(68, 10), SurfaceCc(69, 0), SurfaceCc(70, 0), SurfaceCc(71, 100),
                      SurfaceCc(75, 50), SurfaceCc(77, 0)}));
}

TEST_F(SurfaceEmulationTest, ASelHeldWhileTheNativeProtocolRanIsNotHeldForData) {
    Dx610SurfaceCall call{};
    call.operation = Dx610SurfaceOperation::SetSurfaceProtocol;
    call.arguments[0] = 0;
    ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    // Pressed under the native protocol and kept down over the switch back, so the emulation never
    // sees the press itself.
    EventsOf(Hold(Button::Sel3, true));
    call.arguments[0] = 1;
    ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    // Lets the resend after the switch pass, so that the next check sees the events of the DATA
    // turn alone.
    EventsOf([](sim::Dx610Model&) {});
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Data, 1); }),
              Events{SurfaceCc(96, 1)});
    // The release is still sent as SEL3's own event. The press that follows happens under the
    // emulation, and from then on DATA counts the strip as held.
    EXPECT_EQ(EventsOf(Hold(Button::Sel3, false)), Events{SurfaceCc(34, 0)});
    EventsOf(Hold(Button::Sel3, true));
    EXPECT_EQ(EventsOf([](sim::Dx610Model& m) { m.TurnEncoder(Encoder::Data, 1); }),
              Events{SurfaceCc(77, 1)});
}

}  // namespace
}  // namespace dx610::test
