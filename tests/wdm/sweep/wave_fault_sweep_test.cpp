// Pool allocations failing one at a time while an application opens a wave pin, runs it and streams
// through it, and while it asks the topology filter's nodes: every allocation from that point on, then
// every allocation of DX610Wdm's tag and of port-class's. Each try ends with the process; then the
// pool of both is as it was, no verifier finding was made, and a new try plays and records.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel/pool.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/portcls/ks_audio.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/wdm/sweep/pool_sweeps.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/adapter/forward_unknown.h"
#include "wdm-driver/wave/wave_filters.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

constexpr plat::ks::WaveShape kStereo16{2, 16, 48000};
constexpr ULONG kDmaTag = plat::PoolTag("PcDm");

enum class Phase { Open, Run, Stream, NodeProperties };

struct Case {
    const char* name;
    const char* filter;  // "Wave1", "Wave2" or "Topology"
    Phase phase;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

const Case kCases[] = {
    {"RenderOpen", "Wave2", Phase::Open},
    {"RenderRun", "Wave2", Phase::Run},
    {"RenderStream", "Wave2", Phase::Stream},
    {"CaptureOpen", "Wave1", Phase::Open},
    {"CaptureRun", "Wave1", Phase::Run},
    {"CaptureStream", "Wave1", Phase::Stream},
    {"TopologyNodes", "Topology", Phase::NodeProperties},
};

struct Pools {
    SIZE_T driver, portClass, dma;
    bool operator==(const Pools&) const = default;
};

Pools Outstanding() {
    return {plat::PoolOutstandingCount(AUDIO_POOL_TAG), plat::PoolOutstandingCount(kPortClassTag),
            plat::PoolOutstandingCount(kDmaTag)};
}

bool IsWave(const Case& c) {
    return c.phase != Phase::NodeProperties;
}

// The topology requests an application makes of a volume node: its level, its range, the CPU answer.
void AskNodes(HANDLE topology) {
    LONG channel = 0;
    LONG level = -1;
    DWORD bytes = 0;
    plat::ks::NodeProperty(topology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0,
                           &channel, sizeof(channel), &level, sizeof(level), &bytes);
    uint8_t range[72] = {};
    plat::ks::NodeProperty(topology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                           KSPROPERTY_TYPE_BASICSUPPORT, 1, &channel, sizeof(channel), range, sizeof(range),
                           &bytes);
    ULONG cpu = 1;
    plat::ks::NodeProperty(topology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET,
                           0, nullptr, 0, &cpu, sizeof(cpu), &bytes);
}

class WaveFaultSweepTest : public WdmTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm(false);
    }

    // One try of the case in a process of its own, arm run where its phase begins; returns the pool
    // attempts from there to the phase's end.
    uint64_t Try(const Case& c, const std::function<void()>& arm) {
        uint64_t from = 0;
        uint64_t attempts = 0;
        const auto armAt = [&](Phase phase) {
            if (c.phase != phase) return;
            from = plat::PoolAllocationCount();
            arm();
        };
        plat::win32::UserProcess process("application");
        {
            auto in = process.Enter();
            const GUID& category = IsWave(c) ? KSCATEGORY_AUDIO : KSCATEGORY_TOPOLOGY;
            const std::string path = plat::ks::FindFilter(category, c.filter);
            EXPECT_FALSE(path.empty()) << c.filter;
            armAt(Phase::Open);
            HANDLE filter = plat::ks::OpenFilter(path);
            armAt(Phase::NodeProperties);
            HANDLE pin = INVALID_HANDLE_VALUE;
            if (filter != INVALID_HANDLE_VALUE && c.phase == Phase::NodeProperties) AskNodes(filter);
            if (filter != INVALID_HANDLE_VALUE && IsWave(c)) {
                const KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = plat::ks::WaveFormat(kStereo16);
                if (plat::ks::OpenPin(filter, WAVE_STREAMING_PIN, &format.DataFormat, &pin) != ERROR_SUCCESS)
                    pin = INVALID_HANDLE_VALUE;
            }
            armAt(Phase::Run);
            KSSTATE state = KSSTATE_STOP;
            if (pin != INVALID_HANDLE_VALUE) {
                plat::ks::SetState(pin, KSSTATE_RUN);
                if (plat::ks::GetState(pin, &state) != ERROR_SUCCESS) state = KSSTATE_STOP;
            }
            armAt(Phase::Stream);
            // A render pin that does not run keeps a write: only a running one is written.
            if (state == KSSTATE_RUN) Stream(pin, std::string(c.filter) == "Wave1", false);
            attempts = plat::PoolAllocationCount() - from;
            plat::PoolClearFailures();
            if (pin != INVALID_HANDLE_VALUE) plat::ks::ClosePin(pin);
            if (filter != INVALID_HANDLE_VALUE) CloseHandle(filter);
        }
        process.End();
        return attempts;
    }

    // 20 ms written or read and the position asked; checked only when nothing was made to fail.
    void Stream(HANDLE pin, bool capture, bool check) {
        std::vector<uint8_t> bytes(960 * kStereo16.FrameBytes(), 0x22);
        ULONG got = 0;
        const DWORD moved =
            capture ? plat::ks::ReadWave(pin, bytes.data(), static_cast<ULONG>(bytes.size()), &got, 500)
                    : plat::ks::WriteWave(pin, bytes.data(), static_cast<ULONG>(bytes.size()));
        KSAUDIO_POSITION offsets{};
        const DWORD position = plat::ks::WavePosition(pin, &offsets);
        if (!check) return;
        EXPECT_EQ(moved, ERROR_SUCCESS);
        if (capture) {
            EXPECT_EQ(got, bytes.size());
        }
        EXPECT_EQ(position, ERROR_SUCCESS);
        EXPECT_GT(offsets.PlayOffset, 0u);
        EXPECT_GE(offsets.WriteOffset, offsets.PlayOffset);
    }

    // After a try: the pools as they were, no finding, and both wave filters stream, the topology
    // answers.
    void CheckClean(const Pools& before) {
        M().RunFor(50ms);
        EXPECT_EQ(Outstanding(), before)
            << "Wdm " << Outstanding().driver << " (was " << before.driver << "), PcCl "
            << Outstanding().portClass << " (was " << before.portClass << ")";
        for (const std::string& finding : TakeFindings()) ADD_FAILURE() << finding;
        StreamLater();
    }

    void StreamLater() {
        plat::win32::UserProcess process("later application");
        {
            auto in = process.Enter();
            for (const char* name : {"Wave2", "Wave1"}) {
                SCOPED_TRACE(std::string("a later stream through ") + name);
                plat::ks::WaveStream stream;
                ASSERT_EQ(stream.Open(KSCATEGORY_AUDIO, name, WAVE_STREAMING_PIN, kStereo16), ERROR_SUCCESS);
                M().RunFor(30ms);
                Stream(stream.Pin(), std::string(name) == "Wave1", true);
                EXPECT_EQ(stream.Close(), ERROR_SUCCESS);
            }
            HANDLE topology = plat::ks::OpenFilter(plat::ks::FindFilter(KSCATEGORY_TOPOLOGY, "Topology"));
            ASSERT_NE(topology, INVALID_HANDLE_VALUE);
            LONG channel = 1;
            LONG level = -1;
            DWORD bytes = 0;
            EXPECT_EQ(plat::ks::NodeProperty(topology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                             KSPROPERTY_TYPE_GET, 1, &channel, sizeof(channel), &level,
                                             sizeof(level), &bytes),
                      ERROR_SUCCESS);
            EXPECT_EQ(level, 0);
            CloseHandle(topology);
        }
        process.End();
        M().RunFor(20ms);
    }
};

TEST_P(WaveFaultSweepTest, EachAllocationFailingLeavesTheDriversCleanAndALaterStreamPlays) {
    const Case& c = GetParam();
    // What the first streams allocate for good is in the pools from here on.
    Try(c, [] {});
    StreamLater();
    M().RunFor(50ms);
    const Pools before = Outstanding();
    const uint64_t sites = Try(c, [] {});
    ASSERT_GT(sites, 0u);
    CheckClean(before);
    ASSERT_FALSE(HasFailure());
    RecordProperty("sites", static_cast<int>(sites));

    for (const PoolSweep& sweep : kPoolSweeps) {
        for (uint64_t k = 0; k < sites; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " " + sweep.what + " fails");
            Try(c, [&] { sweep.arm(static_cast<ULONG>(k)); });
            CheckClean(before);
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, WaveFaultSweepTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace wdm::test
