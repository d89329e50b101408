/*
 * Plays a WAV file through the registered ASIO driver, records its inputs, or does both over a
 * loopback, while the machine's device time advances in short steps. The file is first brought to
 * the device's rate; the session then opens the driver and calls the streamer at each buffer
 * switch on the driver's thread. Meanwhile the main loop watches the switch count, the caller's
 * stop and tick hooks and the time limit. Only after the stop are the recorded samples read, for
 * the round trip measurement and the output file.
 */
#include "tools/asio_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/asio/asio_host.h"
#include "shared/control_codes.h"
#include "tools/asio_host_session.h"
#include "tools/panel_client.h"
#include "tools/round_trip.h"
#include "tools/wav_rate.h"

namespace rig {
namespace {

constexpr unsigned kChannels = 2;
constexpr auto kProgressStep = std::chrono::seconds(1);
// The longest slice of device time between two looks at the stop hook, the tick hook and the frame
// count.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kStartAllowance = std::chrono::seconds(1);

const char* ErrorName(ASIOError e) {
    switch (e) {
        case ASE_OK: return "ASE_OK";
        case ASE_SUCCESS: return "ASE_SUCCESS";
        case ASE_NotPresent: return "ASE_NotPresent";
        case ASE_HWMalfunction: return "ASE_HWMalfunction";
        case ASE_InvalidParameter: return "ASE_InvalidParameter";
        case ASE_InvalidMode: return "ASE_InvalidMode";
        case ASE_SPNotAdvancing: return "ASE_SPNotAdvancing";
        case ASE_NoClock: return "ASE_NoClock";
        case ASE_NoMemory: return "ASE_NoMemory";
        default: return "an unknown ASIO error";
    }
}

// What the host does at each switch, on the driver's thread: the next frames of the file into the
// output half, the input half onto the recording.
class Streamer {
  public:
    // The file is not copied, so it must outlive the streamer. With a null play the output halves
    // are left untouched.
    Streamer(const sim::WavFile* play, bool record) : play_(play), record_(record) {}
    // Used only by Frames(); Switch takes each half's length from the half itself.
    void SetFrames(uint32_t frames) { frames_ = frames; }  // before the start

    void Switch(const AsioHalf& h) {
        if (play_)
            for (unsigned c = 0; c < kChannels; ++c)
                for (uint32_t i = 0; i < h.frames; ++i) {
                    // The place in the file follows from the session's position: with 512 frames a
                    // buffer, the third switch starts at file frame 1024. Beyond the file's end
                    // silence is written, so the last buffer is filled up and the stream can run
                    // on.
                    const size_t frame = h.position + i;
                    // A mono file plays on both sides.
                    const int32_t s =
                        frame < play_->Frames() ? play_->Sample(frame, std::min(c, play_->channels - 1)) : 0;
                    h.out[c][i] = ToAsioWord(s);
                }
        // Samples are appended interleaved, input A before input B, the order in which
        // RecordedFrames and the WAV file take them.
        if (record_)
            for (uint32_t i = 0; i < h.frames; ++i)
                for (unsigned c = 0; c < kChannels; ++c) recorded_.push_back(FromAsioWord(h.in[c][i]));
        // Counted last, so a count read on another thread covers only switches whose copying is
        // finished.
        ++switches_;
    }

    uint64_t Switches() const { return switches_; }
    // Counts whole buffers, so it can pass the file's length: a file of 1000 frames at 512 a
    // buffer is through after two switches, and this says 1024.
    uint64_t Frames() const { return switches_ * frames_; }
    // The vector has no lock. RunAsioHost touches it only after the session has stopped; the
    // reference is not const so that the samples can be moved out.
    std::vector<int32_t>& Recorded() { return recorded_; }

