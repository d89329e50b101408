/*
 * Plays a working day on a simulated machine: boot, snapshot recall, ASIO and Windows audio, MIDI,
 * tuner, sleep, re-plug, shutdown and, when no fault was asked for, a second boot that reads the
 * settings back. Day runs the steps in this fixed order and gathers figures and failures in one
 * result, which is summed up at the end; a failure is noted and the day goes on. Daw, MidiPins and
 * ReadSettings are the clients the steps use, and RampFollower judges the recorded samples.
 * FaultThread may pull the device out or put the machine to sleep while the steps run.
 */
#include "tools/studio_day.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "control-panel/resources/resource_ids.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "sim/signal_source.h"
#include "tools/applet_panel.h"
#include "tools/asio_host_session.h"
#include "tools/panel_client.h"
#include "tools/panel_view.h"
#include "tools/surface_script.h"
#include "usb-driver/surface/host_surface_midi.h"

namespace rig {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 44100;
constexpr ULONG kMidiRender = 0;  // the MIDI filters' streaming pins
constexpr ULONG kMidiCapture = 2;
constexpr ULONG kWaveStreamingPin = 0;  // of the wave filters
// Limits both the wait for the control device and the wait for the device to report again after a
// wake.
constexpr auto kStartLimit = 3s;
constexpr auto kStartPoll = 20ms;
constexpr auto kSettle = 1s;  // the start's recall applies at a later surface report
constexpr uint32_t kSleepMs = 500;
constexpr uint32_t kFaultSleepMs = 200;
constexpr char kSurfaceScript[] = "fader 1 100; fader 2 180; fader master 40; fader 1 20";
constexpr uint8_t kMidiOut[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
constexpr uint8_t kMidiIn[] = {0x91, 0x40, 0x50, 0xB1, 0x07, 0x64, 0x81, 0x40, 0x00};

// The expected ramp of one channel followed a sample at a time: silence between runs, each start of
// the stream a run, any sample that does not follow counted as dropped.
class RampFollower {
  public:
    explicit RampFollower(sim::Channel channel) : channel_(channel) {}
    // Sorts one sample into silence, ramp in order, gap or drop. next_ is the counter expected and
    // open_ tells whether a run is under way; without one, the first ramp sample of the right
    // channel is taken whatever its counter.
    void Take(int32_t sample) {
        ++stream_.frames;
        if (sample == 0) {
            open_ = false;
            return;
        }
        const uint32_t counter = sim::RampCounter(sample);
        // A sample of another channel ends the run as well, so the next right one opens a new run
        // instead of counting as a gap.
        if (sim::RampChannel(sample) != channel_) {
            ++stream_.dropped;
            open_ = false;
            return;
        }
        // The difference is masked, so it stays right when the counter wraps. With 100 expected,
        // counter 103 gives 3, a gap with 3 frames skipped; counter 99 gives the whole mask,
        // beyond its half, and so counts as a sample from behind.
        const uint32_t ahead = (counter - next_) & sim::RAMP_COUNTER_MASK;
        if (!open_) {
            ++stream_.runs;
        } else if (ahead > 0 && ahead < sim::RAMP_COUNTER_MASK / 2) {
            // The engine restarted for a new client: the clients already streaming hear a gap.
            ++stream_.gaps;
            stream_.skipped += ahead;
        } else if (ahead != 0) {
            // A sample from behind leaves next_ alone, so one repeated sample costs one drop and
            // the run goes on at the expected counter.
            ++stream_.dropped;
            return;
        }
        ++stream_.inOrder;
        open_ = true;
        next_ = (counter + 1) & sim::RAMP_COUNTER_MASK;
    }
    // Lets the next ramp sample open a new run, so that a restart of the stream counts neither as
    // a gap nor as a drop.
    void Break() { open_ = false; }
    const StudioStream& Stream() const { return stream_; }

  private:
    sim::Channel channel_;
    StudioStream stream_;
    bool open_ = false;
    uint32_t next_ = 0;
};

// The studio's DAW: an ASIO host in a process of its own that records inputs A and B and plays ramp B
// on the second output (the first stays silent, for the Windows application's mono clip).
class Daw {
  public:
    Daw()
        : session_(
              "daw.exe", [this](const AsioHalf& h) { Switch(h); }, true) {}
    // The session's callback holds this object's address, so a copy would bring along a callback
    // into the old object.
    Daw(const Daw&) = delete;
    Daw& operator=(const Daw&) = delete;

    bool Open(std::string& why) { return session_.Open() || Failed(why); }
    // Buffers at the driver's preferred size, then the start.
    bool Start(std::string& why) { return session_.Stream() || Failed(why); }
    // The stream ends before its buffers are disposed, because Switch writes into them while it
    // runs.
    void Stop() {
        session_.Stop();
        session_.DisposeBuffers();
    }
    bool Reset(std::string& why) { return session_.Reset() || Failed(why); }

    uint32_t ResetRequests() const { return static_cast<uint32_t>(session_.ResetRequests()); }
    uint32_t Frames() const { return session_.Frames(); }
    int32_t InputLatency() const { return session_.InputLatency(); }
    int32_t OutputLatency() const { return session_.OutputLatency(); }
    // Gives a copy taken under the lock, as Switch may be changing the counts from the session's
    // callback.
    StudioStream Played() {
        std::lock_guard lock(mutex_);
        return played_;
    }
    StudioStream Recorded(size_t input) {
        std::lock_guard lock(mutex_);
        return recorded_[input].Stream();
    }

  private:
    // Returns false so that the callers can write success || Failed(why); why is touched only when
    // the call failed.
    bool Failed(std::string& why) const {
        why = session_.Why();
        return false;
    }
    // Serves one buffer half: fills both outputs and follows both inputs. The lock is held for the
    // whole half, so Played and Recorded see counts that end at a half's edge.
    void Switch(const AsioHalf& h) {
        std::lock_guard lock(mutex_);
        // Each start begins a run of the recording.
        if (h.position == 0)
            for (RampFollower& r : recorded_) r.Break();
        for (uint32_t i = 0; i < h.frames; ++i) {
            h.out[0][i] = 0;
            h.out[1][i] = ToAsioWord(sim::RampSample(sim::Channel::B, next_));
            // next_ is not set back at a restart, so the played ramp runs on from where it
            // stopped.
            next_ = (next_ + 1) & sim::RAMP_COUNTER_MASK;
            recorded_[0].Take(FromAsioWord(h.in[0][i]));
            recorded_[1].Take(FromAsioWord(h.in[1][i]));
        }
        // What is played is made here and so is in order by construction; its runs are not counted
        // here but filled in by Audio.
        played_.frames += h.frames;
        played_.inOrder += h.frames;
    }

    plat::HostMutex mutex_;
    RampFollower recorded_[2] = {RampFollower(sim::Channel::A), RampFollower(sim::Channel::B)};
    StudioStream played_;
    uint64_t next_ = 0;
    AsioHostSession session_;  // last: the stream ends before what it fills goes
};

// The settings the panel's pages show.
std::optional<StudioSettings> ReadSettings() {
    PanelClient client;
    if (!client.Open()) return std::nullopt;
    const PanelView view = ReadPanelView(client);
    if (!view.status || !view.bufferSize || !view.tuningStandard) return std::nullopt;
    StudioSettings s;
    s.bufferFrames = *view.bufferSize;
    s.tuningStandard = *view.tuningStandard;
    for (size_t c = 0; c < 4; ++c) {
        s.level[c] = view.status->level[c];
        s.pan[c] = view.status->pan[c];
        // Folded to 0 or 1, so that two readings compare equal whatever nonzero value the status
        // holds for a mute.
        s.mute[c] = view.status->mute[c] ? 1 : 0;
    }
    return s;
}

std::string SettingsText(const StudioSettings& s) {
    char text[160];
    snprintf(text, sizeof text,
             "buffer %u frames, tuning A = %u Hz, levels %u %u %u %u, pans %u %u %u %u, mutes %u%u%u%u",
             s.bufferFrames, s.tuningStandard, s.level[0], s.level[1], s.level[2], s.level[3], s.pan[0],
             s.pan[1], s.pan[2], s.pan[3], s.mute[0], s.mute[1], s.mute[2], s.mute[3]);
    return text;
}

// Until the control device answers the panel's status read.
bool WaitStarted(sim::Machine& m) {
    // The limit counts only the time run between the tries: 3 s in steps of 20 ms make 150 tries.
    // Each try opens a new client, since an earlier one may have found no device to open.
    for (auto waited = 0ms; waited < kStartLimit; waited += kStartPoll) {
        PanelClient client;
        DeviceStatus status{};
        if (client.Open() && client.Get(IOCTL_PANEL_GET_STATUS, status)) return true;
        m.RunFor(kStartPoll);
    }
    return false;
}

// Adds up the blocks of every tag for the failure text in Replug; the verdict itself comes from
// SamePool.
SIZE_T PoolBlocks() {
    SIZE_T blocks = 0;
    for (const plat::PoolTagUsage& u : plat::PoolOutstanding()) blocks += u.count;
    return blocks;
}

std::vector<plat::PoolTagUsage> PoolSnapshot() {
    return plat::PoolOutstanding();
}

// Compares entry by entry, so the same tags must stand in the same order. The sizes are compared
// first because this form of std::equal reads as many entries of b as a has.
bool SamePool(const std::vector<plat::PoolTagUsage>& a, const std::vector<plat::PoolTagUsage>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.tag == y.tag && x.count == y.count && x.bytes == y.bytes;
           });
}

