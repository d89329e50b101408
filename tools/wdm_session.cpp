/*
 * Streams a WAV file into one wave pin, records another, or does both over the loopback, and
 * judges the result sample by sample. RunWdmAudio picks the path. A file first becomes a Clip,
 * which pairs the bytes to write with the device frames they should turn into, so later
 * comparisons are plain equality. While a stream runs, its callbacks print progress, poll for an
 * interrupt and note the first device change, which decides whether a failed stream counts as a
 * fault. Streams are opened, used and closed inside a user process that is ended afterwards, and
 * the findings also go to the optional summary.
 */
#include "tools/wdm_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tools/round_trip.h"
#include "tools/wav_rate.h"
#include "wdm-driver/wave/wave_filters.h"

namespace rig {
namespace {

using plat::ks::WaveShape;

constexpr auto kProgressStep = std::chrono::seconds(1);
constexpr double kPieceSeconds = 0.1;  // one stream request's worth
// How far past the file the device reads before the pin stops: the transfers on their way to the
// line output when the device has read the file's last frame.
constexpr ULONG kTrailFrames = 4000;
// Recorded beyond the file when it plays through the loopback: its way back.
constexpr double kRoundTripAllowanceSeconds = 1;
constexpr DWORD kPollMs = 100;  // between looks at a recording that runs on its own thread
// The longest wait for the device's start fade before the loopback is switched on.
constexpr auto kStartFadeLimit = std::chrono::seconds(3);

// The host sample of the device's 24-bit sample d: its upper 16 bits, d packed, or d left-aligned.
int32_t HostSample(int32_t d, unsigned bits) {
    // At 16 bits the low byte is lost: 0x123456 becomes 0x1234. The 32-bit shift goes through
    // uint32_t because shifting a negative signed value left is undefined before C++20.
    return bits == 16 ? d >> 8 : bits == 24 ? d : static_cast<int32_t>(static_cast<uint32_t>(d) << 8);
}
// What the device makes of a host sample.
int32_t DeviceSample(int32_t host, unsigned bits) {
    // Undoes HostSample, except that 16 bits cannot bring back the low byte: 0x1234 becomes
    // 0x123400.
    return bits == 16 ? host * 256 : bits == 24 ? host : host >> 8;
}

// Writes the low bytes of the sample, least significant first; with 3 bytes, -2 becomes FE FF FF.
void Store(uint8_t* p, unsigned bytes, int32_t sample) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * i));
}
// Reads what Store wrote and restores the sign by moving the value to the top of 32 bits and
// shifting it back down. The bytes FE FF FF give 0x00FFFFFE, then 0xFFFFFE00, then -2. With 4
// bytes the shift is 0; bytes must be 1 to 4, or the shifts leave the 32-bit range.
int32_t Load(const uint8_t* p, unsigned bytes) {
    uint32_t u = 0;
    for (unsigned i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    const unsigned shift = 32 - 8 * bytes;
    return static_cast<int32_t>(u << shift) >> shift;
}

double Ms(double frames, ULONG rate) {
    return 1000.0 * frames / rate;
}

// Counted in whole frames so that no request splits one: a tenth of a second at 48000 Hz is 4800
// frames. The minimum of one frame keeps a request from being empty.
size_t PieceBytes(const WaveShape& shape) {
    return std::max<size_t>(1, static_cast<size_t>(kPieceSeconds * shape.rate)) * shape.FrameBytes();
}

// The file in the stream's format, and the device's frame for each of its frames: a mono file on both
// sides, a stereo file's left side alone in mono (where the device's right side stays silent).
struct Clip {
    // Interleaved host samples, ready to be written to the pin.
    std::vector<uint8_t> bytes;
    // One entry per file frame, already reduced to the stream's precision, so comparing needs no
    // tolerance.
    std::vector<sim::StereoFrame> heard;
};

// Needs o.play to be set. Returns nothing, with the reason on out, when the rate conversion fails;
// callers then give up before opening a stream.
std::optional<Clip> MakeClip(const WdmAudioOptions& o, FILE* out) {
    const WaveShape shape = o.shape;
    std::string why;
    const std::optional<sim::WavFile> wav = ConvertWavRate(*o.play, shape.rate, &why);
    if (!wav) {
        fprintf(out, "%s could not be converted to %u Hz: %s.\n", o.playPath.c_str(), shape.rate,
                why.c_str());
        return std::nullopt;
    }
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    Clip clip;
    clip.bytes.resize(wav->Frames() * frameBytes);
    clip.heard.resize(wav->Frames());
    for (size_t k = 0; k < wav->Frames(); ++k) {
        int32_t heard[2] = {0, 0};
        for (unsigned c = 0; c < shape.channels; ++c) {
            // The min repeats a mono file's only channel on the right side of a stereo stream.
            const int32_t host = HostSample(wav->Sample(k, std::min(c, wav->channels - 1)), shape.bits);
            Store(&clip.bytes[k * frameBytes + c * bytes], bytes, host);
            // Derived from the host sample and not from the file, so the low byte that a 16-bit
            // stream loses is missing from the expectation too. Otherwise nearly every frame of a
            // 24-bit file would count as different.
            heard[c] = DeviceSample(host, shape.bits);
        }
        clip.heard[k] = {heard[0], heard[1]};
    }
    return clip;
}

// A recording in the stream's format as the device's frames (the right side silent in mono).
std::vector<sim::StereoFrame> DeviceFrames(const std::vector<UCHAR>& data, size_t got,
                                           const WaveShape& shape) {
    const unsigned bytes = shape.bits / 8u;
    const ULONG frameBytes = shape.FrameBytes();
    // The division drops an incomplete frame at the end of the data.
    std::vector<sim::StereoFrame> frames(got / frameBytes);
    for (size_t k = 0; k < frames.size(); ++k) {
        int32_t side[2] = {0, 0};
        for (unsigned c = 0; c < shape.channels; ++c)
            side[c] = DeviceSample(Load(&data[k * frameBytes + c * bytes], bytes), shape.bits);
        frames[k] = {side[0], side[1]};
    }
    return frames;
}

std::string ShapeText(const WaveShape& shape) {
    return Format("%u bits, %u channel(s), %u Hz", shape.bits, shape.channels, shape.rate);
}

// A progress line is due once a step of device time has passed since the last one.
class Progress {
  public:
    Progress() : start_(plat::Now()) {}
    // The seconds run when a line is due.
    std::optional<double> Due() {
        // When calls come late, next_ skips the steps already missed: a first call at 3.2 s
        // returns once and makes 4 s the next due time, so lines do not pile up.
        const auto ran = plat::Now() - start_;
        if (ran < next_) return std::nullopt;
        while (next_ <= ran) next_ += kProgressStep;
        return std::chrono::duration<double>(ran).count();
    }

    double Ran() const { return std::chrono::duration<double>(plat::Now() - start_).count(); }

  private:
    std::chrono::nanoseconds start_;
    // Counted from start_ and not from the last line, which keeps the lines on whole steps.
    std::chrono::nanoseconds next_ = kProgressStep;
};

// The first sleep or removal during the stream.
struct Change {
    std::string what;
    // Seconds on the stream's Progress when the change was noticed.
    double at = 0;
};

// The hook is called every time, even after a change is noted, but only the first change is kept:
// that is the one a later stream error is put down to.
void Tick(const WdmAudioOptions& o, const Progress& progress, std::optional<Change>& change) {
    if (!o.tick) return;
    const double at = progress.Ran();
    std::string what = o.tick(at);
    if (!what.empty() && !change) change = Change{std::move(what), at};
}

// A stream that failed after the device slept or was pulled out ended with it: told, and not a fault.
bool EndedWithDevice(FILE* out, const char* filter, const std::optional<Change>& change, DWORD error) {
    // Both are needed: an error without a change is a real failure, and a change without an error
    // did not end this stream.
    if (!change || !error) return false;
    fprintf(out, "The stream of \"%s\" ended with the device, which %s at %.1f s: error %lu.\n", filter,
            change->what.c_str(), change->at, static_cast<unsigned long>(error));
    return true;
}

// Waits for the recording, a progress line due now and then; an interrupt stops it. The frames
// recorded, and false when a read failed.
bool AwaitRecording(plat::ks::WaveRecorder& recorder, const WdmAudioOptions& o, FILE* out,
                    const std::function<void()>& progress, const std::optional<Change>& change,
                    std::vector<sim::StereoFrame>& frames) {
    // Wait comes back after kPollMs at the latest while the recording goes on. After an interrupt
    // the loop still runs until Wait reports the end, so the data below is read only once the
    // recorder is done with it.
    while (!recorder.Wait(kPollMs)) {
        if (o.stop && o.stop()) recorder.Stop();
        progress();
    }
    // Filled before the error is looked at, so the caller has the frames read up to a failure.
    frames = DeviceFrames(recorder.Data(), recorder.BytesRecorded(), o.shape);
    // An error after an interrupt is taken as the result of stopping, not as a failure.
    if (!recorder.Error() || (o.stop && o.stop())) return true;
    if (EndedWithDevice(out, "Wave1", change, recorder.Error())) return true;
    fprintf(out, "A read from \"Wave1\" failed: error %lu.\n", static_cast<unsigned long>(recorder.Error()));
    return false;
}

// Every start of the device fades its output down and back up around the switch to its input, and
// the loopback hears the output level: true once an output level below unity was written and the
// last one written is unity again.
bool StartFadeOver(const sim::Dx610Model& device) {
    // The level words are fixed-point, with 0x4000 standing for a gain of one on each side.
    constexpr sim::GainPair kUnity{0x4000, 0x4000};
    bool faded = false;
    sim::GainPair last;
    // Keeps no state between calls: each call walks the recorded transfers from the beginning, so
    // the answer depends on the fade's writes still being in the record.
    for (const sim::RegisterTransfer& t : device.RegisterTransfers()) {
        if (!t.applied) continue;
        for (size_t at = 0; at < t.bytes.size();) {
            const uint8_t first = t.bytes[at];
            // Writes are packed back to back, and the first byte of each tells its length: a gain
            // group number starts a gain write, a higher value a register write. A wrong length
            // here would misread every write after it in the transfer.
            const size_t n = first < sim::GAIN_GROUPS ? sim::GAIN_WRITE_BYTES : sim::REGISTER_WRITE_BYTES;
            // A write cut off by the end of the transfer is left out, which also keeps the reads
            // below inside the buffer.
            if (at + n > t.bytes.size()) break;
            if (first == sim::GAIN_GROUP_OUTPUT) {
                // Two big-endian words follow the group byte, one per side: 40 00 40 00 reads as
                // unity on both.
                last = {static_cast<uint16_t>(t.bytes[at + 1] << 8 | t.bytes[at + 2]),
                        static_cast<uint16_t>(t.bytes[at + 3] << 8 | t.bytes[at + 4])};
                // One side away from unity is enough to count as fading.
                faded = faded || last != kUnity;
            }
            at += n;
        }
    }
    return faded && last == kUnity;
}

// Reports a failure, despite its name; callers pass a nonzero error, from opening a pin or from
// setting it running.
void Opened(FILE* out, const char* filter, const WaveShape& shape, DWORD error) {
    fprintf(out, "\"%s\" would not open and run at %u bits, %u channels, %u Hz: error %lu.\n", filter,
            shape.bits, shape.channels, shape.rate, static_cast<unsigned long>(error));
}

// Plays the clip, then looks for it in the packets the device model put on its line output. True
// when every frame from the first non-silent one on is found in place, or when the device slept or
// went away during the stream and no other failure occurred.
bool Play(sim::Machine& m, const WdmAudioOptions& o, FILE* out) {
    const WaveShape shape = o.shape;
    std::optional<Clip> clip = MakeClip(o, out);
    if (!clip) return false;
    const std::vector<sim::StereoFrame>& expected = clip->heard;
    // Dividing by 40, less than the 44.1 or 48 frames of a millisecond, leaves spare room: 480000
    // frames at 48000 Hz are 10000 packets against a limit of 32000. Clearing the records
    // afterwards keeps earlier output out of the search below.
    m.Device().SetRecordLimit(expected.size() / 40 + 20000);  // a packet each millisecond
    m.Device().ClearRecords();

    plat::win32::UserProcess process("dx610-rig-wave.exe");
    bool ok = true;
    std::optional<Change> change;
    size_t written = 0;  // frames
    {
        // The guard lasts to the end of the block, so the stream is opened, played and closed
        // within the process, and End follows only after that.
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        const DWORD opened = stream.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, shape);
        if (opened) {
            Opened(out, "Wave2", shape, opened);
            ok = false;
        } else {
            fprintf(out, "Playing %s into \"Wave2\" at %u bits, %u channels, %u Hz (%.1f s)...\n",
                    o.playPath.c_str(), shape.bits, shape.channels, shape.rate,
                    static_cast<double>(expected.size()) / shape.rate);
            Progress progress;
            // The callback gets the bytes written so far; returning false from it ends the playing
            // early.
            const DWORD played =
                stream.Play(clip->bytes.data(), clip->bytes.size(), static_cast<ULONG>(PieceBytes(shape)),
                            kTrailFrames, [&](size_t bytes) {
                                written = bytes / shape.FrameBytes();
                                if (const auto ran = progress.Due())
                                    fprintf(out, "  %6.1f s: %llu frames written\n", *ran,
                                            static_cast<unsigned long long>(written));
                                Tick(o, progress, change);
                                return !(o.stop && o.stop());
                            });
            // The empty branch is deliberate: the message has been printed and ok stays true, so
            // the change is dealt with after the process has ended. An error that follows an
            // interrupt is not a failure either.
            if (EndedWithDevice(out, "Wave2", change, played)) {
            } else if (played && !(o.stop && o.stop())) {
                fprintf(out, "Playing into \"Wave2\" failed: error %lu.\n",
                        static_cast<unsigned long>(played));
                ok = false;
            }
            stream.Close();
        }
    }
    process.End();
    if (!ok) return false;
    // Once a change was noted the sample comparison is skipped, and the summary tells how far the
    // writing got instead.
    if (change) {
        // The line output of the device that played it is gone with it, or started afresh.
        if (o.summary) {
            o.summary->played.push_back(Format("%s into \"Wave2\" at %s: %zu of its %zu frames written",
                                               o.playPath.c_str(), ShapeText(shape).c_str(), written,
                                               expected.size()));
            o.summary->machine.push_back(
                Format("the \"Wave2\" stream ended with the device, which %s at %.1f s", change->what.c_str(),
                       change->at));
            if (written < expected.size())
                o.summary->dropped.push_back(
                    Format("%zu of the file's %zu frames were not played: the stream "
                           "ended with the device",
                           expected.size() - written, expected.size()));
            o.summary->checked = true;
        }
        return true;
    }

    std::vector<sim::StereoFrame> line;
    // The packets are joined into one run of frames, so a match may cross packet borders.
    for (const sim::PlaybackPacket& packet : m.Device().PlaybackPackets())
        line.insert(line.end(), packet.samples.begin(), packet.samples.end());
    // The file's first frame that is not silence fixes where it began on the line output.
    size_t lead = 0;
    while (lead < expected.size() && expected[lead] == sim::StereoFrame{}) ++lead;
    // Leading silence cannot be located, because the line output may be silent before the file
    // begins. If the frame is not found, at ends at line.size() and no frame counts as exact. For
    // a wholly silent file there is nothing to compare, and the check passes with 0 of 0.
    size_t at = 0;
    if (lead < expected.size()) {
        while (at < line.size() && line[at] != expected[lead]) ++at;
    }
    size_t exact = 0;
    for (size_t k = lead; k < expected.size() && at + (k - lead) < line.size(); ++k)
        if (line[at + (k - lead)] == expected[k]) ++exact;
    const size_t frames = expected.size() - lead;
    fprintf(out, "The line output played %zu of the file's %zu frames sample-exact%s.\n", exact, frames,
            exact == frames ? "" : " (the others differ or were not played)");
    if (o.summary) {
        o.summary->played.push_back(Format("%s into \"Wave2\" at %s: %zu frames (%.1f s) on the line output",
                                           o.playPath.c_str(), ShapeText(shape).c_str(), frames,
                                           static_cast<double>(frames) / shape.rate));
        if (exact != frames)
            o.summary->dropped.push_back(
                Format("%zu of the file's %zu frames not played sample-exact", frames - exact, frames));
        o.summary->checked = true;
    }
    return exact == frames;
}

