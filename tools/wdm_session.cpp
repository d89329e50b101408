#include "tools/wdm_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tools/wav_rate.h"
#include "wdm-driver/wave/wave_filters.h"

namespace rig {
namespace {

constexpr auto kProgressStep = std::chrono::seconds(1);
constexpr double kPieceSeconds = 0.1;  // one stream request's worth

// The host sample of the device's 24-bit sample d: its upper 16 bits, d packed, or d left-aligned.
int32_t HostSample(int32_t d, unsigned bits) {
    return bits == 16 ? d >> 8 : bits == 24 ? d : static_cast<int32_t>(static_cast<uint32_t>(d) << 8);
}
// What the device makes of a host sample.
int32_t DeviceSample(int32_t host, unsigned bits) {
    return bits == 16 ? host * 256 : bits == 24 ? host : host >> 8;
}

void Store(uint8_t* p, unsigned bytes, int32_t sample) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * i));
}
int32_t Load(const uint8_t* p, unsigned bytes) {
    uint32_t u = 0;
    for (unsigned i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    const unsigned shift = 32 - 8 * bytes;
    return static_cast<int32_t>(u << shift) >> shift;
}

void Progress(FILE* out, std::chrono::nanoseconds start, std::chrono::nanoseconds& next, uint64_t frames,
              const char* what) {
    const auto ran = plat::Now() - start;
    if (ran < next) return;
    while (next <= ran) next += kProgressStep;
    fprintf(out, "  %6.1f s: %llu frames %s\n", std::chrono::duration<double>(ran).count(),
            static_cast<unsigned long long>(frames), what);
}

bool Play(sim::Machine& m, const WdmAudioOptions& o, FILE* out) {
    const plat::ks::WaveShape shape = o.shape;
    std::string why;
    const std::optional<sim::WavFile> wav = ConvertWavRate(*o.play, shape.rate, &why);
    if (!wav) {
        fprintf(out, "%s could not be converted to %u Hz: %s.\n", o.playPath.c_str(), shape.rate,
                why.c_str());
        return false;
    }
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    // The file's frames in the format: a mono file on both sides, a stereo file's left side alone in mono.
    std::vector<uint8_t> data(wav->Frames() * frameBytes);
    std::vector<sim::StereoFrame> expected(wav->Frames());
    for (size_t k = 0; k < wav->Frames(); ++k) {
        int32_t heard[2] = {0, 0};
        for (unsigned c = 0; c < shape.channels; ++c) {
            const int32_t host = HostSample(wav->Sample(k, std::min(c, wav->channels - 1)), shape.bits);
            Store(&data[k * frameBytes + c * bytes], bytes, host);
            heard[c] = DeviceSample(host, shape.bits);
        }
        expected[k] = {heard[0], heard[1]};
    }
    m.Device().SetRecordLimit(wav->Frames() / 40 + 20000);  // a packet each millisecond
    m.Device().ClearRecords();

    plat::win32::UserProcess process("dx610-rig-wave.exe");
    bool ok = true;
    {
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        const DWORD opened = stream.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, shape);
        if (opened) {
            fprintf(out, "\"Wave2\" would not open and run at %u bits, %u channels, %u Hz: error %lu.\n",
                    shape.bits, shape.channels, shape.rate, static_cast<unsigned long>(opened));
            ok = false;
        } else {
            fprintf(out, "Playing %s into \"Wave2\" at %u bits, %u channels, %u Hz (%.1f s)...\n",
                    o.playPath.c_str(), shape.bits, shape.channels, shape.rate,
                    static_cast<double>(wav->Frames()) / shape.rate);
            const auto start = plat::Now();
            auto next = std::chrono::nanoseconds(kProgressStep);
            const size_t piece =
                std::max<size_t>(1, static_cast<size_t>(kPieceSeconds * shape.rate)) * frameBytes;
            for (size_t at = 0; at < data.size() && !(o.stop && o.stop()); at += piece) {
                const ULONG n = static_cast<ULONG>(std::min(piece, data.size() - at));
                const DWORD written = stream.Write(&data[at], n);
                if (written) {
                    fprintf(out, "A write to \"Wave2\" failed: error %lu.\n",
                            static_cast<unsigned long>(written));
                    ok = false;
                    break;
                }
                Progress(out, start, next, (at + n) / frameBytes, "written");
            }
            // What is still ahead of the device in the cyclic buffer plays out.
            m.RunFor(std::chrono::milliseconds(1000));
            stream.Close();
        }
    }
    process.End();
    if (!ok) return false;

    std::vector<sim::StereoFrame> played;
    for (const sim::PlaybackPacket& packet : m.Device().PlaybackPackets())
        played.insert(played.end(), packet.samples.begin(), packet.samples.end());
    // The file's first frame that is not silence fixes where it began on the line output.
    size_t lead = 0;
    while (lead < expected.size() && expected[lead] == sim::StereoFrame{}) ++lead;
    size_t at = 0;
    if (lead < expected.size()) {
        while (at < played.size() && played[at] != expected[lead]) ++at;
    }
    size_t exact = 0;
    for (size_t k = lead; k < expected.size() && at + (k - lead) < played.size(); ++k)
        if (played[at + (k - lead)] == expected[k]) ++exact;
    const size_t frames = expected.size() - lead;
    fprintf(out, "The line output played %zu of the file's %zu frames sample-exact%s.\n", exact, frames,
            exact == frames ? "" : " (the others differ or were not played)");
    return exact == frames;
}

