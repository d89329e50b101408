// A day in the studio through every deliverable, checked against what the model saw: the DAW's and
// the Windows application's samples on the line output, the MIDI at the jacks, the lamps on the
// surface, the tuner's tone; the settings of the saved state at the boot and the day's on the next
// one. Then the same day with the device pulled out, or the computer put to sleep, at one of 100
// seeded moments: nothing is left behind and the next plug-in streams again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/verifier.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "sim/signal_source.h"
#include "tests/dx610/ramp_check.h"
#include "tests/support/seed_listener.h"
#include "tools/panel_client.h"
#include "tools/studio_day.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// The mix saved as the panel's snapshot 2, and the live mix the saved state leaves beside it (levels
// only on A and B: the requested levels of C and D are kept but never applied).
constexpr uint8_t kSnapLevel[4] = {100, 150, 192, 192};
constexpr uint8_t kSnapPan[4] = {64, 200, 128, 128};
constexpr uint8_t kSnapMute[4] = {0, 0, 1, 0};
constexpr uint8_t kLiveLevel = 220;
constexpr uint32_t kTuning = 442;
constexpr uint32_t kBootBuffer = 256;

constexpr uint32_t kSeed = 0x5D;
constexpr int kMoments = 100;
constexpr uint32_t kDayMs = 6000;  // from the end of the boot to the day's own sleep

class StudioDayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::test::InstallSeedListener();
        plat::VerifierTakeFindings();
        plat::VerifierSetHandler([](const std::string&) {});
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        state_ = (std::filesystem::temp_directory_path() / (name + ".state")).string();
        std::filesystem::remove(state_);
        SaveState();
    }
    void TearDown() override {
        plat::VerifierSetHandler(nullptr);
        std::filesystem::remove(state_);
    }

    // The settings a musician left at the end of an earlier session, in the state file.
    void SaveState() {
        sim::MachineOptions options;
        options.registryFile = state_;
        options.freshRegistry = true;
        sim::Machine m(options);
        m.RunFor(1500ms);
        rig::PanelClient panel;
        ASSERT_TRUE(panel.Open());
        for (uint32_t c = 0; c < 4; ++c) {
            ASSERT_TRUE(panel.SetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, c, kSnapLevel[c]));
            ASSERT_TRUE(panel.SetPair(IOCTL_PANEL_SET_MONITOR_PAN, c, kSnapPan[c]));
            ASSERT_TRUE(panel.SetPair(IOCTL_PANEL_SET_MONITOR_MUTE, c, kSnapMute[c]));
        }
        m.RunFor(200ms);
        ASSERT_TRUE(panel.SetValue(IOCTL_PANEL_SAVE_SNAPSHOT, rig::STUDIO_SNAPSHOT));
        for (uint32_t c = 0; c < 4; ++c) {
            if (c < 2) {
                ASSERT_TRUE(panel.SetPair(IOCTL_PANEL_SET_MONITOR_LEVEL, c, kLiveLevel));
            }
            ASSERT_TRUE(panel.SetPair(IOCTL_PANEL_SET_MONITOR_PAN, c, 128));
            ASSERT_TRUE(panel.SetPair(IOCTL_PANEL_SET_MONITOR_MUTE, c, 0));
        }
        ASSERT_TRUE(panel.SetValue(IOCTL_PANEL_SET_TUNING_STANDARD, kTuning));
        ASSERT_TRUE(panel.SetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, kBootBuffer));
        m.RunFor(500ms);
    }

    static rig::StudioSettings Settings(uint32_t buffer, const uint8_t* level, const uint8_t* pan,
                                        const uint8_t* mute) {
        rig::StudioSettings s;
        s.bufferFrames = buffer;
        s.tuningStandard = kTuning;
        for (size_t c = 0; c < 4; ++c) {
            s.level[c] = level[c];
            s.pan[c] = pan[c];
            s.mute[c] = mute[c];
        }
        return s;
    }

    // Runs the day, its report kept.
    rig::StudioDayResult Run(rig::StudioDayOptions options) {
        options.state = state_;
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        rig::StudioDayResult r = rig::RunStudioDay(options, out);
        fclose(out);
        report_ = text ? text : "";
        free(text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
        return r;
    }
    // The number the summary's line gives after the words.
    uint64_t Told(const std::string& words) const {
        std::smatch match;
        const std::regex pattern(words + " ([0-9]+)");
        if (!std::regex_search(report_, match, pattern)) {
            ADD_FAILURE() << "the report does not tell '" << words << "'";
            return ~uint64_t{0};
        }
        return std::stoull(match[1].str());
    }

    std::string state_;
    std::string report_;
};