// Writes the frames at the device's 24-bit scale and leaves the largest magnitude of either side
// in *peak, which is set even when the write fails.
bool WriteRecording(const WdmAudioOptions& o, const std::vector<sim::StereoFrame>& frames, int32_t* peak) {
    sim::WavFile wav;
    wav.sampleRate = o.shape.rate;
    wav.channels = o.shape.channels;
    *peak = 0;
    for (const sim::StereoFrame& f : frames) {
        wav.samples.push_back(f.a);
        if (o.shape.channels == 2) wav.samples.push_back(f.b);
        *peak = std::max({*peak, std::abs(f.a), std::abs(f.b)});
    }
    std::string error;
    // A 32-bit stream is saved as 24 bits, since its frames were already brought back to the
    // device's 24-bit samples.
    if (sim::WriteWavFile(o.recordPath, wav, o.shape.bits == 16 ? 16 : 24, &error)) return true;
    fprintf(stderr, "dx610-rig: the recording could not be written to %s: %s\n", o.recordPath.c_str(),
            error.c_str());
    return false;
}

// Records for o.seconds, or one second, and saves what arrived. There is no reference to compare
// with, so success means only that the stream ran and the file was written.
bool Record(const WdmAudioOptions& o, FILE* out) {
    const WaveShape shape = o.shape;
    const double seconds = o.seconds.value_or(1.0);
    // The cast comes before the multiplication so that the size is a whole number of frames: 0.5 s
    // at 44100 Hz is 22050 frames.
    const size_t bytes = static_cast<size_t>(seconds * shape.rate) * shape.FrameBytes();
    bool ok = true;
    std::vector<sim::StereoFrame> frames;
    std::optional<Change> change;
    plat::win32::UserProcess process("dx610-rig-wave.exe");
    {
        auto in = process.Enter();
        plat::ks::WaveStream stream;
        const DWORD opened = stream.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, shape);
        plat::ks::WaveRecorder recorder(stream, bytes, static_cast<ULONG>(PieceBytes(shape)));
        // Carries the open error along when there is one, so the thread is never started on a pin
        // that did not open; opened is therefore tested first below.
        const DWORD started = opened ? opened : recorder.Start();
        if (opened) {
            Opened(out, "Wave1", shape, opened);
            ok = false;
        } else if (started) {
            fprintf(out, "The recording thread could not be started: error %lu.\n",
                    static_cast<unsigned long>(started));
            ok = false;
        } else {
            fprintf(out, "Recording \"Wave1\" into %s at %u bits, %u channels, %u Hz for %.1f s...\n",
                    o.recordPath.c_str(), shape.bits, shape.channels, shape.rate, seconds);
            Progress progress;
            const auto tell = [&] {
                if (const auto ran = progress.Due())
                    fprintf(out, "  %6.1f s: %llu frames recorded\n", *ran,
                            static_cast<unsigned long long>(recorder.BytesRecorded() / shape.FrameBytes()));
                Tick(o, progress, change);
            };
            ok = AwaitRecording(recorder, o, out, tell, change, frames);
        }
        // The recorder reads the stream on its own thread, so it is finished before the stream is
        // closed under it.
        recorder.Finish();
        stream.Close();
    }
    process.End();
    // The model keeps no record of the frames it sent, so a recording alone is told by its level.
    int32_t peak = 0;
    // Reached even when a read failed: the frames that came before are kept in the file, while ok
    // still carries the failure to the caller.
    if (!WriteRecording(o, frames, &peak)) return false;
    // Half of full scale, 4194304, prints as -6.0 dBFS. A peak of zero has no logarithm, so a
    // fixed floor is printed for it.
    fprintf(out, "Recorded %zu frames (%.1f s) into %s; the peak is %.1f dBFS.\n", frames.size(),
            static_cast<double>(frames.size()) / shape.rate, o.recordPath.c_str(),
            peak ? 20 * std::log10(peak / 8388608.0) : -144.0);
    if (o.summary && change)
        o.summary->machine.push_back(Format("the \"Wave1\" stream ended with the device, which %s at %.1f s",
                                            change->what.c_str(), change->at));
    if (o.summary)
        o.summary->recorded.push_back(Format("%s from \"Wave1\" at %s: %zu frames (%.1f s), peak %.1f dBFS",
                                             o.recordPath.c_str(), ShapeText(shape).c_str(), frames.size(),
                                             static_cast<double>(frames.size()) / shape.rate,
                                             peak ? 20 * std::log10(peak / 8388608.0) : -144.0));
    return ok;
}