// The removal or sleep asked for, at its moment, from a thread of its own while the day goes on.
class FaultThread {
  public:
    FaultThread(sim::Machine& m, const StudioDayFault& fault) : fault_(fault) {
        // A notification event stays set once signalled, so both the wait in RunMachine and the
        // one in the destructor get through.
        KeInitializeEvent(&done_, NotificationEvent, FALSE);
        // Without a fault no thread is started and done_ is set at once, so Wait returns
        // immediately.
        if (fault.kind == StudioDayFault::Kind::None) {
            KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
            return;
        }
        thread_ = plat::StartThread("studio fault", nullptr, [this, &m] {
            LARGE_INTEGER delay;
            // A negative time is relative and counts in units of 100 ns: 250 ms become -2500000.
            delay.QuadPart = -static_cast<LONGLONG>(fault_.atMs) * 10000;
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            if (fault_.kind == StudioDayFault::Kind::Removal) {
                m.Device().Remove();
                m.Unplug();
                // Set before done_, so that after Wait the day knows whether the device still has
                // to be pulled out.
                removed_ = true;
                outcome_ = "pulled out " + std::to_string(fault_.atMs) + " ms into the day";
            } else {
                // A refused sleep leaves nothing to wake. It is told as the fault's outcome and
                // not noted as a failure, unlike a refusal in the day's own Sleep step.
                const NTSTATUS status = m.Sleep();
                if (status == STATUS_SUCCESS) {
                    delay.QuadPart = -static_cast<LONGLONG>(kFaultSleepMs) * 10000;
                    KeDelayExecutionThread(KernelMode, FALSE, &delay);
                    m.Wake();
                    outcome_ = "slept " + std::to_string(fault_.atMs) + " ms into the day and woke";
                } else {
                    char text[96];
                    snprintf(text, sizeof text, "a sleep %u ms into the day was refused (0x%08X)",
                             fault_.atMs, static_cast<unsigned>(status));
                    outcome_ = text;
                }
            }
            KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
        });
    }
    // The thread works on this object's members, so the wait comes first and the reference to the
    // thread is given up after it.
    ~FaultThread() {
        Wait();
        if (thread_) ObDereferenceObject(thread_);
    }
    FaultThread(const FaultThread&) = delete;
    FaultThread& operator=(const FaultThread&) = delete;

