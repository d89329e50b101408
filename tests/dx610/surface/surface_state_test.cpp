// The surface state's record and its accessors: what a new record holds, the requests that wait for
// the next processed report (stored as a value and a flag), the rate that readers see at once, and
// the change notification.
#include <gtest/gtest.h>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "tests/dx610/surface_fixture.h"

namespace dx610::test {
namespace {

class SurfaceStateTest : public SurfaceTest {
  protected:
    Dx610SurfaceCall Call(Op op, SurfaceState* record = nullptr) {
        Dx610SurfaceCall call{};
        call.operation = op;
        call.record = record;
        EXPECT_EQ(SurfaceCall(call), STATUS_SUCCESS);
        return call;
    }
    Bytes MonitorMix(SurfaceState* record = nullptr) {
        Dx610SurfaceCall call = Call(Op::GetMonitorMix, record);
        return Bytes(std::begin(call.bytes), std::end(call.bytes));
    }
    Bytes MixAndPending() {
        Bytes bytes = MonitorMix();
        for (const auto* pending : {S().pendingLevel, S().pendingPan, S().pendingMute})
            for (int c = 0; c < 4; ++c) bytes.push_back(pending[c]);
        return bytes;
    }
    // A change-notification event of the test's, registered as a client's would be.
    void RegisterEvent(PKEVENT event) {
        Dx610SurfaceCall call{};
        call.operation = Op::SetNotifyEvent;
        call.event = event;
        EXPECT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    }
};

TEST_F(SurfaceStateTest, ANewRecordHoldsItsCreationValues) {
    SurfaceState* fresh = Call(Op::CreateRecord).record;
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(MonitorMix(fresh), (Bytes{0xC0, 0xC0, 0xC0, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00,
                                        0x00, 0x44, 0xAC, 0x01, 0x00, 0x00, 0x00}));
    const SurfaceState& s = *fresh;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(s.pendingLevel[c], 192);
        EXPECT_EQ(s.pendingPan[c], 128);
        EXPECT_EQ(s.pendingMute[c], 0);
        EXPECT_EQ(s.monSelect[c], 0);
    }
    EXPECT_EQ(
        (std::array<int, 4>{s.hostBandLamp[0], s.hostBandLamp[1], s.hostBandLamp[2], s.hostBandLamp[3]}),
        (std::array<int, 4>{0, 0, 0, 1}));
    EXPECT_EQ((std::array<int, 4>{s.bandSelect[0], s.bandSelect[1], s.bandSelect[2], s.bandSelect[3]}),
              (std::array<int, 4>{0, 0, 0, 1}));
    EXPECT_EQ(s.startupCountdown, 10);
    EXPECT_EQ(s.blinkPhase, 1);
    EXPECT_EQ(s.masterPosition, 0);
    EXPECT_EQ(s.rampState, 0);
    EXPECT_EQ(s.controlShadow, 0);
    EXPECT_EQ(s.surfaceActive, 0);
    EXPECT_EQ(s.lockState, 0u);
    EXPECT_EQ(s.inputSwitchRequest, 0);
    EXPECT_EQ(s.rateRequest, 0);
    Call(Op::FreeRecord, fresh);
    ExpectNoTransfer();  // making a record writes nothing to the device