  private:
    const sim::WavFile* play_;
    bool record_;
    uint32_t frames_ = 0;
    // Written on the driver's thread and read by the main loop while the stream runs, hence
    // atomic.
    std::atomic<uint64_t> switches_{0};
    std::vector<int32_t> recorded_;
};

// The file as the line output plays it and the recording, as device frames (a mono file on both
// sides).
std::vector<sim::StereoFrame> PlayedFrames(const sim::WavFile& played) {
    // For a mono file the second channel index becomes min(1, 0) = 0, so both sides get the same
    // sample, as in Switch.
    std::vector<sim::StereoFrame> frames(played.Frames());
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = {played.Sample(k, 0), played.Sample(k, std::min(1u, played.channels - 1))};
    return frames;
}
std::vector<sim::StereoFrame> RecordedFrames(const std::vector<int32_t>& recorded) {
    // Six samples make three frames; the division would drop an odd sample at the end.
    std::vector<sim::StereoFrame> frames(recorded.size() / kChannels);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = {recorded[k * kChannels], recorded[k * kChannels + 1]};
    return frames;
}

// 512 frames at 44100 Hz are 11.61 ms.
double Ms(double frames, uint32_t rate) {
    return 1000.0 * frames / rate;
}

}  // namespace

bool IsAsioBufferSize(uint32_t frames) {
    return frames == 256 || frames == 512 || frames == 1024 || frames == 2048;
}

// Returns false when the setup or the start fails, or when the recording cannot be written. A
// failed stop, a sleep or removal of the device, or a round trip that could not be measured is
// reported but leaves the result true.
bool RunAsioHost(sim::Machine& m, const AsioOptions& o, FILE* out) {
    if (o.bufferFrames) {
        // As the control panel's latency slider does; the driver reads it at the host's init.
        PanelClient panel;
        if (!panel.Open() || !panel.SetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, *o.bufferFrames)) {
            fprintf(out, "The ASIO buffer size could not be set: %s.\n", panel.LastErrorText().c_str());
            return false;
        }
    }
    // A device state without a rate counts as 44100 Hz, which also keeps the divisions by rate
    // below from dividing by zero.
    const uint32_t rate = m.Device().State().sampleRate ? m.Device().State().sampleRate : 44100;
    std::optional<sim::WavFile> play;
    if (o.play) {
        if (o.play->channels > kChannels) {
            fprintf(out, "%s has %u channels; the device plays mono or stereo files.\n", o.playPath.c_str(),
                    o.play->channels);
            return false;
        }
        std::string error;
        // The streamer hands over one file frame per device frame, so a file at another rate would
        // play at the wrong speed and pitch.
        play = ConvertWavRate(*o.play, rate, &error);
        if (!play) {
            fprintf(out, "The file's %u Hz could not be converted to the device's %u Hz: %s.\n",
                    o.play->sampleRate, rate, error.c_str());
            return false;
        }
        if (o.play->sampleRate != rate)
            fprintf(out, "The file's %u Hz are converted to the device's %u Hz.\n", o.play->sampleRate, rate);
    }
    const bool record = !o.recordPath.empty();
    // With a file to play and one to record, the line output is cabled back to the inputs.
    if (play && record) m.Device().SetLoopback(true);

    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    if (drivers.empty()) {
        fprintf(out, "No ASIO driver is registered under HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO.\n");
        return false;
    }
    // Declared before the session, so it is destroyed after it: the session's destructor may still
    // have a stream to stop, whose switches call into the streamer. It points into play, which
    // must not be assigned again from here on.
    Streamer streamer(play ? &*play : nullptr, record);
    AsioHostSession session(
        "dx610-rig.exe", [&](const AsioHalf& h) { streamer.Switch(h); }, true);
    plat::asio::AsioHost& host = session.Host();
    if (!session.Open(drivers[0])) {
        // Open fails in two ways. A failed load leaves its HRESULT in LoadResult(); if that is a
        // success code, the driver was loaded and refused init.
        if (FAILED(session.LoadResult()))
            fprintf(out, "The ASIO driver \"%s\" could not be loaded: HRESULT 0x%08X.\n",
                    drivers[0].name.c_str(), static_cast<unsigned>(session.LoadResult()));
        else
            fprintf(out, "The ASIO driver \"%s\" refused init: %s.\n", drivers[0].name.c_str(),
                    session.DriverMessage().c_str());
        return false;
    }
    // The steps of the session's Stream() are taken one by one here, so that each failure gets its
    // own message and the streamer learns the frame count before the start.
    if (!session.QueryBufferSize()) {
        fprintf(out, "The ASIO driver \"%s\" gave no buffer size: %s.\n", drivers[0].name.c_str(),
                session.DriverMessage().c_str());
        return false;
    }
    const auto frames = static_cast<int32_t>(session.Frames());
    ASIOSampleRate hostRate = 0;
    host.GetSampleRate(&hostRate);
    fprintf(out, "ASIO host: driver \"%s\" (%s), %d frames a buffer at %.0f Hz.\n", host.DriverName().c_str(),
            drivers[0].name.c_str(), frames, hostRate);
    if (!session.CreateBuffers()) {
        fprintf(out, "createBuffers failed with %s: %s.\n", ErrorName(session.Error()),
                session.DriverMessage().c_str());
        return false;
    }
    const int32_t inputLatency = session.InputLatency(), outputLatency = session.OutputLatency();
    // Must precede Start(): the main loop compares Frames() with the wanted count, and that would
    // stay 0 without it.
    streamer.SetFrames(session.Frames());

