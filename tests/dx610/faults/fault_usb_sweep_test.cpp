// Each endpoint of the DX-610 failing, stalling and going silent in turn, armed before the device
// starts (the endpoint's first transfers) or while full-duplex ASIO streaming runs: each row checks
// what the driver does about it on that pipe, that streaming goes on or comes back, and that the
// removal leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/kernel/clock.h"
#include "sim/dx610_descriptors.h"
#include "tests/dx610/fault_fixture.h"
#include "usb-driver/test/midi_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

enum class Kind { Fail, Failing, Stall, Silent };
enum class Phase { Start, Running };

constexpr auto kSilence = 300ms;  // how long a silent endpoint stays silent
constexpr uint32_t kFailingTransfers = 40;
constexpr auto kFailingTime = 1500ms;  // enough for the report pipe's 40 recoveries of 21 ms and more
constexpr uint32_t kReportSubmitted = 2;

struct UsbCase {
    uint8_t endpoint;
    Kind kind;
    Phase phase;
    bool streamsFirst;  // the engine streams once the device has started (and before a running fault)
    bool carriesAfter;  // the endpoint carries traffic again once the fault is over
};

std::string CaseName(const UsbCase& c) {
    static const char* const kinds[] = {"Fails", "KeepsFailing", "Stalls", "GoesSilent"};
    char endpoint[8];
    std::snprintf(endpoint, sizeof endpoint, "Ep%02X", c.endpoint);
    return std::string(endpoint) + kinds[static_cast<int>(c.kind)] +
           (c.phase == Phase::Start ? "AtStart" : "WhileStreaming");
}
void PrintTo(const UsbCase& c, std::ostream* os) {
    *os << CaseName(c);
}

class FaultUsbSweepTest : public FaultTest, public ::testing::WithParamInterface<UsbCase> {
  protected:
    void Arm(uint8_t endpoint, Kind kind) {
        switch (kind) {
            case Kind::Fail:
                Dev().AddFault(endpoint, sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING));
                break;
            case Kind::Failing:
                Dev().AddFault(endpoint, sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING, kFailingTransfers));
                break;
            case Kind::Stall: Dev().AddFault(endpoint, sim::Fault::Stall()); break;
            case Kind::Silent:
                Dev().AddFault(endpoint, sim::Fault::Hold());
                plat::ScheduleAt(
                    plat::NowTicks() +
                        std::chrono::duration_cast<std::chrono::nanoseconds>(kSilence).count() / 100,
                    [this, endpoint] { Dev().Release(endpoint); });
                break;
        }
    }
    Dx610ReportPipeProbe Pipe() {
        Dx610ReportPipeProbe probe{};
        EXPECT_EQ(CallEntry<Dx610ProbeReportPipeFunction>(DX610_PROBE_REPORT_PIPE_EXPORT, Fdo(), &probe),
                  STATUS_SUCCESS);
        return probe;
    }
    NTSTATUS SendMidi(uint8_t value) {
        return CallEntry<Dx610SendMidiPacketFunction>(DX610_SEND_MIDI_PACKET_EXPORT, Fdo(), uint8_t{0x0B},
                                                      uint8_t{0xB0}, uint8_t{7}, value);
    }
    size_t MidiInEvents() {
        std::vector<uint32_t> events(256);
        uint32_t count = 0;
        CallEntry<Dx610TakeMidiInEventsFunction>(DX610_TAKE_MIDI_IN_EVENTS_EXPORT, Fdo(), events.data(), 256u,
                                                 &count);
        return count;
    }
    // One round of traffic on the endpoint; whether it got through.
    bool Carries(uint8_t endpoint, AsioHost& host) {
        switch (endpoint) {
            case sim::EP_FPGA: {
                Dx610SurfaceCall call{};
                call.operation = Dx610SurfaceOperation::DownloadFpga;
                SurfaceCall(call);
                return Dev().State().fpga.configured;
            }
            case sim::EP_REGISTERS: {
                const size_t before = Dev().RegisterTransfers().size();
                const uint8_t write[] = {0x10, 0x5A};
                WriteRegisters(write);
                M().RunFor(30ms);
                const std::vector<sim::RegisterTransfer> all = Dev().RegisterTransfers();
                return std::any_of(all.begin() + std::min(before, all.size()), all.end(),
                                   [](const sim::RegisterTransfer& t) {
                                       return t.bytes == std::vector<uint8_t>{0x10, 0x5A};
                                   });
            }
            case sim::EP_SURFACE: {
                const uint64_t before = Dev().State().surfaceReports;
                M().RunFor(100ms);
                return Dev().State().surfaceReports >= before + 5 && Pipe().state == kReportSubmitted;
            }
            case sim::EP_MIDI_OUT: {
                const size_t before = Dev().MidiOutBytes().size();
                SendMidi(0x33);
                M().RunFor(30ms);
                return Dev().MidiOutBytes().size() >= before + 3;
            }
            case sim::EP_MIDI_IN: {
                MidiInEvents();
                const uint8_t bytes[] = {0x90, 0x3C, 0x64};
                Dev().MidiIn(bytes);
                M().RunFor(30ms);
                return MidiInEvents() == 1;
            }
            case sim::EP_CAPTURE: return RunReleases(host, 20, 1s);
            case sim::EP_PLAYBACK: {
                const size_t before = Dev().PlaybackPackets().size();
                M().RunFor(200ms);
                return Dev().PlaybackPackets().size() > before + 150;
            }
        }
        return false;
    }
};