    // Returns once the fault has happened (the day's time runs on meanwhile).
    void Wait() { KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr); }
    bool Removed() const { return removed_.load(); }
    const std::string& Outcome() const { return outcome_; }

  private:
    StudioDayFault fault_;
    KEVENT done_;
    PETHREAD thread_ = nullptr;
    std::atomic<bool> removed_{false};
    std::string outcome_;  // written before done_ is set
};

// A MIDI application's pins on one filter.
class MidiPins {
  public:
    // Stops at the first thing that fails and leaves its code in error_. The constructor still
    // returns normally, so the destructor closes whatever was opened by then.
    explicit MidiPins(const char* filter, bool capture) {
        const std::string path = plat::ks::FindFilter(KSCATEGORY_AUDIO, filter);
        if (path.empty()) {
            error_ = ERROR_FILE_NOT_FOUND;
            return;
        }
        filter_ = plat::ks::OpenFilter(path);
        if (filter_ == INVALID_HANDLE_VALUE) {
            error_ = GetLastError();
            return;
        }
        const KSDATAFORMAT format = plat::ks::MidiFormat();
        for (ULONG id : {kMidiRender, kMidiCapture}) {
            // The capture pin is opened only for a client that reads; for "MidiC" the day only
            // writes.
            if (id == kMidiCapture && !capture) continue;
            HANDLE& pin = id == kMidiRender ? render_ : capture_;
            // Both conditions assign the code to error_ and test it; anything but zero ends the
            // constructor.
            if ((error_ = plat::ks::OpenPin(filter_, id, &format, &pin))) return;
            if ((error_ = plat::ks::SetState(pin, KSSTATE_RUN))) return;
        }
    }
    // The pins are closed before the filter on which they were opened.
    ~MidiPins() {
        for (HANDLE pin : {render_, capture_})
            if (pin != INVALID_HANDLE_VALUE) plat::ks::ClosePin(pin);
        if (filter_ != INVALID_HANDLE_VALUE) CloseHandle(filter_);
    }
    MidiPins(const MidiPins&) = delete;
    MidiPins& operator=(const MidiPins&) = delete;

    DWORD Error() const { return error_; }
    // Gives zero on success, which is why the callers count their bytes or commands after a
    // negated test.
    DWORD Write(const uint8_t* bytes, size_t count) {
        return plat::ks::WriteMidi(render_, bytes, static_cast<ULONG>(count));
    }
    // What comes until count bytes came or five reads of 50 ms in a row brought nothing.
    std::vector<uint8_t> Read(size_t count) {
        std::vector<uint8_t> got;
        uint8_t buffer[64];
        // Any byte sets the count of empty reads back, so slow input is still read to its end,
        // while silence ends the wait after about 5 x 50 = 250 ms. The result may be longer than
        // count, as one read takes up to 64 bytes.
        for (int empty = 0; got.size() < count && empty < 5;) {
            // Starts at 0, so a read that does not set it counts as empty.
            ULONG n = 0;
            plat::ks::ReadMidi(capture_, buffer, sizeof buffer, &n, 50);
            got.insert(got.end(), buffer, buffer + n);
            empty = n ? 0 : empty + 1;
        }
        return got;
    }

  private:
    HANDLE filter_ = INVALID_HANDLE_VALUE;
    HANDLE render_ = INVALID_HANDLE_VALUE;
    HANDLE capture_ = INVALID_HANDLE_VALUE;
    DWORD error_ = ERROR_SUCCESS;
};