// One side of the line output, as the device played it.
struct Runs {
    std::vector<std::vector<int32_t>> runs;  // between silences
};
Runs HeardSide(const std::vector<sim::PlaybackPacket>& packets, bool right) {
    Runs r;
    bool open = false;
    for (const sim::PlaybackPacket& p : packets) {
        if (!p.heard) continue;
        for (const sim::StereoFrame& f : p.samples) {
            const int32_t s = right ? f.b : f.a;
            if (s == 0) {
                open = false;
                continue;
            }
            if (!open) r.runs.emplace_back();
            r.runs.back().push_back(s);
            open = true;
        }
    }
    return r;
}

// What the model saw during the day's steps.
struct Seen {
    Runs asio;  // output 2
    Runs wdm;   // output 1
    uint64_t captured = 0;
    std::vector<uint8_t> midiOut;
    std::vector<uint32_t> lit;
};

TEST_F(StudioDayTest, ADayInTheStudioAccountsForEverySampleAndByteAndItsSettingsPersist) {
    Seen seen;
    rig::StudioDayOptions options;
    options.observe = [&](rig::StudioStep step, sim::Machine& m) {
        const sim::DeviceState d = m.Device().State();
        if (step == rig::StudioStep::Audio) {
            const std::vector<sim::PlaybackPacket> played = m.Device().PlaybackPackets();
            seen.asio = HeardSide(played, true);
            seen.wdm = HeardSide(played, false);
            seen.captured = d.captureFrames;
        }
        if (step == rig::StudioStep::Midi) {
            seen.midiOut = m.Device().MidiOutBytes();
            for (uint32_t led : {2u, 21u, 30u})
                if (d.Led(led)) seen.lit.push_back(led);
        }
    };
    const rig::StudioDayResult r = Run(options);
    SCOPED_TRACE(report_);
    for (const std::string& f : r.failures) ADD_FAILURE() << f;

    // The boot read the saved state, the panel's recall the snapshot.
    const uint8_t live[4] = {kLiveLevel, kLiveLevel, 192, 192};
    const uint8_t centre[4] = {128, 128, 128, 128};
    const uint8_t none[4] = {};
    ASSERT_TRUE(r.booted);
    EXPECT_EQ(*r.booted, Settings(kBootBuffer, live, centre, none));
    ASSERT_TRUE(r.recalled);
    EXPECT_EQ(*r.recalled, Settings(kBootBuffer, kSnapLevel, kSnapPan, kSnapMute));

    // The Windows application's clip: every frame once, in order, on the line output's left side.
    ASSERT_EQ(seen.wdm.runs.size(), 1u);
    EXPECT_EQ(seen.wdm.runs[0].size(), rig::STUDIO_WDM_FRAMES);
    EXPECT_TRUE(IsRamp(seen.wdm.runs[0], sim::Channel::A, 1, false));
    EXPECT_EQ(Told("Windows audio played"), seen.wdm.runs[0].size());

    // The DAW's ramp: one run before the reset and one after, each in order and the second after the
    // first; what the device did not play was still in flight at a stop.
    EXPECT_EQ(r.resets, 1u);
    EXPECT_EQ(r.bufferBefore, kBootBuffer);
    EXPECT_EQ(r.bufferAfter, rig::STUDIO_NEW_BUFFER);
    ASSERT_EQ(seen.asio.runs.size(), 2u);
    uint64_t heard = 0, next = 0, jumps = 0, skipped = 0;
    for (const std::vector<int32_t>& run : seen.asio.runs) {
        // Pieces that each follow on; the engine's restart for the application leaves a gap.
        for (size_t at = 0; at < run.size();) {
            size_t end = at + 1;
            while (end < run.size() && sim::RampCounter(run[end]) == sim::RampCounter(run[end - 1]) + 1)
                ++end;
            const std::span<const int32_t> piece(run.data() + at, end - at);
            const uint32_t first = sim::RampCounter(piece[0]);
            EXPECT_GE(first, next) << "a frame played twice, or late";
            EXPECT_TRUE(IsRamp(piece, sim::Channel::B, first, false));
            if (at > 0) {
                ++jumps;
                skipped += first - next;
            }
            heard += piece.size();
            next = first + piece.size();
            at = end;
        }
    }
    EXPECT_EQ(jumps, 1u) << "one gap, where the application's stream started";
    EXPECT_EQ(sim::RampCounter(seen.asio.runs[0][0]), 0u) << "the first frame the DAW played";
    const uint64_t played = Told("ASIO played");
    EXPECT_EQ(played, r.asioPlayed.frames);
    ASSERT_LE(heard + skipped, played);
    EXPECT_LE(played - heard - skipped, 2u * static_cast<uint64_t>(r.outputLatency + r.bufferAfter))
        << "more than was in flight at the stops";

    // The recording: the model's ramp, in order, once per start.
    for (size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c ? "input B" : "input A");
        EXPECT_EQ(r.asioRecorded[c].runs, 2u);
        EXPECT_EQ(r.asioRecorded[c].gaps, 1u);
        EXPECT_EQ(r.asioRecorded[c].dropped, 0u);
        EXPECT_GT(r.asioRecorded[c].inOrder, uint64_t{rig::STUDIO_AFTER_RESET_MS} * 44);
        EXPECT_LE(r.asioRecorded[c].frames, seen.captured);
    }
    EXPECT_EQ(Told("recorded input A:"), r.asioRecorded[0].frames);
    EXPECT_EQ(Told("Dropped:"), 0u);
    EXPECT_EQ(Told("frames: input"), static_cast<uint64_t>(r.inputLatency));
    EXPECT_GT(r.inputLatency, static_cast<int32_t>(rig::STUDIO_NEW_BUFFER));
    EXPECT_GT(r.outputLatency, static_cast<int32_t>(rig::STUDIO_NEW_BUFFER));

    // MIDI: what left the jack, what came in, the surface's faders, the lamps.
    EXPECT_FALSE(seen.midiOut.empty());
    EXPECT_EQ(Told("MIDI:"), seen.midiOut.size());
    EXPECT_EQ(r.midiInBytes, r.midiInExpected);
    EXPECT_GT(r.midiInBytes, 0u);
    EXPECT_EQ(r.surfaceEvents, r.faderMoves);
    EXPECT_GT(r.faderMoves, 0u);
    EXPECT_EQ(r.lampCommands, 3u);
    EXPECT_EQ(r.lampsLit, seen.lit);
    EXPECT_EQ(seen.lit.size(), 3u);
    EXPECT_EQ(Told("commands,"), seen.lit.size());

    // The tone is an A, 7.85 cents flat of the saved 442 Hz reference: within the tuner's cent, where
    // the window the reading came from falls (which the free schedule moves), -8 or -7.
    ASSERT_FALSE(r.tunerReadings.empty());
    const std::string last = r.tunerReadings.back();
    EXPECT_TRUE(last == "A -8 cents" || last == "A -7 cents") << last;
    EXPECT_NE(report_.find("Tuner: " + std::to_string(r.tunerReadings.size()) + " readings, last " + last),
              std::string::npos);

    EXPECT_TRUE(r.slept);
    EXPECT_TRUE(r.nothingLeft);
    EXPECT_TRUE(r.replugged);
    ASSERT_TRUE(r.nextBoot);
    EXPECT_EQ(*r.nextBoot, Settings(rig::STUDIO_NEW_BUFFER, kSnapLevel, kSnapPan, kSnapMute));
}