bool Record(const WdmAudioOptions& o, FILE* out) {
    const plat::ks::WaveShape shape = o.shape;
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    const double seconds = o.seconds.value_or(1.0);
    std::vector<uint8_t> data(static_cast<size_t>(seconds * shape.rate) * frameBytes);
    size_t got = 0;
    bool ok = true;
    plat::win32::UserProcess process("dx610-rig-wave.exe");
    {
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        const DWORD opened = stream.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, shape);
        if (opened) {
            fprintf(out, "\"Wave1\" would not open and run at %u bits, %u channels, %u Hz: error %lu.\n",
                    shape.bits, shape.channels, shape.rate, static_cast<unsigned long>(opened));
            ok = false;
        } else {
            fprintf(out, "Recording \"Wave1\" into %s at %u bits, %u channels, %u Hz for %.1f s...\n",
                    o.recordPath.c_str(), shape.bits, shape.channels, shape.rate, seconds);
            const auto start = plat::Now();
            auto next = std::chrono::nanoseconds(kProgressStep);
            const size_t piece =
                std::max<size_t>(1, static_cast<size_t>(kPieceSeconds * shape.rate)) * frameBytes;
            while (got < data.size() && !(o.stop && o.stop())) {
                const ULONG n = static_cast<ULONG>(std::min(piece, data.size() - got));
                ULONG read = 0;
                const DWORD error = stream.Read(&data[got], n, &read, 2000);
                got += read;
                if (error) {
                    fprintf(out, "A read from \"Wave1\" failed: error %lu.\n",
                            static_cast<unsigned long>(error));
                    ok = false;
                    break;
                }
                Progress(out, start, next, got / frameBytes, "recorded");
            }
            stream.Close();
        }
    }
    process.End();
    sim::WavFile wav;
    wav.sampleRate = shape.rate;
    wav.channels = shape.channels;
    int32_t peak = 0;
    for (size_t k = 0; k < got / frameBytes; ++k)
        for (unsigned c = 0; c < shape.channels; ++c) {
            const int32_t d = DeviceSample(Load(&data[k * frameBytes + c * bytes], bytes), shape.bits);
            peak = std::max(peak, std::abs(d));
            wav.samples.push_back(d);
        }
    std::string error;
    if (!sim::WriteWavFile(o.recordPath, wav, shape.bits == 16 ? 16 : 24, &error)) {
        fprintf(stderr, "dx610-rig: the recording could not be written to %s: %s\n", o.recordPath.c_str(),
                error.c_str());
        return false;
    }
    fprintf(out, "Recorded %zu frames (%.1f s) into %s; the peak is %.1f dBFS.\n", wav.Frames(),
            static_cast<double>(wav.Frames()) / shape.rate, o.recordPath.c_str(),
            peak ? 20 * std::log10(peak / 8388608.0) : -144.0);
    return ok;
}

}  // namespace

bool ParseWaveFormat(const std::string& text, plat::ks::WaveShape& shape, std::string& error) {
    unsigned bits = 0, channels = 0, rate = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u,%u,%u%c", &bits, &channels, &rate, &end) != 3 ||
        (bits != 16 && bits != 24 && bits != 32) || (channels != 1 && channels != 2) ||
        (rate != 44100 && rate != 48000)) {
        error =
            "--format takes BITS,CHANNELS,RATE: 16, 24 or 32 bits, 1 or 2 channels, 44100 or 48000 Hz, not "
            "'" +
            text + "'";
        return false;
    }
    shape = {static_cast<USHORT>(channels), static_cast<USHORT>(bits), rate};
    return true;
}

bool RunWdmAudio(sim::Machine& machine, const WdmAudioOptions& options, FILE* out) {
    bool ok = true;
    if (options.play) ok = Play(machine, options, out) && ok;
    if (!options.recordPath.empty() && !(options.stop && options.stop())) ok = Record(options, out) && ok;
    return ok;
}

}  // namespace rig