TEST_P(FaultUsbSweepTest, TheDriverDealsWithItAndTheRemovalLeavesNothing) {
    const UsbCase& c = GetParam();
    const bool isochronous = c.endpoint == sim::EP_CAPTURE || c.endpoint == sim::EP_PLAYBACK;
    BootArmed([&] {
        if (c.phase == Phase::Start) Arm(c.endpoint, c.kind);
    });
    // A silent FPGA endpoint holds the start in its download; the start goes on when it answers.
    if (c.endpoint == sim::EP_FPGA && c.kind == Kind::Silent) {
        EXPECT_GE(plat::Now(), kSilence);
    }
    // The FPGA download never fails the start.
    ASSERT_EQ(DeviceState(), plat::PnpState::Started);
    const uint32_t recoveries = Pipe().recoveries;
    {
        AsioHost host;
        const Dx610EngineProbe before = Engine();
        ASSERT_TRUE(StartAsio(host));
        EXPECT_EQ(RunReleases(host, 4, 1s), c.streamsFirst);
        if (c.phase == Phase::Running) Arm(c.endpoint, c.kind);
        Carries(c.endpoint, host);  // traffic while the fault lasts
        M().RunFor(c.kind == Kind::Failing ? kFailingTime : kSilence);
        EXPECT_EQ(Carries(c.endpoint, host), c.carriesAfter);
        if (isochronous) {
            EXPECT_GT(Engine().engineStarts - before.engineStarts, 1u) << "no restart";
        }
        if (c.endpoint == sim::EP_SURFACE) {
            const uint32_t expected = c.kind == Kind::Silent    ? 0
                                      : c.kind == Kind::Failing ? kFailingTransfers
                                                                : 1;
            EXPECT_EQ(Pipe().recoveries - recoveries, expected) << "one recovery a failed transfer";
        }
        // A deaf FPGA (its endpoint halted since the start) keeps the engine restarting; else it streams.
        EXPECT_EQ(RunReleases(host, 20, 1s), c.endpoint != sim::EP_FPGA || c.carriesAfter);
        EXPECT_TRUE(host.Stop().ok);
    }
    ExpectRemovedClean();
}

