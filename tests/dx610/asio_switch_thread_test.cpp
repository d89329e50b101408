// The ASIO driver's buffer switch thread through an ASIO host on the model: the index, position and
// time info of each switch, the host without time info, the status poll every 50th switch of the
// process and the reset request it passes on once, and stop: no switch reaches the host once it has
// returned, not even for a release still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/win32/thread_api.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using plat::asio::HostEvent;

size_t Switches(const plat::asio::AsioHost& host) {
    return host.Callbacks("bufferSwitchTimeInfo").size() + host.Callbacks("bufferSwitch").size();
}

size_t Resets(const plat::asio::AsioHost& host) {
    size_t resets = 0;
    for (const HostEvent& e : host.Callbacks("asioMessage")) resets += e.argument == kAsioResetRequest;
    return resets;
}

// The control panel moves the latency slider while the host streams: the USB driver defers the size
// and raises the reset request.
void ChangeBufferSizeFromThePanel(uint32_t frames) {
    plat::win32::UserProcess panel("rundll32.exe");
    auto in = panel.Enter();
    ASSERT_NE(OpenControlDevice(), nullptr);
    EXPECT_TRUE(IoctlSetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, frames));
    CloseControlDevice();
}

struct SwitchCase {
    const char* name;
    uint32_t frames;
    bool rate48k;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioSwitchTimeInfoTest : public AsioDriverTest, public ::testing::WithParamInterface<SwitchCase> {};

// Index 0 at position 0, index 1 at F, index 0 at 2F; the time info carries the position, the time of
// the switch and the rate the device runs at, valid and unchanged.
TEST_P(AsioSwitchTimeInfoTest, EachSwitchTellsItsHalfPositionTimeAndRate) {
    const SwitchCase& c = GetParam();
    BootDriver(c.frames, c.rate48k);
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return Switches(*host) >= 3; }, 2s));
    const std::vector<HostEvent> switches = host->Callbacks("bufferSwitchTimeInfo");
    EXPECT_TRUE(host->Callbacks("bufferSwitch").empty())
        << "a host with time info gets only bufferSwitchTimeInfo";
    const double rate = c.rate48k ? 48000.0 : 44100.0;
    for (size_t k = 0; k < 3; ++k) {
        const HostEvent& e = switches[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(e.argument, static_cast<int64_t>(k % 2));
        ASSERT_TRUE(e.timeInfo);
        EXPECT_EQ(e.info.samplePosition.hi, 0u);
        EXPECT_EQ(e.info.samplePosition.lo, k * c.frames);
        EXPECT_EQ(e.info.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
        // The record is packed: its doubles are read by value.
        const double sampleRate = e.info.sampleRate, speed = e.info.speed;
        EXPECT_EQ(sampleRate, rate);
        EXPECT_EQ(speed, 0.0);
        EXPECT_EQ(e.timeCodeFlags, 0u);
        const uint64_t nanoseconds = (uint64_t{e.info.systemTime.hi} << 32) | e.info.systemTime.lo;
        EXPECT_EQ(nanoseconds, static_cast<uint64_t>(e.timeMs) * 1000000u) << "the switch's own device time";
    }
    // A half takes F / rate seconds: the switches keep the device's pace.
    const double halfMs = 1000.0 * c.frames / rate;
    EXPECT_NEAR(static_cast<double>(switches[2].timeMs - switches[0].timeMs), 2 * halfMs, 2.0);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(host->GetSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo % c.frames, 0u);
    EXPECT_EQ(host->Stop(), ASE_OK);
    bool line = false;
    for (const std::string& text : plat::DebugLines()) line |= text.rfind("usrmode: eventHandle=", 0) == 0;
    EXPECT_TRUE(line) << "the thread's diagnostic line";
}

INSTANTIATE_TEST_SUITE_P(Cases, AsioSwitchTimeInfoTest,
                         ::testing::Values(SwitchCase{"F256At44k", 256, false},
                                           SwitchCase{"F256At48k", 256, true},
                                           SwitchCase{"F2048At48k", 2048, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class AsioSwitchThreadTest : public AsioDriverTest {
  protected:
    static constexpr uint32_t kFrames = 256;
    void SetUp() override {
        AsioDriverTest::SetUp();
        BootDriver(kFrames);
    }
};

// A host that does not answer 1 to kAsioSupportsTimeInfo gets bufferSwitch with the same halves.
TEST_F(AsioSwitchThreadTest, AHostWithoutTimeInfoGetsPlainBufferSwitches) {
    auto host = LoadedHost();
    host->Answers().supportsTimeInfo = 2;
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return Switches(*host) >= 4; }, 2s));
    EXPECT_TRUE(host->Callbacks("bufferSwitchTimeInfo").empty());
    const std::vector<HostEvent> switches = host->Callbacks("bufferSwitch");
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(switches[k].argument, static_cast<int64_t>(k % 2)) << k;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(host->GetSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, (Switches(*host) - 1) * kFrames) << "the position still follows the switches";
    EXPECT_EQ(host->Stop(), ASE_OK);
}

// A host that asks for time info but leaves bufferSwitchTimeInfo out of its record gets bufferSwitch;
// one with neither callback streams without a switch reaching it, and nothing breaks.
TEST_F(AsioSwitchThreadTest, ARecordWithoutTheCallbackItAskedForIsNotCalledThroughANullPointer) {
    auto host = LoadedHost();
    ASIOCallbacks callbacks = *host->Callbacks();
    callbacks.bufferSwitchTimeInfo = nullptr;
    ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {nullptr, nullptr}}, {ASIOFalse, 0, {nullptr, nullptr}}};
    ASSERT_EQ(host->CreateBuffersRaw(infos, 2, kFrames, &callbacks), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return host->Callbacks("bufferSwitch").size() >= 2; }, 2s));
    ASSERT_EQ(host->Stop(), ASE_OK);
    callbacks.bufferSwitch = nullptr;
    ASSERT_EQ(host->Start(), ASE_OK);
    const uint64_t before = host->SwitchCount();
    M().RunFor(200ms);
    EXPECT_EQ(host->SwitchCount(), before);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(host->GetSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_GT(position.lo, 0u) << "the stream still advances";
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

// The poll counts the switches of the process, not of the stream: 30 switches of a first stream
// leave it at 30, so the second stream polls at its 20th switch, and a reset request raised before
// reaches the host there, once, on the thread.
TEST_F(AsioSwitchThreadTest, TheFirstPollOfANewStreamComesAtItsTwentiethSwitchAfterThirty) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return Switches(*host) >= 30; }, 2s));
    ASSERT_EQ(host->Stop(), ASE_OK);
    ASSERT_EQ(Switches(*host), 30u) << "time does not move while the test thread runs";

    ASSERT_EQ(host->Start(), ASE_OK);
    ChangeBufferSizeFromThePanel(1024);
    ASSERT_TRUE(M().RunUntil([&] { return Resets(*host) >= 1; }, 2s));
    size_t switches = 0, atReset = 0;
    for (const HostEvent& e : host->Events()) {
        if (e.callback && e.what == "bufferSwitchTimeInfo") ++switches;
        if (e.callback && e.what == "asioMessage" && e.argument == kAsioResetRequest) {
            atReset = switches;
            break;
        }
    }
    EXPECT_EQ(atReset, 50u) << "30 + 20: the 50th switch of the process polls";
    M().RunFor(1s);
    EXPECT_EQ(Resets(*host), 1u) << "the USB driver cleared it at the read";
    EXPECT_EQ(host->Stop(), ASE_OK);
}