// One day, meant to be run once, as r_ gathers over the steps and is not cleared. The options are
// held by reference and must outlive it.
class Day {
  public:
    Day(const StudioDayOptions& o, FILE* out) : o_(o), out_(out) {}

    StudioDayResult Run() {
        // The first machine is gone when this returns, so the leaks and the save error read next
        // are those of its shutdown. They have to be read before NextBoot builds and ends another
        // machine.
        RunMachine();
        // Every device was removed at the machine's shutdown: nothing of the drivers may remain.
        if (const std::string leaks = sim::Machine::LastShutdownLeaks(); !leaks.empty())
            Fail("pool was left allocated at shutdown:\n" + leaks);
        if (const std::string error = sim::Machine::LastRegistrySaveError(); !error.empty())
            Fail("the settings could not be saved: " + error);
        // A day with a fault ends without the second boot, so its settings are not compared.
        if (o_.fault.kind == StudioDayFault::Kind::None) NextBoot();
        // Taken after the second boot, so that findings from there are included.
        for (const std::string& finding : plat::VerifierTakeFindings()) Fail("verifier: " + finding);
        // Comes after the last check, because it prints the number of failures.
        Summary();
        return r_;
    }

  private:
    // Both machines of the day get the same registry file, which carries the settings from the
    // first shutdown to the next boot. plug tells whether the device is there at boot or is
    // plugged in later.
    sim::MachineOptions MachineOptions(bool plug) const {
        sim::MachineOptions options;
        options.registryFile = o_.state;
        options.pace = o_.pace;
        options.seed = o_.seed;
        options.installWdmDriver = true;
        options.plugDevice = plug;
        if (o_.pace > 0) options.waitLimit = {};
        return options;
    }

    // Prints and keeps the reason but does not end anything: a step that cannot go on has to
    // return by itself.
    void Fail(const std::string& why) {
        fprintf(out_, "  ! %s\n", why.c_str());
        r_.failures.push_back(why);
    }
    // Each step with the device time since the end of the boot, where the fault's moments count from.
    double Seconds() const { return std::chrono::duration<double>(plat::Now() - dayStart_).count(); }
    void Step(const char* text) { fprintf(out_, "[%6.2f s] %s\n", Seconds(), text); }
    // Called after a step whether it went well or not, so the observer must not count on the
    // step's success.
    void Observe(StudioStep step, sim::Machine& m) {
        if (o_.observe) o_.observe(step, m);
    }

    // Holds the first machine from boot to shutdown. The block inside bounds the life of the
    // fault's thread, which uses the machine and so must be done before it goes.
    void RunMachine() {
        sim::Machine m(MachineOptions(false));
        // The pool as the boot left it without the device: the removal must bring it back there.
        const std::vector<plat::PoolTagUsage> booted = PoolSnapshot();
        Step("Booting on the saved settings and plugging the DX-610 in...");
        m.Plug();
        plat::PnpWaitIdle();
        if (!WaitStarted(m)) Fail("the device did not start");
        m.RunFor(kSettle);
        r_.booted = ReadSettings();
        if (r_.booted)
            fprintf(out_, "  The panel reads: %s.\n", SettingsText(*r_.booted).c_str());
        else
            Fail("the settings could not be read after the boot");
        Observe(StudioStep::Booted, m);
        dayStart_ = plat::Now();
        {
            // From here the fault may strike during any of the next steps, which then find the
            // device gone or the machine asleep and note their failures.
            FaultThread fault(m, o_.fault);
            Recall(m);
            Observe(StudioStep::Recalled, m);
            Audio(m);
            Observe(StudioStep::Audio, m);
            Midi(m);
            Observe(StudioStep::Midi, m);
            Tuner(m);
            Observe(StudioStep::Tuner, m);
            // A fault timed later than the last step still happens before the sleep and the
            // re-plug. Outcome and Removed are read only after this wait, when the thread has
            // written them.
            fault.Wait();
            if (!fault.Outcome().empty()) {
                r_.faultOutcome = fault.Outcome();
                fprintf(out_, "Fault: %s.\n", r_.faultOutcome.c_str());
            }
            // The sleep step checks that the device comes back after the wake, so it is left out
            // once the device is pulled.
            if (!fault.Removed()) Sleep(m);
            Observe(StudioStep::Slept, m);
            Replug(m, booted, fault.Removed());
            Observe(StudioStep::Replugged, m);
        }
        // The shutdown itself happens right after this line, when m goes out of scope.
        Step("Shutting down.");
    }

    void Recall(sim::Machine& m) {
        Step("The control panel opens and recalls snapshot 2.");
        AppletOptions applet;
        applet.page = std::string();
        std::string error;
        // The button's id is reckoned from that of the first snapshot button.
        ParseAppletScript("click " + std::to_string(IDC_SNAPSHOT1 + STUDIO_SNAPSHOT) + "; wait 200",
                          applet.script, error);
        if (!RunApplet(m, applet, out_)) Fail("the panel's recall did not run");
        // What is read here is also what the next boot must show, apart from the buffer size,
        // which Audio changes later.
        r_.recalled = ReadSettings();
        if (r_.recalled)
            fprintf(out_, "  The panel reads: %s.\n", SettingsText(*r_.recalled).c_str());
        else
            Fail("the settings could not be read after the recall");
    }