// Register writes, MIDI out and MIDI in have no recovery of their own: a failed transfer is lost (a
// failed read retires, seven stay), and a stalled endpoint stays halted until the next power-up. The
// report pipe is reset and resubmitted; capture and playback errors restart the engine. A failed FPGA
// download leaves the device deaf until the next download.
const UsbCase kUsbCases[] = {
    {sim::EP_FPGA, Kind::Fail, Phase::Start, false, true},
    {sim::EP_FPGA, Kind::Stall, Phase::Start, false, false},
    {sim::EP_FPGA, Kind::Silent, Phase::Start, true, true},
    {sim::EP_REGISTERS, Kind::Fail, Phase::Start, true, true},
    {sim::EP_REGISTERS, Kind::Fail, Phase::Running, true, true},
    {sim::EP_REGISTERS, Kind::Stall, Phase::Start, true, false},
    {sim::EP_REGISTERS, Kind::Stall, Phase::Running, true, false},
    {sim::EP_REGISTERS, Kind::Silent, Phase::Start, true, true},
    {sim::EP_REGISTERS, Kind::Silent, Phase::Running, true, true},
    {sim::EP_SURFACE, Kind::Fail, Phase::Start, true, true},
    {sim::EP_SURFACE, Kind::Fail, Phase::Running, true, true},
    {sim::EP_SURFACE, Kind::Failing, Phase::Running, true, true},
    {sim::EP_SURFACE, Kind::Stall, Phase::Start, true, true},
    {sim::EP_SURFACE, Kind::Stall, Phase::Running, true, true},
    {sim::EP_SURFACE, Kind::Silent, Phase::Start, true, true},
    {sim::EP_SURFACE, Kind::Silent, Phase::Running, true, true},
    {sim::EP_MIDI_OUT, Kind::Fail, Phase::Start, true, true},
    {sim::EP_MIDI_OUT, Kind::Fail, Phase::Running, true, true},
    {sim::EP_MIDI_OUT, Kind::Stall, Phase::Start, true, false},
    {sim::EP_MIDI_OUT, Kind::Stall, Phase::Running, true, false},
    {sim::EP_MIDI_OUT, Kind::Silent, Phase::Start, true, true},
    {sim::EP_MIDI_OUT, Kind::Silent, Phase::Running, true, true},
    {sim::EP_MIDI_IN, Kind::Fail, Phase::Start, true, true},
    {sim::EP_MIDI_IN, Kind::Fail, Phase::Running, true, true},
    {sim::EP_MIDI_IN, Kind::Stall, Phase::Start, true, false},
    {sim::EP_MIDI_IN, Kind::Stall, Phase::Running, true, false},
    {sim::EP_MIDI_IN, Kind::Silent, Phase::Start, true, true},
    {sim::EP_MIDI_IN, Kind::Silent, Phase::Running, true, true},
    {sim::EP_CAPTURE, Kind::Fail, Phase::Start, true, true},
    {sim::EP_CAPTURE, Kind::Fail, Phase::Running, true, true},
    {sim::EP_CAPTURE, Kind::Failing, Phase::Running, true, true},
    {sim::EP_CAPTURE, Kind::Stall, Phase::Start, true, true},
    {sim::EP_CAPTURE, Kind::Stall, Phase::Running, true, true},
    {sim::EP_CAPTURE, Kind::Silent, Phase::Start, true, true},
    {sim::EP_CAPTURE, Kind::Silent, Phase::Running, true, true},
    {sim::EP_PLAYBACK, Kind::Fail, Phase::Start, true, true},
    {sim::EP_PLAYBACK, Kind::Fail, Phase::Running, true, true},
    {sim::EP_PLAYBACK, Kind::Failing, Phase::Running, true, true},
    {sim::EP_PLAYBACK, Kind::Stall, Phase::Start, true, true},
    {sim::EP_PLAYBACK, Kind::Stall, Phase::Running, true, true},
    {sim::EP_PLAYBACK, Kind::Silent, Phase::Start, true, true},
    {sim::EP_PLAYBACK, Kind::Silent, Phase::Running, true, true},
};

INSTANTIATE_TEST_SUITE_P(Endpoints, FaultUsbSweepTest, ::testing::ValuesIn(kUsbCases),
                         [](const ::testing::TestParamInfo<UsbCase>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace dx610::test
