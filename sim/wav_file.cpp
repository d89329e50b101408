#include "sim/wav_file.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/audio_frame.h"

namespace sim {
namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr unsigned MAX_CHANNELS = 32;
constexpr uint32_t MIN_RATE = 1000;
constexpr uint32_t MAX_RATE = 384000;

uint32_t Le(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::optional<WavFile> Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

// One sample of the file scaled to signed 24 bits.
int32_t ToSample24(const uint8_t* p, uint16_t format, unsigned bits) {
    if (format == FORMAT_FLOAT) {
        float f;
        std::memcpy(&f, p, sizeof(f));
        return Saturate24(std::lround(double{f} * 8388608.0));
    }
    const uint32_t raw = Le(p, bits / 8);
    switch (bits) {
        case 8:
            return (static_cast<int32_t>(raw) - 128) * 65536;  // 8-bit PCM is unsigned
        case 16:
            return static_cast<int32_t>(static_cast<int16_t>(raw)) * 256;
        case 24:
            return static_cast<int32_t>(raw << 8) >> 8;
        default:
            return static_cast<int32_t>(raw) >> 8;
    }
}

}  // namespace

std::optional<WavFile> ParseWav(std::span<const uint8_t> bytes, std::string* error) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return Fail(error, "not a RIFF/WAVE file");
    uint16_t format = 0;
    unsigned bits = 0;
    WavFile wav;
    std::span<const uint8_t> data;
    bool haveFormat = false, haveData = false;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        const uint8_t* chunk = &bytes[pos];
        const size_t size = Le(chunk + 4, 4);
        const size_t available = std::min(size, bytes.size() - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            format = static_cast<uint16_t>(Le(chunk + 8, 2));
            wav.channels = Le(chunk + 10, 2);
            wav.sampleRate = Le(chunk + 12, 4);
            bits = Le(chunk + 22, 2);
            if (format == FORMAT_EXTENSIBLE && available >= 26)
                format = static_cast<uint16_t>(Le(chunk + 32, 2));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (available < size)
                return Fail(error, "its data chunk claims " + std::to_string(size) + " bytes, but only " +
                                       std::to_string(available) + " follow");
            data = bytes.subspan(pos + 8, available);
            haveData = true;
        }
        pos += 8 + size + (size & 1);  // chunks are padded to an even size
    }
    if (!haveFormat || !haveData) return Fail(error, "missing fmt or data chunk");
    const bool pcm = format == FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == FORMAT_FLOAT && bits == 32;
    if (!(pcm || flt)) return Fail(error, "unsupported sample format");
    if (wav.channels < 1 || wav.channels > MAX_CHANNELS)
        return Fail(error, std::to_string(wav.channels) + " channels; 1 to " + std::to_string(MAX_CHANNELS) +
                               " can be played");
    if (wav.sampleRate < MIN_RATE || wav.sampleRate > MAX_RATE)
        return Fail(error, "a rate of " + std::to_string(wav.sampleRate) + " Hz; " + std::to_string(MIN_RATE) +
                               " to " + std::to_string(MAX_RATE) + " Hz can be played");
    const size_t step = bits / 8;
    const size_t count = data.size() / step / wav.channels * wav.channels;
    if (count == 0) return Fail(error, "it holds no whole frame of samples");
    wav.samples.resize(count);
    for (size_t i = 0; i < count; ++i) wav.samples[i] = ToSample24(&data[i * step], format, bits);
    return wav;
}

std::optional<WavFile> ReadWavFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open the file");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseWav(bytes, error);
}

bool WriteWavFile(const std::string& path, const WavFile& wav, unsigned bitsPerSample) {
    if ((bitsPerSample != 16 && bitsPerSample != 24) || wav.channels == 0) return false;
    const uint32_t bytesPerSample = bitsPerSample / 8;
    const auto dataBytes = static_cast<uint32_t>(wav.samples.size() * bytesPerSample);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutLe(out, 36 + dataBytes + (dataBytes & 1), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(out, 16, 4);
    PutLe(out, FORMAT_PCM, 2);
    PutLe(out, wav.channels, 2);
    PutLe(out, wav.sampleRate, 4);
    PutLe(out, wav.sampleRate * wav.channels * bytesPerSample, 4);
    PutLe(out, wav.channels * bytesPerSample, 2);
    PutLe(out, bitsPerSample, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLe(out, dataBytes, 4);
    for (int32_t s : wav.samples) {
        const uint32_t v = static_cast<uint32_t>(bitsPerSample == 16 ? s >> 8 : s);
        PutLe(out, v, bytesPerSample);
    }
    if (dataBytes & 1) out.push_back(0);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace sim