// Stop returns only when the thread has ended; releases that came while the host was still busy
// with a half are not switched.
TEST_F(AsioSwitchThreadTest, NoSwitchReachesTheHostAfterStopNotEvenForAPendingRelease) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    std::atomic<bool> busy{false};
    std::atomic<uint64_t> done{0};
    host->OnBufferSwitch([&](int32_t) {
        if (host->SwitchCount() == 3) {
            busy = true;
            Sleep(40);  // the host takes longer than a half: releases pile up
        }
        ++done;
    });
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return busy.load(); }, 2s));
    M().RunFor(20ms);
    ASSERT_EQ(done.load(), 2u) << "still in the third switch";
    ASSERT_EQ(host->Stop(), ASE_OK);
    const uint64_t atStop = host->SwitchCount();
    EXPECT_EQ(atStop, 3u);
    EXPECT_EQ(done.load(), 3u) << "stop waited for the switch in progress";
    M().RunFor(500ms);
    EXPECT_EQ(host->SwitchCount(), atStop);
    const std::vector<HostEvent> events = host->Events();
    bool stopped = false;
    for (const HostEvent& e : events) {
        if (!e.callback && e.what == "stop") stopped = true;
        if (stopped) {
            EXPECT_FALSE(e.callback) << e.what << " after stop";
        }
    }
    // A new stream starts at index 0 and position 0 again.
    host->OnBufferSwitch(nullptr);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return host->SwitchCount() > atStop; }, 2s));
    const HostEvent first = host->Callbacks("bufferSwitchTimeInfo")[atStop];
    EXPECT_EQ(first.argument, 0);
    EXPECT_EQ(first.info.samplePosition.lo, 0u);
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