    // As long as the file and, when it is recorded back, its way back; or the seconds asked for.
    double seconds = o.seconds.value_or(1.0);
    uint64_t wanted = 0;  // frames the host must have seen, on top of the seconds
    // Recording the file back takes the driver's latencies and two spare buffers on top. 44100
    // file frames with latencies of 600 and 700 and 512 frames a buffer give 44100 + 600 + 700 +
    // 1024 = 46424 frames, about 1.05 s at 44100 Hz. When the caller gave the seconds, wanted
    // stays 0 and time alone decides.
    if (!o.seconds && play) {
        wanted =
            play->Frames() + (record ? static_cast<uint64_t>(inputLatency + outputLatency + 2 * frames) : 0);
        seconds = static_cast<double>(wanted) / rate;
    }
    if (!session.Start()) {
        fprintf(out, "start failed with %s: %s.\n", ErrorName(session.Error()),
                session.DriverMessage().c_str());
        // Comes after the message, because a failing dispose would replace the error and text that
        // the start left in the session.
        session.DisposeBuffers();
        return false;
    }
    fprintf(out, "Streaming%s%s for %.1f s of device time...\n",
            play ? (" " + o.playPath + " out").c_str() : "",
            record ? (std::string(play ? " and" : "") + " the inputs into " + o.recordPath).c_str() : "",
            seconds);
    const auto total = std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    // The stream starts some milliseconds after start: the wanted frames may take a little longer.
    const auto limit = total + kStartAllowance;
    auto nextProgress = kProgressStep;
    std::optional<double> changedAt;  // when the device slept or was pulled out
    std::string change;
    uint64_t switchesAtChange = 0;
    // Runs the full time first, then goes on only while wanted frames are missing, up to the
    // allowance. The stop hook is asked before each step, so a stop takes effect within one tick.
    for (std::chrono::microseconds ran{0};
         (ran < total || (streamer.Frames() < wanted && ran < limit)) && !(o.stop && o.stop());) {
        // The last step before total is cut to what is left: 1.05 s runs as ten steps of 100 ms
        // and one of 50 ms. Past total the steps are whole ticks again.
        const auto step = ran < total ? std::min<std::chrono::microseconds>(kTick, total - ran)
                                      : std::chrono::microseconds(kTick);
        m.RunFor(step);
        ran += step;
        const double ranSeconds = static_cast<double>(ran.count()) / 1e6;
        const std::string happened = o.tick ? o.tick(ranSeconds) : std::string();
        // Only the first change is kept; later texts from the hook do not move the time or the
        // switch count it is measured from.
        if (!happened.empty() && !changedAt) {
            changedAt = ranSeconds;
            change = happened;
            // The count at the change is the base from which the switches after it are reckoned
            // below.
            switchesAtChange = streamer.Switches();
            // The stream may have ended: what came after is told at the end.
            wanted = 0;
        }
        // nextProgress moves on past ran, so each full second is reported once, even if a step
        // were longer than a second.
        if (ran >= nextProgress) {
            while (nextProgress <= ran) nextProgress += kProgressStep;
            fprintf(out, "  %6.1f s: %llu buffer switches, %llu frames %s\n",
                    static_cast<double>(ran.count()) / 1e6,
                    static_cast<unsigned long long>(streamer.Switches()),
                    static_cast<unsigned long long>(streamer.Frames()),
                    play && record ? "played and recorded"
                    : play         ? "played"
                                   : "recorded");
        }
    }
    // The result is taken before the buffers go, since a failing DisposeBuffers would overwrite
    // Error(). From here on the recorded samples are the main thread's alone.
    const ASIOError stopped = session.Stop() ? ASE_OK : session.Error();
    session.DisposeBuffers();
    bool ok = true;
    const size_t resets = session.ResetRequests();
    if (changedAt) {
        // What the stream did across the sleep or the removal, as the host saw it.
        const uint64_t after = streamer.Switches() - switchesAtChange;
        const std::string what = Format(
            "the device %s at %.1f s; the host had %llu buffer switches after it, "
            "%zu reset request(s) from the driver",
            change.c_str(), *changedAt, static_cast<unsigned long long>(after), resets);
        fprintf(out, "ASIO host: %s; stop returned %s.\n", what.c_str(), ErrorName(stopped));
        if (o.summary) {
            o.summary->machine.push_back(what);
            // With 20480 frames streamed of an 88200-frame file, 67720 are reported as not played.
            // The comparison also keeps the unsigned subtraction from wrapping.
            if (play && streamer.Frames() < play->Frames()) {
                o.summary->dropped.push_back(Format(
                    "%llu of the file's %zu frames were not played: the stream "
                    "ended with the device",
                    static_cast<unsigned long long>(play->Frames() - streamer.Frames()), play->Frames()));
                o.summary->checked = true;
            }
        }
    }
    fprintf(out,
            "Latency the driver reports: input %d frames (%.2f ms), output %d frames (%.2f ms), together %d "
            "frames (%.2f ms).\n",
            inputLatency, Ms(inputLatency, rate), outputLatency, Ms(outputLatency, rate),
            inputLatency + outputLatency, Ms(inputLatency + outputLatency, rate));
    if (play && record) {
        std::string why;
        // Compares the converted file, not the original, so both sides are at the device's rate
        // and the result is in device frames. No value means that no trip was found, with the
        // reason in why.
        const std::optional<size_t> trip =
            RoundTrip(PlayedFrames(*play), RecordedFrames(streamer.Recorded()), why);
        if (trip) {
            fprintf(out, "Round trip measured on the loopback: %zu frames (%.2f ms).\n", *trip,
                    Ms(static_cast<double>(*trip), rate));
            if (o.summary) {
                o.summary->latency.push_back(
                    Format("round trip %zu frames (%.2f ms), measured on the loopback", *trip,
                           Ms(static_cast<double>(*trip), rate)));
            }
        } else {
            fprintf(out, "The round trip could not be measured: %s.\n", why.c_str());
            // After a sleep or a removal the stream may have ended before the file came back.
            if (o.summary && !changedAt)
                o.summary->problems.push_back("the ASIO round trip could not be measured: " + why);
        }
    }
    if (o.summary) {
        // Inserted at the front, so the driver's own figures stand before the round trip added
        // above.
        o.summary->latency.insert(
            o.summary->latency.begin(),
            Format("ASIO input %d frames (%.2f ms), output %d frames (%.2f ms), %d frames a buffer",
                   inputLatency, Ms(inputLatency, rate), outputLatency, Ms(outputLatency, rate), frames));
        // The played count is capped at the file's length, because the streamer's count includes
        // the silence after its end.
        if (play)
            o.summary->played.push_back(Format(
                "%s through the ASIO driver: %llu frames (%.1f s) at %u Hz", o.playPath.c_str(),
                static_cast<unsigned long long>(std::min<uint64_t>(streamer.Frames(), play->Frames())),
                static_cast<double>(std::min<uint64_t>(streamer.Frames(), play->Frames())) / rate, rate));
    }
    if (record) {
        sim::WavFile wav;
        wav.sampleRate = rate;
        wav.channels = kChannels;
        // Moves the samples out of the streamer, so this has to stay after the round trip
        // measurement, which reads them.
        wav.samples = std::move(streamer.Recorded());
        std::string error;
        // 24 bits hold the samples in full, since FromAsioWord keeps just the upper 24 bits of
        // each word.
        if (sim::WriteWavFile(o.recordPath, wav, 24, &error)) {
            fprintf(out, "Recorded %zu frames (%.1f s) into %s.\n", wav.Frames(),
                    static_cast<double>(wav.Frames()) / rate, o.recordPath.c_str());
            if (o.summary)
                o.summary->recorded.push_back(Format("%s from the ASIO driver: %zu frames (%.1f s), 24-bit",
                                                     o.recordPath.c_str(), wav.Frames(),
                                                     static_cast<double>(wav.Frames()) / rate));
        } else {
            fprintf(stderr, "dx610-rig: the recording could not be written to %s: %s\n", o.recordPath.c_str(),
                    error.c_str());
            // The failure is kept for the return value and goes to stderr as well as to the
            // summary, if there is one.
            ok = false;
            if (o.summary)
                o.summary->problems.push_back("the recording could not be written to " + o.recordPath);
        }
    }
    return ok;
}

}  // namespace rig