    // Streams at the present buffer size, lets a second client join, changes the size on the
    // panel, follows the driver's request to reset and streams on. The recording thus covers both
    // a client joining and a restart.
    void Audio(sim::Machine& m) {
        Step("The DAW records inputs A and B and plays; a Windows application plays beside it.");
        // The ramps are on the inputs before the DAW starts, so that each recorded sample can be
        // checked by its counter.
        for (sim::Channel c : {sim::Channel::A, sim::Channel::B})
            m.Device().SetSignal(sim::Input::Analog, c, sim::Signal::Ramp());
        m.Device().ClearRecords();
        Daw daw;
        std::string why;
        if (!daw.Open(why) || !daw.Start(why)) {
            Fail("the DAW did not stream: " + why);
            return;
        }
        r_.bufferBefore = daw.Frames();
        fprintf(out_, "  The DAW streams at %u frames a buffer.\n", daw.Frames());
        // Gives the DAW a running stream before the clip begins, so that the second client joins
        // in the middle of it.
        m.RunFor(100ms);
        PlayWindowsClip();
        // A day that boots at the new size already goes the other way, so that the host resets.
        newBuffer_ = daw.Frames() == STUDIO_NEW_BUFFER ? STUDIO_NEW_BUFFER / 2 : STUDIO_NEW_BUFFER;
        // The slider counts from 0, so position 2 is 1024 frames and position 1 is 512, the half
        // of it. Both positions are tied to the value of STUDIO_NEW_BUFFER and must change with
        // it.
        const int position = newBuffer_ == STUDIO_NEW_BUFFER ? 2 : 1;  // 256, 512, 1024, 2048
        fprintf(out_, "[%6.2f s] On the system page the latency goes to %u frames.\n", Seconds(), newBuffer_);
        AppletOptions applet;
        applet.page = std::string();
        ParseAppletScript(
            "tab 2; slider " + std::to_string(IDC_LATENCY) + " " + std::to_string(position) + "; wait 200",
            applet.script, why);
        if (!RunApplet(m, applet, out_)) Fail("the system page did not run");
        // The driver asks at its next status poll.
        if (!m.RunUntil([&] { return daw.ResetRequests() > 0; }, 2s)) Fail("the DAW was not asked to reset");
        r_.resets = daw.ResetRequests();
        // Without a request the DAW is not reset and streams on as it was.
        if (r_.resets) {
            fprintf(out_, "  The driver asks the DAW to reset; it stops, initialises again and restarts.\n");
            if (!daw.Reset(why)) Fail("the DAW's reset failed: " + why);
        }
        // Size and latencies are read after the reset, when the new buffers are in place.
        r_.bufferAfter = daw.Frames();
        r_.inputLatency = daw.InputLatency();
        r_.outputLatency = daw.OutputLatency();
        m.RunFor(std::chrono::milliseconds(STUDIO_AFTER_RESET_MS));
        // The stream stops before the counts are read, so that the played and recorded figures
        // belong to the same stretch.
        daw.Stop();
        r_.asioPlayed = daw.Played();
        // One run from the start and one more after the reset; several requests still lead to a
        // single reset, so three of them give 2 and not 4.
        r_.asioPlayed.runs = 1 + (r_.resets ? 1 : 0);
        for (size_t c = 0; c < 2; ++c) r_.asioRecorded[c] = daw.Recorded(c);
        fprintf(out_, "  The DAW played %llu frames and recorded %llu at %u, then %u frames a buffer.\n",
                static_cast<unsigned long long>(r_.asioPlayed.frames),
                static_cast<unsigned long long>(r_.asioRecorded[0].frames), r_.bufferBefore, r_.bufferAfter);
    }

