// One pitch analysis of a 4,096-sample block, as the tuner's work item runs it: tones across the
// range at both rates, a square wave, and noise (which the period search rejects only after trying
// every spacing), and a clipped block that ends at the level.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "usb-driver/tuner/pitch_analysis.h"

namespace {

std::vector<int16_t> Tone(double hz, double rate, bool square) {
    std::vector<int16_t> block(TUNER_BLOCK_SAMPLES);
    for (uint32_t n = 0; n < block.size(); ++n) {
        const double s = std::sin(2 * M_PI * hz * n / rate + 0.3);
        block[n] = static_cast<int16_t>(std::lround(12000 * (square ? (s >= 0 ? 1 : -1) : s)));
    }
    return block;
}

std::vector<int16_t> Noise(int16_t limit) {
    std::mt19937 random(610);
    std::uniform_int_distribution<int> sample(-limit, limit);
    std::vector<int16_t> block(TUNER_BLOCK_SAMPLES);
    for (int16_t& s : block) s = static_cast<int16_t>(sample(random));
    return block;
}

void Analyse(benchmark::State& state, const std::vector<int16_t>& block, bool at48k) {
    TunerState tuner;
    for (auto _ : state) {
        AnalyzePitch(block.data(), at48k, 440, tuner);
        benchmark::DoNotOptimize(tuner.lastNote);
    }
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Tone(benchmark::State& state) {
    const bool at48k = state.range(1) != 0;
    Analyse(state, Tone(static_cast<double>(state.range(0)), at48k ? 48000 : 44100, false), at48k);
}
BENCHMARK(BM_Tone)->ArgsProduct({{41, 110, 440, 1000, 1500}, {0, 1}})->ArgNames({"hz", "48k"});

void BM_Square110(benchmark::State& state) {
    Analyse(state, Tone(110, 44100, true), false);
}
BENCHMARK(BM_Square110);

void BM_Noise(benchmark::State& state) {
    Analyse(state, Noise(12000), false);
}
BENCHMARK(BM_Noise);

void BM_Clipped(benchmark::State& state) {
    std::vector<int16_t> block = Tone(440, 44100, false);
    block[2000] = 32767;
    Analyse(state, block, false);
}
BENCHMARK(BM_Clipped);

}  // namespace

BENCHMARK_MAIN();