// The next day boots on what this one left: the latency goes the other way, and the DAW resets again.
TEST_F(StudioDayTest, TheNextDayOnTheSameStateGoesOnFromTheSettingsTheLastOneLeft) {
    const rig::StudioDayResult first = Run({});
    ASSERT_TRUE(first.Ok()) << report_;
    const rig::StudioDayResult second = Run({});
    SCOPED_TRACE(report_);
    for (const std::string& f : second.failures) ADD_FAILURE() << f;
    ASSERT_TRUE(second.booted);
    ASSERT_TRUE(first.nextBoot);
    EXPECT_EQ(*second.booted, *first.nextBoot);
    EXPECT_EQ(second.bufferBefore, rig::STUDIO_NEW_BUFFER);
    EXPECT_EQ(second.bufferAfter, rig::STUDIO_NEW_BUFFER / 2);
    EXPECT_EQ(second.resets, 1u);
    ASSERT_TRUE(second.nextBoot);
    EXPECT_EQ(second.nextBoot->bufferFrames, rig::STUDIO_NEW_BUFFER / 2);
}

// The moments: seeded, spread over the day, a removal or a sleep each.
std::vector<rig::StudioDayFault> Moments() {
    std::mt19937 draw(kSeed);
    std::vector<rig::StudioDayFault> moments;
    for (int k = 0; k < kMoments; ++k) {
        rig::StudioDayFault f;
        f.kind = draw() % 2 ? rig::StudioDayFault::Kind::Removal : rig::StudioDayFault::Kind::Sleep;
        f.atMs = static_cast<uint32_t>(draw() % kDayMs);
        moments.push_back(f);
    }
    return moments;
}