    // The start changed nothing of the live mix either.
    EXPECT_EQ(MonitorMix(), (Bytes{0xC0, 0xC0, 0xC0, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00,
                                   0x44, 0xAC, 0x01, 0x00, 0x00, 0x00}));
}

TEST_F(SurfaceStateTest, TheMonitorMixReadsBackTheLiveValuesInTheirOrder) {
    for (uint8_t c = 0; c < 4; ++c) {
        S().level[c] = static_cast<uint8_t>(10 + c);
        S().pan[c] = static_cast<uint8_t>(20 + c);
        S().mute[c] = c & 1;
    }
    S().digitalInput = 1;
    S().digitalStatus = 4;
    Run(Op::RequestSampleRate, 1);
    Run(Op::SetWordLength24, 0);
    TakeTransfers(32);
    EXPECT_EQ(MonitorMix(), (Bytes{10, 11, 12, 13, 20, 21, 22, 23, 0, 1, 0, 1, 0x80, 0xBB, 0, 1, 4, 0}));
}

// Stored for the next processed report; the live mix waits for it, and channels above 3 are ignored.
TEST_F(SurfaceStateTest, PendingMonitorValuesWaitForTheNextReport) {
    struct Case {
        const char* name;
        Op operation;
        uint8_t channel, value;
        SharedByte (SurfaceState::*pending)[4];
        SharedByte (SurfaceState::*live)[4];
    } cases[] = {
        {"level 0", Op::SetPendingMonitorLevel, 0, 77, &SurfaceState::pendingLevel, &SurfaceState::level},
        {"level 2", Op::SetPendingMonitorLevel, 2, 50, &SurfaceState::pendingLevel, &SurfaceState::level},
        {"pan 3", Op::SetPendingMonitorPan, 3, 0, &SurfaceState::pendingPan, &SurfaceState::pan},
        {"mute 1", Op::SetPendingMonitorMute, 1, 1, &SurfaceState::pendingMute, &SurfaceState::mute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t live = (S().*c.live)[c.channel];
        Run(c.operation, c.channel, c.value);
        EXPECT_EQ((S().*c.pending)[c.channel], c.value);
        EXPECT_EQ((S().*c.live)[c.channel], live);
    }
    for (Op op : {Op::SetPendingMonitorLevel, Op::SetPendingMonitorPan, Op::SetPendingMonitorMute}) {
        const Bytes before = MixAndPending();
        Run(op, 4, 9);
        Run(op, 255, 9);
        EXPECT_EQ(MixAndPending(), before) << "operation " << static_cast<uint32_t>(op);
    }
    ExpectNoTransfer();
}

// Readers see the new rate at once; REG_CONTROL waits for the next processed report.
TEST_F(SurfaceStateTest, ARequestedSampleRateIsReadAtOnce) {
    struct Case {
        uint32_t is48k;
        uint32_t rate;
    } cases[] = {{1, 48000}, {0, 44100}, {9, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.is48k);
        S().rateRequest = 0;
        Run(Op::RequestSampleRate, c.is48k);
        EXPECT_EQ(Run(Op::GetSampleRate), c.rate);
        EXPECT_EQ(S().rate48k, c.rate == 48000 ? 1 : 0);
        EXPECT_EQ(S().requestedRate48k, c.rate == 48000 ? 1 : 0);
        EXPECT_EQ(S().rateRequest, 1);
    }
    ExpectNoTransfer();
}

// The start requested the stored source (analog); a panel request replaces it, and the ramp takes it
// once.
TEST_F(SurfaceStateTest, AnInputRequestIsTakenOnceByTheRamp) {
    EXPECT_EQ(S().inputSwitchRequest, 1) << "the start's request";
    EXPECT_EQ(S().requestedInput, 0);
    Run(Op::RequestInputSource, 1);
    EXPECT_EQ(S().requestedInput, 1);
    EXPECT_EQ(Run(Op::StartRequestedSwitchRamp), 1u);
    EXPECT_EQ(S().inputSwitchRequest, 0);
    EXPECT_EQ(Run(Op::StartRequestedSwitchRamp), 0u);
    EXPECT_EQ(Run(Op::IsDigitalInput), 0u) << "switched only by the ramp";
}

// A mode or protocol set while the surface runs asks for a full resend; before, it does not.
TEST_F(SurfaceStateTest, ModeAndProtocolAskTheRunningSurfaceForAResend) {
    struct Case {
        const char* name;
        uint8_t active;
        Op operation, reader;
        uint32_t value;
        uint8_t resend;
    } cases[] = {
        {"fader mode, active", 1, Op::SetMasterFaderMode, Op::GetMasterFaderMode, 1, 1},
        {"protocol, active", 1, Op::SetSurfaceProtocol, Op::GetSurfaceProtocol, 1, 1},
        {"fader mode, not active", 0, Op::SetMasterFaderMode, Op::GetMasterFaderMode, 1, 0},
        {"protocol, not active", 0, Op::SetSurfaceProtocol, Op::GetSurfaceProtocol, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(Op::SetSurfaceActive, c.active);
        S().resendAll = 0;
        Run(c.operation, c.value);
        EXPECT_EQ(Run(c.reader), c.value);
        EXPECT_EQ(S().resendAll, c.resend);
    }
    Run(Op::RequestStateNotify);
    EXPECT_EQ(S().changed, 1);
}

// The measured digital rate is taken only on the digital input; the panel's event is set either way,
// and so is it after a word-length change, from DISPATCH_LEVEL as well.
TEST_F(SurfaceStateTest, TheChangeNotificationSetsTheRegisteredEvent) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    RegisterEvent(&event);
    struct Case {
        const char* name;
        uint8_t digital;
        Op operation;
        uint32_t argument;
        KIRQL irql;
        uint32_t rate;  // afterwards
    } cases[] = {
        {"measured rate, analog input", 0, Op::FollowInputRate, 47999, PASSIVE_LEVEL, 44100},
        {"measured rate, digital input", 1, Op::FollowInputRate, 47999, PASSIVE_LEVEL, 47999},
        {"measured rate at dispatch", 1, Op::FollowInputRate, 44101, DISPATCH_LEVEL, 44101},
        {"word length", 0, Op::SetWordLength24, 0, PASSIVE_LEVEL, 44101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeClearEvent(&event);
        S().digitalInput = c.digital;
        RunAt(c.irql, c.operation, c.argument);
        EXPECT_NE(KeReadStateEvent(&event), 0);
        EXPECT_EQ(Run(Op::GetSampleRate), c.rate);
    }
    RegisterEvent(nullptr);
    KeClearEvent(&event);
    Run(Op::FollowInputRate, 48000);
    EXPECT_EQ(KeReadStateEvent(&event), 0) << "no event registered";
    TakeTransfers(32);
}

// Every operation that the report completion uses runs at DISPATCH_LEVEL and sends what it sends at
// PASSIVE_LEVEL.
TEST_F(SurfaceStateTest, TheEngineOperationsRunAtDispatchLevel) {
    struct Case {
        Op operation;
        uint32_t a0, a1, a2;
        size_t transfers;
    } cases[] = {
        {Op::SendMonitorGain, 1, 255, 0, 1},
        {Op::SetDirectMonitorGain, 0, 0x20000000, 0, 1},
        {Op::RefreshLeds, 0, 0, 0, 1},
        {Op::SendLedRegisters, 0, 0, 0, 1},
        {Op::RestoreDeviceRegisters, 0, 0, 0, 39},
        {Op::ResetMixer, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.operation));
        Run(c.operation, c.a0, c.a1, c.a2);
        const std::vector<Bytes> passive = TakeTransfers(c.transfers);
        RunAt(DISPATCH_LEVEL, c.operation, c.a0, c.a1, c.a2);
        EXPECT_EQ(TakeTransfers(c.transfers), passive);
    }
}

}  // namespace
}  // namespace dx610::test