    // The application's clip: ramp A from counter 1, mono at 24 bits, into "Wave2" while the DAW runs.
    void PlayWindowsClip() {
        // The application is a process of its own, apart from the DAW's; in keeps the calls below
        // inside it until the function returns.
        plat::win32::UserProcess process("player.exe");
        auto in = process.Enter();
        const plat::ks::WaveShape shape{1, 24, kRate};
        std::vector<uint8_t> bytes(size_t{STUDIO_WDM_FRAMES} * 3);
        for (uint32_t k = 0; k < STUDIO_WDM_FRAMES; ++k) {
            const auto v = static_cast<uint32_t>(sim::RampSample(sim::Channel::A, k + 1));
            // Writes the low three bytes of the sample, lowest first: 0x123456 becomes 56 34 12.
            for (int i = 0; i < 3; ++i) bytes[size_t{k} * 3 + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        plat::ks::WaveStream stream;
        DWORD error = stream.Open(KSCATEGORY_AUDIO, "Wave2", kWaveStreamingPin, shape);
        // The third argument is 4410 frames of 3 bytes, 13230 bytes or a tenth of a second of the
        // clip.
        if (!error) error = stream.Play(bytes.data(), bytes.size(), 4410 * 3, 2000);
        // Closed whether or not it played; error keeps the code of the opening or the playing.
        stream.Close();
        if (error) {
            Fail("the Windows application's clip did not play: error " + std::to_string(error));
            return;
        }
        // States what the application handed over once Play succeeded; the day does not follow
        // these samples any further.
        r_.wdmPlayed = {STUDIO_WDM_FRAMES, STUDIO_WDM_FRAMES, 1, 0};
        fprintf(out_, "  The Windows application played %u frames into \"Wave2\".\n", STUDIO_WDM_FRAMES);
    }

    void Midi(sim::Machine& m) {
        Step("The sequencer sends and receives MIDI; the surface moves faders; lamps answer SysEx.");
        m.Device().ClearRecords();
        plat::win32::UserProcess process("sequencer.exe");
        {
            // The block closes the pins of "Midi1" and leaves the process before the surface
            // moves; Lamps enters the same process again.
            auto in = process.Enter();
            MidiPins midi1("Midi1", true);
            if (midi1.Error()) {
                Fail("\"Midi1\" would not open: error " + std::to_string(midi1.Error()));
            } else {
                if (!midi1.Write(kMidiOut, sizeof kMidiOut)) r_.midiOutBytes = sizeof kMidiOut;
                // The jack gets its bytes only after the capture pin was set running, so the
                // reader is there before them.
                m.Device().MidiIn(kMidiIn);
                r_.midiInExpected = sizeof kMidiIn;
                const std::vector<uint8_t> got = midi1.Read(sizeof kMidiIn);
                r_.midiInBytes = got.size();
                // Compared as a whole: a missing, extra, changed or misplaced byte fails.
                if (got != std::vector<uint8_t>(std::begin(kMidiIn), std::end(kMidiIn)))
                    Fail("\"Midi1\" gave other bytes than the MIDI IN jack received");
                fprintf(out_, "  Sent %llu bytes to \"Midi1\", read %llu of the %llu the jack received.\n",
                        static_cast<unsigned long long>(r_.midiOutBytes),
                        static_cast<unsigned long long>(r_.midiInBytes),
                        static_cast<unsigned long long>(r_.midiInExpected));
            }
        }
        SurfaceMoves(m);
        Lamps(m, process);
    }

    // Plays the fader script into a memory stream and counts the events by reading the lines back,
    // while copying them to the day's output.
    void SurfaceMoves(sim::Machine& m) {
        std::vector<SurfaceAction> actions;
        std::string error;
        ParseSurfaceScript(kSurfaceScript, actions, error);
        // The comparison adds 1 for each fader action and 0 for others.
        for (const SurfaceAction& a : actions) r_.faderMoves += a.kind == SurfaceAction::Kind::Fader;
        char* text = nullptr;
        size_t size = 0;
        FILE* told = open_memstream(&text, &size);
        PlaySurfaceScript(m, actions, told);
        // The stream's buffer and size are settled only by closing it, so this must come before
        // the text is read.
        fclose(told);
        // The script tells each event the MIDI application on "MidiC" read.
        for (const char* line = text; line && *line;) {
            // Takes one line a turn; a last line without a line break is taken whole and ends the
            // loop.
            const char* end = std::strchr(line, '\n');
            const std::string one(line, end ? end : line + std::strlen(line));
            // A search from the end limited to position 0 matches only a line that begins with
            // this text.
            r_.surfaceEvents += one.rfind("    MIDI: ", 0) == 0;
            fprintf(out_, "  %s\n", one.c_str());
            line = end ? end + 1 : nullptr;
        }
        free(text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    }

    // Sends one SysEx frame for each lamp and then asks the device itself which LEDs are lit, so
    // the commands are checked by their effect.
    void Lamps(sim::Machine& m, plat::win32::UserProcess& process) {
        // a and b go into the frame as they stand, so they must be below 0x80 like any MIDI data
        // byte; led is the LED the command has to light.
        struct Lamp {
            uint8_t command, a, b;
            uint32_t led;
        };
        constexpr Lamp kLamps[] = {
            {LAMP_CMD_SEL, 2, 1, 2}, {LAMP_CMD_MUTE, 5, 1, 21}, {LAMP_CMD_TRANSPORT, 22, 1, 30}};
        auto in = process.Enter();
        MidiPins midiC("MidiC", false);
        if (midiC.Error()) {
            Fail("\"MidiC\" would not open: error " + std::to_string(midiC.Error()));
            return;
        }
        for (const Lamp& l : kLamps) {
            const uint8_t frame[] = {0xF0, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12, l.command, l.a, l.b, 0xF7};
            // Counts the commands the pin accepted; whether they lit anything is seen below.
            if (!midiC.Write(frame, sizeof frame)) ++r_.lampCommands;
        }
        // A command may take effect after its write has returned, so all the LEDs get up to 500
        // ms. The wait's result is not used: an LED still dark is simply absent from lampsLit.
        m.RunUntil(
            [&] {
                return std::all_of(std::begin(kLamps), std::end(kLamps),
                                   [&](const Lamp& l) { return m.Device().State().Led(l.led); });
            },
            500ms);
        // One copy of the state serves every lamp, so the list shows a single moment.
        const sim::DeviceState state = m.Device().State();
        std::string lit;
        for (const Lamp& l : kLamps) {
            if (!state.Led(l.led)) continue;
            r_.lampsLit.push_back(l.led);
            lit += " " + std::to_string(l.led);
        }
        fprintf(out_, "  %llu lamp commands on \"MidiC\"; LEDs lit:%s.\n",
                static_cast<unsigned long long>(r_.lampCommands), lit.empty() ? " none" : lit.c_str());
    }

    void Tuner(sim::Machine& m) {
        Step("The tuner page listens to a 440 Hz tone on input A.");
        // The tone takes the place of the ramp that Audio had put on input A.
        m.Device().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(STUDIO_TUNER_HZ, 0.5));
        AppletOptions applet;
        applet.page = std::string();
        std::string error;
        ParseAppletScript("tab 1; wait 400; wait 300; wait 300", applet.script, error);
        // Reads the tuner through a client of its own while the page is open. A failed read or a
        // reading without a note adds nothing, and only a day without any note at all fails.
        applet.afterAction = [&] {
            PanelClient client;
            TunerReading reading{};
            if (!client.Open() || !client.Get(IOCTL_PANEL_GET_TUNER_READING, reading)) return;
            if (reading.note == TUNER_NO_NOTE) return;
            static const char* const kNames[12] = {"A",  "A#", "B", "C",  "C#", "D",
                                                   "D#", "E",  "F", "F#", "G",  "G#"};
            // The names start at A: note 0 is A and note 3 is C. The remainder folds higher notes
            // into one octave, so 15 is C as well.
            r_.tunerReadings.push_back(std::string(kNames[reading.note % 12]) + " " +
                                       std::to_string(static_cast<int>(reading.cents)) + " cents");
        };
        if (!RunApplet(m, applet, out_)) Fail("the tuner page did not run");
        if (r_.tunerReadings.empty()) Fail("the tuner page showed no note");
        std::string shown;
        for (const std::string& reading : r_.tunerReadings) shown += (shown.empty() ? "" : ", ") + reading;
        fprintf(out_, "  The tuner showed: %s.\n", shown.empty() ? "nothing" : shown.c_str());
    }

    void Sleep(sim::Machine& m) {
        Step("The computer sleeps and wakes.");
        // Taken before the sleep, as only reports beyond this count show that the surface is alive
        // again.
        const uint64_t reports = m.Device().State().surfaceReports;
        const NTSTATUS status = m.Sleep();
        if (status != STATUS_SUCCESS) {
            char text[64];
            snprintf(text, sizeof text, "the sleep was refused (0x%08X)", static_cast<unsigned>(status));
            Fail(text);
            return;
        }
        m.RunFor(std::chrono::milliseconds(kSleepMs));
        m.Wake();
        // Being back takes a configured FPGA, more than ten new surface reports and then an answer
        // from the control device. With 500 reports before the sleep, 511 are needed. WaitStarted
        // is asked only if the first two came within the limit.
        r_.slept = m.RunUntil(
                       [&] {
                           const sim::DeviceState d = m.Device().State();
                           return d.fpga.configured && d.surfaceReports > reports + 10;
                       },
                       kStartLimit) &&
                   WaitStarted(m);
        if (!r_.slept) Fail("the device did not come back after the wake");
    }

    // Pulls the device out unless the fault already did, compares the pool with that of the bare
    // boot, then plugs in a new device and has a new DAW record the ramps.
    void Replug(sim::Machine& m, const std::vector<plat::PoolTagUsage>& booted, bool removed) {
        Step("The DX-610 is pulled out and plugged in again.");
        if (!removed) {
            m.Device().Remove();
            m.Unplug();
        }
        // The removal has to be finished before the pool is read, or blocks still on their way out
        // would count as left behind.
        plat::PnpWaitIdle();
        // Must be taken before the new device is plugged in, whose drivers allocate again.
        const std::vector<plat::PoolTagUsage> after = PoolSnapshot();
        r_.nothingLeft = SamePool(booted, after);
        if (!r_.nothingLeft)
            Fail("the removal left " + std::to_string(PoolBlocks()) + " pool blocks:\n" +
                 plat::PoolLeakReport());
        m.PlugNewDevice();
        plat::PnpWaitIdle();
        if (!WaitStarted(m)) {
            Fail("the device did not start again");
            return;
        }
        // The ramps are set again for the new device; input A last carried the tuner's tone.
        for (sim::Channel c : {sim::Channel::A, sim::Channel::B})
            m.Device().SetSignal(sim::Input::Analog, c, sim::Signal::Ramp());
        Daw daw;
        std::string why;
        if (!daw.Open(why) || !daw.Start(why)) {
            Fail("the DAW did not stream after the re-plug: " + why);
            return;
        }
        m.RunFor(300ms);
        daw.Stop();
        const StudioStream a = daw.Recorded(0), b = daw.Recorded(1);
        // Both inputs must give one unbroken run without drops and more than 4410 frames in order.
        // That is a tenth of a second out of the 300 ms streamed, which leaves room for the start.
        r_.replugged = a.runs == 1 && b.runs == 1 && a.inOrder > kRate / 10 && b.inOrder > kRate / 10 &&
                       !a.dropped && !b.dropped;
        fprintf(out_, "  After the re-plug the DAW recorded %llu frames of the ramp.\n",
                static_cast<unsigned long long>(a.inOrder));
        if (!r_.replugged) Fail("the DAW did not record the ramp after the re-plug");
    }

    void NextBoot() {
        Step("The next boot reads the settings back.");
        {
            // This machine has the device from the start, and the block shuts it down again before
            // the settings are compared.
            sim::Machine m(MachineOptions(true));
            // If the device does not start, nextBoot stays empty and the check after the block
            // reports it.
            if (WaitStarted(m)) {
                m.RunFor(kSettle);
                r_.nextBoot = ReadSettings();
            }
            Observe(StudioStep::Rebooted, m);
        }
        if (!r_.nextBoot) {
            Fail("the settings could not be read on the next boot");
            return;
        }
        fprintf(out_, "  The panel reads: %s.\n", SettingsText(*r_.nextBoot).c_str());
        // Without settings read after the recall there is nothing to compare with, and Recall has
        // already noted that failure.
        if (r_.recalled) {
            StudioSettings expected = *r_.recalled;
            // The audio step changed the buffer size after the recall. If the recall read 512
            // frames and the day went to 1024, the next boot must show 1024 and everything else as
            // recalled.
            expected.bufferFrames = newBuffer_;
            if (!(*r_.nextBoot == expected)) Fail("the next boot did not read the day's settings back");
        }
    }

    void Summary() {
        // Makes the 64-bit counts fit %llu, whichever type uint64_t is on the platform.
        auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
        fprintf(out_, "Summary of the day:\n");
        const StudioStream& p = r_.asioPlayed;
        fprintf(
            out_,
            "  ASIO played %llu frames of ramp B on output 2 in %llu runs (%u then %u frames a buffer).\n",
            u(p.frames), u(p.runs), r_.bufferBefore, r_.bufferAfter);
        for (size_t c = 0; c < 2; ++c) {
            const StudioStream& s = r_.asioRecorded[c];
            fprintf(
                out_,
                "  ASIO recorded input %c: %llu frames, %llu of the ramp in %llu runs, %llu gap(s) of %llu "
                "frames where a new client restarted the engine, %llu dropped.\n",
                c ? 'B' : 'A', u(s.frames), u(s.inOrder), u(s.runs), u(s.gaps), u(s.skipped), u(s.dropped));
        }
        fprintf(out_, "  Windows audio played %llu frames into \"Wave2\".\n", u(r_.wdmPlayed.frames));
        fprintf(out_, "  Latency at %u frames: input %d, output %d frames; %u reset(s) asked.\n",
                r_.bufferAfter, r_.inputLatency, r_.outputLatency, r_.resets);
        fprintf(out_,
                "  MIDI: %llu bytes out, %llu of %llu bytes in, %llu surface events for %llu fader moves.\n",
                u(r_.midiOutBytes), u(r_.midiInBytes), u(r_.midiInExpected), u(r_.surfaceEvents),
                u(r_.faderMoves));
        fprintf(out_, "  Lamps: %llu commands, %zu lit.\n", u(r_.lampCommands), r_.lampsLit.size());
        fprintf(out_, "  Tuner: %zu readings%s%s.\n", r_.tunerReadings.size(),
                r_.tunerReadings.empty() ? "" : ", last ",
                r_.tunerReadings.empty() ? "" : r_.tunerReadings.back().c_str());
        fprintf(out_, "  Sleep and wake: %s; re-plug: %s; the removal left %s.\n",
                r_.slept ? "done" : "not done", r_.replugged ? "streams again" : "does not stream",
                r_.nothingLeft ? "nothing" : "pool behind");
        if (!r_.faultOutcome.empty()) fprintf(out_, "  Fault: %s.\n", r_.faultOutcome.c_str());
        // The drops of both inputs together; the frames skipped in gaps are not among them, as
        // RampFollower counts those apart.
        uint64_t dropped = r_.asioRecorded[0].dropped + r_.asioRecorded[1].dropped;
        // The text built here for the failures lives until the call has returned, so its pointer
        // holds while it is printed.
        fprintf(out_, "  Dropped: %llu frames. %s\n", u(dropped),
                r_.failures.empty() ? "Everything went as planned."
                                    : (std::to_string(r_.failures.size()) + " step(s) did not.").c_str());
    }

    const StudioDayOptions& o_;
    FILE* out_;
    // Zero until the boot is over, so the booting step is stamped with the bare clock.
    plat::VirtualDuration dayStart_{};
    // Chosen in Audio and expected by NextBoot; it keeps this value if the DAW did not start.
    uint32_t newBuffer_ = STUDIO_NEW_BUFFER;
    StudioDayResult r_;
};

}  // namespace

// The day is judged by the result's failures: an empty list means that none of its checks failed.
StudioDayResult RunStudioDay(const StudioDayOptions& options, FILE* out) {
    return Day(options, out).Run();
}

}  // namespace rig