// Every tenth moment, or all of them with DX610_FULL_SWEEPS set.
std::vector<int> Sites() {
    const int stride = std::getenv("DX610_FULL_SWEEPS") ? 1 : 10;
    std::vector<int> sites;
    for (int k = 0; k < kMoments; k += stride) sites.push_back(k);
    return sites;
}

class StudioDayMomentTest : public StudioDayTest, public ::testing::WithParamInterface<int> {};

TEST_P(StudioDayMomentTest, ARemovalOrASleepLeavesNothingAndTheNextPlugInStreams) {
    rig::StudioDayOptions options;
    options.fault = Moments()[static_cast<size_t>(GetParam())];
    const rig::StudioDayResult r = Run(options);
    SCOPED_TRACE(report_);
    EXPECT_FALSE(r.faultOutcome.empty());
    EXPECT_TRUE(r.nothingLeft) << "the removal left pool behind";
    EXPECT_TRUE(r.replugged) << "the next plug-in did not stream";
    // A sleep is refused while anything is open or streams; one that is taken costs the day nothing.
    if (options.fault.kind == rig::StudioDayFault::Kind::Sleep) {
        EXPECT_TRUE(r.Ok());
    }
    for (const std::string& f : r.failures) {
        EXPECT_EQ(f.find("verifier"), std::string::npos) << f;
        EXPECT_EQ(f.find("pool"), std::string::npos) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, StudioDayMomentTest, ::testing::ValuesIn(Sites()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const rig::StudioDayFault f = Moments()[static_cast<size_t>(info.param)];
                             return std::string(f.kind == rig::StudioDayFault::Kind::Removal ? "Removal"
                                                                                             : "Sleep") +
                                    std::to_string(info.param) + "At" + std::to_string(f.atMs) + "ms";
                         });

}  // namespace
}  // namespace dx610::test
