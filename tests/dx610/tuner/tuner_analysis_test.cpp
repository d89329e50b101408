// The tuner's pitch analysis on whole blocks: the note and cents tables against their rule, the
// analysis of the model's input signals as the collection hands them over, the publication and blanking
// rules, and an accuracy sweep over the instrument range at every reference pitch and both rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/signal_source.h"
#include "usb-driver/tuner/pitch_analysis.h"
#include "usb-driver/tuner/tuner_tables.h"

namespace dx610::test {
namespace {

using Block = std::vector<int16_t>;

// The rule the tables are built from, in floating point: semitones of the folded period above A.
double SemitonesAboveA(uint32_t i) {
    return 12 * std::log2((44100.0 * 32 / 440) / (2048 + 2.0 * i));
}

TEST(TunerTables, EveryEntryFollowsTheRule) {
    for (uint32_t i = 0; i < TUNER_TABLE_ENTRIES; ++i) {
        const double s = SemitonesAboveA(i);
        const int n = static_cast<int>(std::floor(s + 0.5));
        const int note = n == 0 && s < 0 ? 12 : ((n % 12) + 12) % 12;
        EXPECT_EQ(TunerNoteTable[i], note) << "index " << i;
        EXPECT_EQ(TunerCentsTable[i], static_cast<int>(std::floor(100 * (s - n) + 0.5))) << "index " << i;
    }
}

TEST(TunerTables, TellingRows) {
    struct Row {
        uint32_t index;
        int note;
        int cents;
    };
    for (const Row& r : {Row{0, 8, -23}, Row{15, 8, -49}, Row{16, 7, 50}, Row{579, 0, 1}, Row{580, 12, 0},
                         Row{1023, 8, -23}}) {
        EXPECT_EQ(TunerNoteTable[r.index], r.note) << "index " << r.index;
        EXPECT_EQ(TunerCentsTable[r.index], r.cents) << "index " << r.index;
    }
}

TEST(TunerTables, NoteRunsByIndex) {
    struct Run {
        uint32_t first, last;
        int note;
    };
    const Run runs[] = {{0, 15, 8},     {16, 77, 7},    {78, 143, 6},  {144, 212, 5}, {213, 286, 4},
                        {287, 364, 3},  {365, 446, 2},  {447, 533, 1}, {534, 579, 0}, {580, 626, 12},
                        {627, 724, 11}, {725, 828, 10}, {829, 938, 9}, {939, 1023, 8}};
    for (const Run& run : runs)
        for (uint32_t i = run.first; i <= run.last; ++i)
            EXPECT_EQ(TunerNoteTable[i], run.note) << "index " << i;
    for (uint32_t i = 0; i < TUNER_TABLE_ENTRIES; ++i) {
        EXPECT_GE(TunerCentsTable[i], -50);
        EXPECT_LE(TunerCentsTable[i], 50);
    }
}

// Blocks of the model's input as the collection takes them: the upper 16 bits of each 24-bit sample.
std::vector<Block> ModelBlocks(sim::Signal signal, uint32_t rate, int count) {
    sim::SignalSource source(sim::Channel::A, std::move(signal));
    std::vector<Block> blocks(count, Block(TUNER_BLOCK_SAMPLES));
    for (Block& block : blocks)
        for (int16_t& s : block) s = static_cast<int16_t>(source.Next(rate) >> 8);
    return blocks;
}

Block Constant(int16_t peak) {
    Block block(TUNER_BLOCK_SAMPLES);
    for (uint32_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(i % 64 < 32 ? peak : -peak / 2);
    return block;
}

struct AnalysisCase {
    std::string name;
    sim::Signal signal;
    uint32_t deviceRate;  // Hz, as the device reports it
    uint16_t standard;
    uint8_t note;  // published after the third block
    int8_t cents;
    uint16_t level;
    int centsSpread = 0;  // 48 kHz blocks measure the period a little apart: 0 or +1 cent each
};

class TunerAnalysis : public testing::TestWithParam<AnalysisCase> {};

TEST_P(TunerAnalysis, PublishesFromTheThirdBlock) {
    const AnalysisCase& c = GetParam();
    // A signal's samples come at the nominal rate of the clock it follows.
    const uint32_t sampleRate = TunerRateIs48k(c.deviceRate) ? 48000 : 44100;
    TunerState state;
    const std::vector<Block> blocks = ModelBlocks(c.signal, sampleRate, 3);
    for (int b = 0; b < 3; ++b) {
        AnalyzePitch(blocks[b].data(), TunerRateIs48k(c.deviceRate), c.standard, state);
        EXPECT_EQ(state.level, c.level) << "block " << b;
        if (b < 2) {
            EXPECT_EQ(state.note, NOTE_NONE) << "block " << b;
        }
    }
    EXPECT_EQ(state.note, c.note);
    EXPECT_NEAR(state.cents, c.cents, c.centsSpread);
}

constexpr uint8_t kA = 0, kB = 2, kGSharp = 11;

INSTANTIATE_TEST_SUITE_P(
    Cases, TunerAnalysis,
    testing::Values(AnalysisCase{"A440", sim::Signal::Sine(440, 0.5), 44100, 440, kA, 0, 0x3FFF},
                    AnalysisCase{"A440Reference442", sim::Signal::Sine(440, 0.5), 44100, 442, kA, -8, 0x3FFF},
                    AnalysisCase{"A440At48k", sim::Signal::Sine(440, 0.5), 48000, 440, kA, 1, 0x3FFF, 1},
                    // A digital input measured a hertz slow still runs the 48 kHz path.
                    AnalysisCase{"A440DigitalAt47999", sim::Signal::Sine(440, 0.5), 47999, 440, kA, 1, 0x3FFF,
                                 1},
                    AnalysisCase{"Sine1000", sim::Signal::Sine(1000, 0.3), 44100, 440, kB, 22, 0x1FFF},
                    AnalysisCase{"Square110", sim::Signal::Square(110, 0.2), 44100, 440, kA, 0, 0x0FFF}),
    [](const testing::TestParamInfo<AnalysisCase>& info) { return info.param.name; });

TEST(TunerAnalysisRate, TheNominal48kBlockReadAs44kIsGSharp) {
    // What the exact comparison with 48,000 used to make of the digital input at 47,999 Hz.
    const std::vector<Block> blocks = ModelBlocks(sim::Signal::Sine(440, 0.5), 48000, 3);
    TunerState state;
    for (const Block& block : blocks) AnalyzePitch(block.data(), false, 440, state);
    EXPECT_EQ(state.note, kGSharp);
    EXPECT_EQ(state.cents, -46);
}

TEST(TunerAnalysisRate, PathByNearestNominalRate) {
    EXPECT_FALSE(TunerRateIs48k(44100));
    EXPECT_FALSE(TunerRateIs48k(46050));
    EXPECT_TRUE(TunerRateIs48k(46051));
    EXPECT_TRUE(TunerRateIs48k(47999));
    EXPECT_TRUE(TunerRateIs48k(48000));
    EXPECT_FALSE(TunerRateIs48k(32000));
}

// Publishes A, for the miss rules below.
void PublishA(TunerState& state) {
    for (const Block& block : ModelBlocks(sim::Signal::Sine(440, 0.5), 44100, 3))
        AnalyzePitch(block.data(), false, 440, state);
    EXPECT_EQ(state.note, kA);
}

TEST(TunerAnalysisMiss, ClippedBlocksPublishFullScaleAndNoNote) {
    for (const int16_t peak : {int16_t{32767}, int16_t{-32768}}) {
        TunerState state;
        PublishA(state);
        Block block = ModelBlocks(sim::Signal::Sine(440, 0.5), 44100, 1)[0];
        block[1000] = peak;
        AnalyzePitch(block.data(), false, 440, state);
        EXPECT_EQ(state.level, 0xFFFF) << peak;
        EXPECT_EQ(state.note, kA) << "a miss keeps the reading";
        // The two clean blocks after the miss agree but are not yet three in a row.
        const std::vector<Block> clean = ModelBlocks(sim::Signal::Sine(440, 0.5), 44100, 2);
        AnalyzePitch(clean[0].data(), false, 440, state);
        AnalyzePitch(clean[1].data(), false, 440, state);
        EXPECT_EQ(state.missCount, 3);
    }
}

TEST(TunerAnalysisMiss, SevenLowBlocksBlankTheNoteAndItStaysBlank) {
    TunerState state;
    PublishA(state);
    const Block low = Constant(300);
    for (int i = 1; i <= 6; ++i) {
        AnalyzePitch(low.data(), false, 440, state);
        EXPECT_EQ(state.level, 0);
        EXPECT_EQ(state.note, kA) << "after " << i << " misses";
    }
    AnalyzePitch(low.data(), false, 440, state);
    EXPECT_EQ(state.note, NOTE_NONE);
    EXPECT_EQ(state.missCount, TUNER_MISS_RESTART);
    // Two more misses reach the limit again; the note stays blank.
    AnalyzePitch(low.data(), false, 440, state);
    AnalyzePitch(low.data(), false, 440, state);
    EXPECT_EQ(state.note, NOTE_NONE);
    EXPECT_EQ(state.missCount, TUNER_MISS_RESTART);
}

TEST(TunerAnalysisMiss, DisagreeingResultsCountAsMisses) {
    TunerState state;
    PublishA(state);
    const std::vector<Block> b = ModelBlocks(sim::Signal::Sine(1000, 0.3), 44100, 1);
    const std::vector<Block> a = ModelBlocks(sim::Signal::Sine(440, 0.3), 44100, 1);
    for (int i = 0; i < 7; ++i) AnalyzePitch((i % 2 ? a : b)[0].data(), false, 440, state);
    EXPECT_EQ(state.note, NOTE_NONE);
}

TEST(TunerAnalysisLevel, Steps) {
    struct Step {
        int32_t peak;
        uint16_t level;
    };
    for (const Step& s : {Step{32767, 0xFFFF}, Step{32766, 0x7FFF}, Step{20672, 0x7FFF}, Step{20671, 0x3FFF},
                          Step{13040, 0x3FFF}, Step{13039, 0x1FFF}, Step{8224, 0x1FFF},  Step{8223, 0x0FFF},
                          Step{5184, 0x0FFF},  Step{5183, 0x07FF},  Step{3264, 0x07FF},  Step{3263, 0x03FF},
                          Step{2064, 0x03FF},  Step{2063, 0x01FF},  Step{1296, 0x01FF},  Step{1295, 0x00FF},
                          Step{816, 0x00FF},   Step{815, 0x007F},   Step{512, 0x007F},   Step{511, 0x003F},
                          Step{320, 0x003F},   Step{319, 0},        Step{0, 0}})
        EXPECT_EQ(TunerLevel(s.peak), s.level) << s.peak;
}

TEST(TunerAnalysisLevel, NegativePolarityUsesTheComplementedPeak) {
    TunerState state;
    const Block block = Constant(-5184);  // peaks -5,184, half-waves +2,592: read complemented, 5,183
    AnalyzePitch(block.data(), false, 440, state);
    EXPECT_EQ(state.level, 0x07FF);
}

// Cents of f above the nearest A of the reference, wrapped to -600 .. +600.
double CentsAboveA(double hz, double reference) {
    double c = std::fmod(1200 * std::log2(hz / reference), 1200);
    if (c > 600) c -= 1200;
    if (c < -600) c += 1200;
    return c;
}

Block SineBlock(double hz, uint32_t rate, double phase, double amplitude) {
    Block block(TUNER_BLOCK_SAMPLES);
    for (uint32_t n = 0; n < block.size(); ++n)
        block[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * n / rate + phase)));
    return block;
}

// How far a published reading may lie from the truth: the tables' resolution (a step under 1.7 cents
// and the truncations before it), and the half-wave that the block's start cuts: its maximum is its
// first sample, which the 2 % window admits as a peak up to 2 % of a period early, spread over the
// spacings that the block holds.
double ToleranceCents(double hz, uint32_t rate) {
    const double period = rate / hz;
    const double spacings = std::max(1.0, std::floor(TUNER_BLOCK_SAMPLES / period - 1));
    return 2.5 + 1200 * std::log2(1 + 0.02 / spacings);
}

// Sines over the instrument range at each reference and rate, with random phases and levels: the
// reading is the nearest note, within the tolerance of the truth. Below 50 Hz a block holds so few
// periods that many publish nothing; above it hardly any, and none publishes a wrong reading.
TEST(TunerAnalysisSweep, NoteAndCentsAcrossTheRange) {
    constexpr double kOftenBlankBelowHz = 50;
    std::mt19937 random(610);
    std::uniform_real_distribution<double> phase(0, 2 * M_PI);
    std::uniform_real_distribution<double> amplitude(2000, 30000);
    int analysed = 0, blank = 0;
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const uint16_t reference : {uint16_t{430}, uint16_t{440}, uint16_t{450}}) {
            for (double hz = 40; hz <= 1500; hz *= 1.0029) {  // about 5 cents a step
                const Block block = SineBlock(hz, rate, phase(random), amplitude(random));
                TunerState state;
                for (int i = 0; i < 3; ++i) AnalyzePitch(block.data(), rate == 48000, reference, state);
                const std::string what = std::to_string(hz) + " Hz at " + std::to_string(rate) +
                                         ", A = " + std::to_string(reference);
                if (hz >= kOftenBlankBelowHz) ++analysed;
                if (state.note == NOTE_NONE) {
                    if (hz >= kOftenBlankBelowHz) ++blank;
                    continue;
                }
                ASSERT_LT(state.note, 12) << what;
                const double tolerance = ToleranceCents(hz, rate);
                const double truth = CentsAboveA(hz, reference);
                const double error = std::fmod(state.note * 100 + state.cents - truth + 1800, 1200) - 600;
                EXPECT_LE(std::abs(error), tolerance)
                    << what << ": note " << int(state.note) << " " << int(state.cents) << " cents";
                // The nearest note, unless the truth lies within the tolerance of a boundary.
                const double nearest = std::fmod(std::round(truth / 100) + 12, 12);
                if (std::abs(std::abs(std::fmod(truth, 100)) - 50) > tolerance) {
                    EXPECT_EQ(state.note, nearest) << what;
                }
            }
        }
    }
    EXPECT_GT(analysed, 5000);
    EXPECT_LE(blank * 100, analysed) << blank << " of " << analysed
                                     << " blocks above 50 Hz published nothing";
}

}  // namespace
}  // namespace dx610::test