// Both pins of one process at once, the line output cabled back to the inputs: the recording holds
// the file shifted by the round trip.
bool PlayAndRecord(sim::Machine& m, const WdmAudioOptions& o, FILE* out) {
    // The result is true only if the round trip can be measured, every file frame comes back exact
    // and the recording is written. A device change ends the judging early and needs only the
    // write.
    const WaveShape shape = o.shape;
    std::optional<Clip> clip = MakeClip(o, out);
    if (!clip) return false;
    const size_t fileFrames = clip->heard.size();
    // By default a file of 96000 frames at 48000 Hz, 2 s long, is recorded for 3 s, which is
    // 144000 frames.
    const double seconds =
        o.seconds.value_or(static_cast<double>(fileFrames) / shape.rate + kRoundTripAllowanceSeconds);
    const auto frames = static_cast<size_t>(seconds * shape.rate);
    // Switching the loopback on during the fade would let scaled samples into the recording, and
    // those could not match the file. The result of the wait is not used, so the run goes on after
    // the limit as well.
    m.RunUntil([&] { return StartFadeOver(m.Device()); }, kStartFadeLimit);
    m.Device().SetLoopback(true);

    bool ok = true;
    std::vector<sim::StereoFrame> recorded;
    std::optional<Change> change;
    size_t writtenFrames = 0;
    plat::win32::UserProcess process("dx610-rig-wave.exe");
    {
        auto in = process.Enter();
        // From here on opened holds the first error, and each later step runs only while it is
        // zero, so one failure skips the rest and is reported once.
        plat::ks::WaveStream capture, render;
        // Both pins are open before either runs, so they start with the same start of the engine.
        DWORD opened = capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, shape, KSSTATE_STOP);
        if (opened) Opened(out, "Wave1", shape, opened);
        if (!opened) {
            opened = render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, shape, KSSTATE_STOP);
            if (opened) Opened(out, "Wave2", shape, opened);
        }
        plat::ks::WaveRecorder recorder(capture, frames * shape.FrameBytes(),
                                        static_cast<ULONG>(PieceBytes(shape)));
        // The recorder starts before the capture pin runs, and capture before render, so the
        // recording is set up by the time the file's first frame goes out.
        if (!opened && (opened = recorder.Start()))
            fprintf(out, "The recording thread could not be started: error %lu.\n",
                    static_cast<unsigned long>(opened));
        if (!opened && (opened = capture.Run())) Opened(out, "Wave1", shape, opened);
        if (!opened && (opened = render.Run())) Opened(out, "Wave2", shape, opened);
        if (opened) {
            ok = false;
        } else {
            fprintf(out,
                    "Playing %s into \"Wave2\" and recording \"Wave1\" into %s at %u bits, %u channels, "
                    "%u Hz, the line output cabled back to the inputs, for %.1f s...\n",
                    o.playPath.c_str(), o.recordPath.c_str(), shape.bits, shape.channels, shape.rate,
                    seconds);
            Progress progress;
            // Shared by both phases: the playing passes the bytes written so far, the wait
            // afterwards passes the size of the whole clip.
            auto tell = [&](size_t written) {
                writtenFrames = written / shape.FrameBytes();
                if (const auto ran = progress.Due())
                    fprintf(out, "  %6.1f s: %llu frames written, %llu recorded\n", *ran,
                            static_cast<unsigned long long>(written / shape.FrameBytes()),
                            static_cast<unsigned long long>(recorder.BytesRecorded() / shape.FrameBytes()));
                Tick(o, progress, change);
            };
            const DWORD played =
                render.Play(clip->bytes.data(), clip->bytes.size(), static_cast<ULONG>(PieceBytes(shape)),
                            kTrailFrames, [&](size_t bytes) {
                                tell(bytes);
                                return !(o.stop && o.stop());
                            });
            // A failed playback does not skip the wait that follows. AwaitRecording stands on the
            // left of the && there, so it runs even when ok is already false, and the failure is
            // still kept.
            if (EndedWithDevice(out, "Wave2", change, played)) {
            } else if (played && !(o.stop && o.stop())) {
                fprintf(out, "Playing into \"Wave2\" failed: error %lu.\n",
                        static_cast<unsigned long>(played));
                ok = false;
            }
            // The render pin runs on, playing silence, while the file comes back.
            ok = AwaitRecording(
                     recorder, o, out, [&] { tell(clip->bytes.size()); }, change, recorded) &&
                 ok;
        }
        // The recorder goes first because its thread uses the capture pin, which is closed last.
        recorder.Finish();
        render.Close();
        capture.Close();
    }
    process.End();
    // Unlike in Record, a failed stream leaves no file here.
    if (!ok) return false;
    if (change) {
        // What came back before the device went is kept; no round trip is told of a stream cut short.
        int32_t peak = 0;
        if (!WriteRecording(o, recorded, &peak)) return false;
        fprintf(out, "Recorded %zu frames (%.1f s) into %s.\n", recorded.size(),
                static_cast<double>(recorded.size()) / shape.rate, o.recordPath.c_str());
        if (o.summary) {
            o.summary->machine.push_back(Format("the wave streams ended with the device, which %s at %.1f s",
                                                change->what.c_str(), change->at));
            o.summary->played.push_back(Format("%s into \"Wave2\": %zu of its %zu frames written",
                                               o.playPath.c_str(), writtenFrames, fileFrames));
            o.summary->recorded.push_back(Format("%s from \"Wave1\": %zu frames (%.1f s)",
                                                 o.recordPath.c_str(), recorded.size(),
                                                 static_cast<double>(recorded.size()) / shape.rate));
        }
        return true;
    }

    std::string why;
    // Gives the number of frames by which the recording lags the file, or nothing, with the reason
    // in why.
    const std::optional<size_t> trip = RoundTrip(clip->heard, recorded, why);
    if (trip) {
        fprintf(out, "Round trip measured on the loopback: %zu frames (%.2f ms).\n", *trip,
                Ms(static_cast<double>(*trip), shape.rate));
        // With a trip of 100, file frame 0 is compared with recorded frame 100. Frames whose
        // return lies past the end of the recording do not count as exact, so a file of 48000
        // frames needs at least 48100 recorded.
        size_t exact = 0;
        for (size_t k = 0; k < fileFrames && k + *trip < recorded.size(); ++k)
            if (recorded[k + *trip] == clip->heard[k]) ++exact;
        fprintf(out, "The recording holds %zu of the file's %zu frames sample-exact after the round trip.\n",
                exact, fileFrames);
        ok = exact == fileFrames;
        if (o.summary) {
            o.summary->latency.push_back(Format("round trip %zu frames (%.2f ms), measured on the loopback",
                                                *trip, Ms(static_cast<double>(*trip), shape.rate)));
            if (exact != fileFrames)
                o.summary->dropped.push_back(
                    Format("%zu of the file's %zu frames did not come back sample-exact", fileFrames - exact,
                           fileFrames));
            o.summary->checked = true;
        }
    } else {
        fprintf(out, "The round trip could not be measured: %s.\n", why.c_str());
        // The recording is still written below, so that it can be looked at, and ok makes the run
        // fail at the end.
        ok = false;
    }
    int32_t peak = 0;
    if (!WriteRecording(o, recorded, &peak)) return false;
    fprintf(out, "Recorded %zu frames (%.1f s) into %s.\n", recorded.size(),
            static_cast<double>(recorded.size()) / shape.rate, o.recordPath.c_str());
    if (o.summary) {
        o.summary->played.push_back(Format("%s into \"Wave2\" at %s: %zu frames (%.1f s)", o.playPath.c_str(),
                                           ShapeText(shape).c_str(), fileFrames,
                                           static_cast<double>(fileFrames) / shape.rate));
        o.summary->recorded.push_back(Format("%s from \"Wave1\": %zu frames (%.1f s)", o.recordPath.c_str(),
                                             recorded.size(),
                                             static_cast<double>(recorded.size()) / shape.rate));
    }
    return ok;
}

}  // namespace

