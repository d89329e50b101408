// The tuner on the device, end to end on the model: the chosen input's samples collected from the
// capture path in blocks, analysed in the work item and published as the panel reads them; the
// channel and reference from the settings; the digital input a hertz off 48 kHz; the blank after
// misses; and the off and the removal, which wait for an analysis in progress.
#include <gtest/gtest.h>

#include <string>

#include "sim/signal_source.h"
#include "tests/dx610/engine_fixture.h"
#include "usb-driver/test/tuner_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kNoteNone = 127;
constexpr uint32_t kA = 0, kB = 2;

class TunerDeviceTest : public EngineTest {
  protected:
    Dx610TunerProbe Tuner() {
        Dx610TunerProbe probe{};
        EXPECT_EQ(CallEntry<Dx610ProbeTunerFunction>(DX610_PROBE_TUNER_EXPORT, Fdo(), &probe),
                  STATUS_SUCCESS);
        return probe;
    }
    void Play(sim::Input input, sim::Channel channel, sim::Signal signal) {
        Model().SetSignal(input, channel, std::move(signal));
    }
    void SetAnalysisTime(uint32_t ms) {
        ASSERT_EQ(
            CallEntry<Dx610SetTunerAnalysisTimeFunction>(DX610_SET_TUNER_ANALYSIS_TIME_EXPORT, Fdo(), ms),
            STATUS_SUCCESS);
    }
    bool RunUntilAnalysing() {
        return M().RunUntil([&] { return Tuner().analysisPending != 0; }, 1s);
    }
    // Until the tuner has analysed n blocks in all, and no further one is running.
    bool RunUntilAnalyses(uint32_t n, std::chrono::milliseconds limit = 2s) {
        return M().RunUntil(
            [&] {
                const Dx610TunerProbe t = Tuner();
                return t.analyses >= n && !t.analysisPending;
            },
            limit);
    }
};

struct ReadingCase {
    std::string name;
    std::vector<RegistrySetting> settings;
    double hzA, hzB;  // on the analog inputs
    uint32_t note;
    int32_t cents;
    uint32_t level;
};

class TunerReadingTest : public TunerDeviceTest, public testing::WithParamInterface<ReadingCase> {};

TEST_P(TunerReadingTest, PublishesTheChosenInputFromTheThirdAnalysis) {
    const ReadingCase& c = GetParam();
    BootEngine(c.settings);
    Play(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(c.hzA, 0.5));
    Play(sim::Input::Analog, sim::Channel::B, sim::Signal::Sine(c.hzB, 0.3));
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    for (uint32_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(RunUntilAnalyses(n));
        EXPECT_EQ(Tuner().note, kNoteNone) << "after analysis " << n;
        EXPECT_EQ(Tuner().level, c.level);
    }
    ASSERT_TRUE(RunUntilAnalyses(3));
    const Dx610TunerProbe t = Tuner();
    EXPECT_EQ(t.note, c.note);
    EXPECT_EQ(t.cents, c.cents);
    EXPECT_EQ(t.reading[0], c.note);
    EXPECT_EQ(static_cast<int8_t>(t.reading[1]), c.cents);
    EXPECT_EQ(t.reading[2] | t.reading[3] << 8, c.level);
    EXPECT_EQ(Engine().activeClients, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunerReadingTest,
    testing::Values(
        ReadingCase{"InputA", {}, 440, 1000, kA, 0, 0x3FFF},
        ReadingCase{"InputB", {RegistrySetting::Dword("TunerInputChannel", 1)}, 440, 1000, kB, 22, 0x1FFF},
        ReadingCase{
            "Reference442", {RegistrySetting::Dword("TuningStandard", 442)}, 440, 1000, kA, -8, 0x3FFF}),
    [](const testing::TestParamInfo<ReadingCase>& info) { return info.param.name; });

TEST_F(TunerDeviceTest, ADigitalInputAHertzSlowReadsAsAt48k) {
    BootEngine();
    Play(sim::Input::Digital, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    SelectDigitalInput(47999);
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    // The capture measures the input's rate once a second.
    ASSERT_TRUE(M().RunUntil([&] { return Engine().sampleRate == 47999; }, 3s));
    ASSERT_TRUE(RunUntilAnalyses(Tuner().analyses + 3));
    EXPECT_EQ(Tuner().note, kA);
    EXPECT_NEAR(Tuner().cents, 0, 1);
}

TEST_F(TunerDeviceTest, ChannelTwoCollectsNothingWhileTheEngineRuns) {
    BootEngine({RegistrySetting::Dword("TunerInputChannel", 2)});
    Play(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilSteady());
    M().RunFor(500ms);
    const Dx610TunerProbe t = Tuner();
    EXPECT_EQ(t.tunerOn, 1u);
    EXPECT_EQ(t.sampleCount, 0u);
    EXPECT_EQ(t.analyses, 0u);
    EXPECT_EQ(t.note, kNoteNone);
}

TEST_F(TunerDeviceTest, SevenMissesBlankTheNoteAndAnOffKeepsTheReading) {
    BootEngine();
    Play(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilAnalyses(3));
    ASSERT_EQ(Tuner().note, kA);

    // Off and on again: the reading stays until new analyses replace it.
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, false), STATUS_SUCCESS);
    Play(sim::Input::Analog, sim::Channel::A, sim::Signal::Silence());
    M().RunFor(200ms);
    EXPECT_EQ(Tuner().note, kA);
    EXPECT_EQ(Engine().activeClients, 0u);
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    const uint32_t base = Tuner().analyses;
    ASSERT_TRUE(RunUntilAnalyses(base + 6));
    EXPECT_EQ(Tuner().note, kA);
    EXPECT_EQ(Tuner().level, 0u);
    ASSERT_TRUE(RunUntilAnalyses(base + 7));
    EXPECT_EQ(Tuner().note, kNoteNone);
}

constexpr uint32_t kSlowAnalysisMs = 400;

// With another client, the engine runs on through the off.
TEST_F(TunerDeviceTest, OffWaitsForTheAnalysisInProgress) {
    BootEngine();
    Play(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    SetAnalysisTime(kSlowAnalysisMs);
    ASSERT_EQ(SetClient(DX610_CLIENT_HOST_AUDIO, true), STATUS_SUCCESS);
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(RunUntilAnalysing());
        const uint32_t before = Tuner().analyses;
        ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, false), STATUS_SUCCESS);
        const Dx610TunerProbe t = Tuner();
        EXPECT_EQ(t.analysisPending, 0u);
        EXPECT_EQ(t.analyses, before + 1);
        M().RunFor(600ms);
        EXPECT_EQ(Tuner().analyses, before + 1) << "nothing is collected while off";
        EXPECT_EQ(Engine().activeClients, 1u);
        ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    }
}

// An analysis left running would work on a freed device, which the sanitizer build reports; the
// removal waits for it as for a transfer.
TEST_F(TunerDeviceTest, RemovalWaitsForTheAnalysisInProgress) {
    BootEngine();
    Play(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440, 0.5));
    SetAnalysisTime(kSlowAnalysisMs);
    ASSERT_EQ(SetClient(DX610_CLIENT_TUNER, true), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntilAnalysing());
    Unplug();
    EXPECT_EQ(Fdo(), nullptr);
    EXPECT_FALSE(DriverLoaded());
}

}  // namespace
}  // namespace dx610::test
