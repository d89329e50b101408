// Writes the WAV files the rig's tests play: a sine at a rate, or a file with one fault.
//   make_test_wav FILE sine HZ RATE SECONDS
//   make_test_wav FILE rate0|channels1000|no-frames|data-beyond
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/wav_file.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double AMPLITUDE = 0.5 * 8388607;

// Overwrites a little-endian field of the header that WriteWavFile wrote.
bool Patch(const std::string& path, size_t offset, uint32_t value, size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (offset + size > bytes.size()) return false;
    for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string path = argv[1], kind = argv[2];
    sim::WavFile wav{48000, 1, {}};
    if (kind == "sine" && argc == 6) {
        const double hz = atof(argv[3]);
        wav.sampleRate = static_cast<uint32_t>(atoi(argv[4]));
        const auto frames = static_cast<size_t>(atof(argv[5]) * wav.sampleRate);
        for (size_t n = 0; n < frames; ++n)
            wav.samples.push_back(static_cast<int32_t>(
                std::lround(AMPLITUDE * std::sin(TWO_PI * hz * static_cast<double>(n) / wav.sampleRate))));
        return sim::WriteWavFile(path, wav, 16) ? 0 : 1;
    }
    wav.samples.assign(kind == "no-frames" ? 0 : 480, 0);
    if (!sim::WriteWavFile(path, wav, 16)) return 1;
    // The canonical header: channels at 22, rate at 24, the data size at 40.
    if (kind == "rate0") return Patch(path, 24, 0, 4) ? 0 : 1;
    if (kind == "channels1000") return Patch(path, 22, 1000, 2) ? 0 : 1;
    if (kind == "data-beyond") return Patch(path, 40, 1u << 20, 4) ? 0 : 1;
    return kind == "no-frames" ? 0 : 2;
}