// Sets shape only on success and error only on failure, leaving the other untouched.
bool ParseWaveFormat(const std::string& text, plat::ks::WaveShape& shape, std::string& error) {
    unsigned bits = 0, channels = 0, rate = 0;
    char end = 0;
    // The trailing %c catches leftovers: "16,2,48000" converts 3 fields, "16,2,48000x" converts 4
    // and "16,2" only 2, so anything but 3 is refused.
    if (std::sscanf(text.c_str(), "%u,%u,%u%c", &bits, &channels, &rate, &end) != 3 ||
        (bits != 16 && bits != 24 && bits != 32) || (channels != 1 && channels != 2) ||
        (rate != 44100 && rate != 48000)) {
        error =
            "--format takes BITS,CHANNELS,RATE: 16, 24 or 32 bits, 1 or 2 channels, 44100 or 48000 Hz, not "
            "'" +
            text + "'";
        return false;
    }
    // The fields go in as channels, bits, rate, which is not the order of the text.
    shape = {static_cast<USHORT>(channels), static_cast<USHORT>(bits), rate};
    return true;
}

// A file to play and a path to record to choose the mode; with neither, nothing is opened and the
// result is true.
bool RunWdmAudio(sim::Machine& machine, const WdmAudioOptions& options, FILE* out) {
    const bool record = !options.recordPath.empty();
    if (options.play && record) return PlayAndRecord(machine, options, out);
    if (options.play) return Play(machine, options, out);
    return !record || Record(options, out);
}

}  // namespace rig