// A second start while the first stream's thread is still in a switch: the switch counts its half
// when it returns, and the new stream's positions begin at 0 all the same.
TEST_F(AsioSwitchThreadTest, ASecondStartDuringASwitchStartsTheNewStreamAtPositionZero) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    std::atomic<bool> busy{false};
    host->OnBufferSwitch([&](int32_t) {
        if (host->SwitchCount() == 3) {
            busy = true;
            Sleep(40);
        }
    });
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return busy.load(); }, 2s));
    ASSERT_EQ(host->Start(), ASE_OK);
    const uint64_t atStart = host->SwitchCount();
    EXPECT_EQ(atStart, 3u) << "the second start waited for the switch in progress";
    host->OnBufferSwitch(nullptr);
    ASSERT_TRUE(M().RunUntil([&] { return host->SwitchCount() > atStart + 1; }, 2s));
    const std::vector<HostEvent> switches = host->Callbacks("bufferSwitchTimeInfo");
    EXPECT_EQ(switches[atStart].argument, 0);
    EXPECT_EQ(switches[atStart].info.samplePosition.lo, 0u);
    EXPECT_EQ(switches[atStart + 1].info.samplePosition.lo, kFrames);
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

// A host releasing the driver while it streams: the thread ends before the object goes.
TEST_F(AsioSwitchThreadTest, ReleasingTheDriverWhileItStreamsEndsTheThreadFirst) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return host->SwitchCount() >= 5; }, 2s));
    host->Release();
    const uint64_t atRelease = host->SwitchCount();
    M().RunFor(500ms);
    EXPECT_EQ(host->SwitchCount(), atRelease);
}

// Two hosts in two processes: each driver object switches only for its own host, and the one that
// the USB driver refused streams nothing.
TEST_F(AsioSwitchThreadTest, TwoDriversInTwoProcessesNeverCross) {
    auto first = LoadedHost("first.exe");
    auto second = LoadedHost("second.exe");
    ASSERT_EQ(first->CreateBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(first->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return first->SwitchCount() >= 10; }, 2s));
    EXPECT_NE(second->CreateBuffers({0}, {0}), ASE_OK) << "the device streams for the first";
    EXPECT_NE(second->Start(), ASE_OK);
    M().RunFor(200ms);
    EXPECT_EQ(second->SwitchCount(), 0u);
    const std::vector<HostEvent> switches = first->Callbacks("bufferSwitchTimeInfo");
    for (size_t k = 0; k < switches.size(); ++k) {
        EXPECT_EQ(switches[k].argument, static_cast<int64_t>(k % 2)) << k;
        EXPECT_EQ(switches[k].info.samplePosition.lo, k * kFrames) << k;
    }
    second->Release();
    M().RunFor(100ms);
    const uint64_t before = first->SwitchCount();
    M().RunFor(100ms);
    EXPECT_GT(first->SwitchCount(), before) << "the second object's end leaves the first streaming";
    EXPECT_EQ(first->Stop(), ASE_OK);
}

}  // namespace
}  // namespace dx610::test
