// The whole system streaming at once while its clients come and go: an ASIO host full duplex through
// AsioDX610, a Windows audio application playing "Wave2" and recording "Wave1" through DX610Wdm, and
// an outside kernel client streaming both ways and exchanging MIDI; the tuner turned on and off,
// buffer-size changes that the ASIO host takes as a reset, ASIO restarts, the wave pins stopped,
// paused, run again and reopened, the outside client leaving and coming back.
//
// Every input half, capture buffer and block must be the inputs' ramp, in order within each run of the
// stream, and a run may only begin where a client came or went. The line output is checked for each
// player at once: each plays a counter in its own 8 bits of the 24-bit sample (ASIO the lowest, the
// outside client the middle, the application the top), so the sum the driver mixes carries every
// player's samples unchanged, without carry or saturation; each player's counter must run on, frame by
// frame, between the moments where a client came or went. MIDI must arrive whole both ways. The pool
// may only keep, beyond what the drivers booted with, the register-write contexts that a burst of
// writes made. DX610_SOAK_SEED sets the churn's seed (and the order of the threads, unless DX610_SEED
// sets that) and DX610_SOAK_SECONDS the device time, an hour by default (half under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/thread_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tests/dx610/host/host_client.h"
#include "tests/dx610/ramp_check.h"
#include "tests/support/control_client.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/panel_churn.h"
#include "tests/system/soak_asio_host.h"
#include "wdm-driver/wave/wave_filters.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using plat::ks::WaveShape;

constexpr uint64_t kDefaultSeed = 610;
// An hour by default; half an hour under the sanitizers, where an hour would take some 20 minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kDefaultSeconds = 1800;
#else
constexpr uint64_t kDefaultSeconds = 3600;
#endif
// The outside client opens its audio at 48 kHz, which sets the device's rate; the others follow it.
constexpr uint32_t kRate = 48000;
constexpr auto kStep = 100ms;
constexpr int kDrainSteps = 5;             // the line output is checked every half second
constexpr size_t kPlaybackRecords = 2000;  // packets the model keeps: four drains' worth
constexpr int kPoolSteps = 600;            // the pool is sampled every minute
// Blocks of the register-write contexts the driver may add to the 32 it starts with, up to its pool's
// 64: each an IRP (of its own tag), a buffer, a URB and the context.
constexpr size_t kRegisterWriteGrowth = (64 - 32) * 3;
constexpr size_t kClientBlocks = 16;  // what the clients hold while they stream: some ten blocks
// Where a client came or went, a stream may break off and begin again: from a little before the change
// (a reply that crossed it) until the buffers ahead of the device have played out after it.
constexpr int64_t kBeforeChangeMs = 300;
constexpr int64_t kAfterChangeMs = 1500;
constexpr int64_t kRampSpan = int64_t{sim::RAMP_COUNTER_MASK} + 1;
constexpr WaveShape kWaveShape{2, 24, kRate};
constexpr ULONG kWavePieceFrames = kRate / 20;  // 50 ms a request
constexpr uint32_t kOutsideRingBytes = HOST_AUDIO_BUFFER_BYTES;

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the machine starts any thread
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

int32_t SignExtend24(uint32_t v) {
    return static_cast<int32_t>(v << 8) >> 8;
}

// --- The line output's fields ---

enum Player { kAsioPlayer, kOutsidePlayer, kWindowsPlayer, kPlayers };
const char* const kPlayerNames[kPlayers] = {"ASIO host", "outside client", "Windows application"};

// A player's counter n (from 1 to its period) as its samples: the low 8 bits on the left, the high 8
// on the right, each in the player's 8 bits of the 24-bit sample.
constexpr uint32_t kCounterPeriod = 65535;
constexpr uint32_t kOutsidePeriod = kOutsideRingBytes / 4;  // the client's output ring: a slot a frame
sim::StereoFrame FieldFrame(Player p, uint32_t n) {
    const unsigned shift = 8 * p;
    return {SignExtend24((n & 0xFF) << shift), SignExtend24(((n >> 8) & 0xFF) << shift)};
}
uint32_t FieldCounter(Player p, const sim::StereoFrame& f) {
    const unsigned shift = 8 * p;
    return ((static_cast<uint32_t>(f.a) >> shift) & 0xFF) | ((static_cast<uint32_t>(f.b) >> shift) & 0xFF)
                                                                << 8;
}
uint32_t CounterAt(uint64_t k) {  // frame k of a run of the ASIO host or the application
    return static_cast<uint32_t>(k % kCounterPeriod) + 1;
}

// The moments where a client came or went, in ms of device time.
class Changes {
  public:
    void Add(int64_t ms) {
        std::lock_guard lock(mutex_);
        at_.push_back(ms);
    }
    bool Near(int64_t ms) {
        std::lock_guard lock(mutex_);
        for (auto c = at_.rbegin(); c != at_.rend(); ++c) {
            if (ms >= *c - kBeforeChangeMs && ms <= *c + kAfterChangeMs) return true;
            if (*c + kAfterChangeMs < ms) return false;
        }
        return false;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return at_.size();
    }

  private:
    plat::HostMutex mutex_;
    std::vector<int64_t> at_;
};

// One player's counter in the line output.
struct FieldRuns {
    uint32_t period = kCounterPeriod;
    uint32_t last = 0;  // 0: silent
    uint64_t frames = 0, runs = 0;

    // False when the counter broke off, jumped or began where no client came or went.
    bool Take(uint32_t n, bool nearChange) {
        const bool follows = n == 0 ? last == 0 : last != 0 && n == last % period + 1;
        if (n != 0) {
            ++frames;
            if (!follows) ++runs;
        }
        last = n;
        return follows || nearChange;
    }
};

// --- The inputs' ramp as a client received it ---

class RampStream {
  public:
    explicit RampStream(const char* name) : name_(name) {}

    // Pieces of a run: the first of a run may hold what the buffers kept from before it and is only
    // followed; every later one must be ramp, and a run of the ramp that begins must begin where a
    // client came or went. made: ramp frames the device had made when the piece arrived.
    void Take(std::span<const int32_t> a, std::span<const int32_t> b, int64_t made, bool first,
              Changes& changes, std::vector<std::string>& faults) {
        ++pieces_;
        if (first) {
            runs_.Break();
            runs_.TakeAny(a, b);
            return;
        }
        const size_t before = runs_.Runs().size();
        const ::testing::AssertionResult ramp = runs_.Take(a, b);
        if (!ramp)
            return Fault(faults, std::string("piece ") + std::to_string(pieces_) + ": " + ramp.message());
        for (size_t k = before; k < runs_.Runs().size(); ++k) {
            const int64_t at = Unwrap(runs_.Runs()[k].first, made - static_cast<int64_t>(a.size()));
            if (!changes.Near(at * 1000 / kRate))
                Fault(faults, "the ramp jumped to frame " + std::to_string(at) + " of the device's " +
                                  std::to_string(made) + " where no client came or went");
        }
        if (!runs_.Runs().empty()) {
            const RampRuns::Run& run = runs_.Runs().back();
            const int64_t lag = made - (Unwrap(run.first, made) + static_cast<int64_t>(run.frames));
            lagMin_ = std::min(lag, lagMin_);
            lagMax_ = std::max(lag, lagMax_);
        }
    }

    uint64_t Pieces() const { return pieces_; }
    uint64_t Frames() const { return runs_.Frames(); }
    size_t Runs() const { return runs_.Runs().size(); }
    std::string Summary() const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s: %" PRIu64 " pieces, %" PRIu64 " ramp frames in %zu runs, %" PRIu64
                      " silent; newest frame %" PRId64 " to %" PRId64 " frames behind the device",
                      name_, pieces_, runs_.Frames(), runs_.Runs().size(), runs_.SilentFrames(),
                      pieces_ ? lagMin_ : 0, pieces_ ? lagMax_ : 0);
        return text;
    }

  private:
    // The position in the whole ramp of a counter that wraps every 2^23 frames: the one nearest to where
    // it was expected.
    static int64_t Unwrap(uint32_t counter, int64_t near) {
        int64_t d = (static_cast<int64_t>(counter) - near) % kRampSpan;
        if (d < 0) d += kRampSpan;
        if (d >= kRampSpan / 2) d -= kRampSpan;
        return near + d;
    }
    void Fault(std::vector<std::string>& faults, const std::string& what) const {
        if (faults.size() < 10) faults.push_back(std::string(name_) + ": " + what);
    }

    const char* name_;
    RampRuns runs_;
    uint64_t pieces_ = 0;
    int64_t lagMin_ = INT64_MAX, lagMax_ = INT64_MIN;
};

struct ChurnCounts {
    size_t resets = 0, asioRestarts = 0;
    size_t pinStops = 0, pinPauses = 0, pinReopens = 0, clientLeaves = 0, clientReturns = 0;
    size_t midiIn = 0, midiOut = 0;
};

class SystemSoakTest : public plat::test::MachineTest {
  protected:
    // After a failure, the clients still there go before the machine does.
    void TearDown() override {
        if (clientBound_) ClientLeaves();
        if (app_) {
            ClosePin(render_);
            ClosePin(capture_);
            app_.reset();
        }
        if (host_) host_->Close();
        host_.reset();
        MachineTest::TearDown();
    }

    int64_t ElapsedMs() const { return (plat::Now() - time0_) / 1ms; }
    // Ramp frames the device has made since the ramp began: it makes a packet's worth every USB frame.
    int64_t Made() const { return ElapsedMs() * kRate / 1000; }
    void Change() { changes_.Add(ElapsedMs()); }

    void Fault(const std::string& what) {  // under the lock
        if (faults_.size() < 10) faults_.push_back(what + " at " + std::to_string(ElapsedMs()) + " ms");
    }
    std::string Faults() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& f : faults_) all += f + "\n";
        if (!all.empty())
            for (const std::string& c : churn_) all += "  after " + c + "\n";
        return all;
    }
    void Churn(const std::string& what) {
        Change();
        std::lock_guard lock(mutex_);
        churn_.push_back(what + " at " + std::to_string(ElapsedMs()) + " ms");
        if (churn_.size() > 8) churn_.pop_front();
    }

    // The ASIO host's halves, on the driver's switch thread.
    void TakeAsioHalf(const soak::AsioHalf& half) {
        const int64_t made = Made();
        std::lock_guard lock(mutex_);
        ++halves_;
        // Until the start returned, an engine that other clients keep running may hand over several
        // periods at once, and the host reads the half filled last: those halves are only followed.
        asio_.Take({half.a, half.frames}, {half.b, half.frames}, made, asioEarly_ || asioFirst_, changes_,
                   faults_);
        if (!asioEarly_) asioFirst_ = false;
    }
    void AsioOutput(uint64_t k, int32_t* left, int32_t* right) {
        const sim::StereoFrame f = FieldFrame(kAsioPlayer, CounterAt(k));
        *left = f.a;
        *right = f.b;
    }
    ::testing::AssertionResult AsioStarted(const std::string& failed) {
        if (!failed.empty()) return ::testing::AssertionFailure() << "the ASIO host: " << failed;
        return ::testing::AssertionSuccess();
    }
    // Around a start of the ASIO stream.
    void AsioRunBegins() {
        std::lock_guard lock(mutex_);
        asioEarly_ = true;
    }
    void AsioStartReturned() {
        std::lock_guard lock(mutex_);
        asioEarly_ = false;
        asioFirst_ = true;
    }

    // --- The Windows audio application: a render and a capture thread in its process ---

    // The pins run while their threads do: every request must succeed.
    void WorkerFailed(const char* what, DWORD error) {
        std::lock_guard lock(mutex_);
        Fault(std::string(what) + " failed with error " + std::to_string(error));
    }

    struct WavePin {
        plat::ks::WaveStream stream;
        HANDLE thread = nullptr;
        std::atomic<bool> stop{false};
        bool open = false;
        SystemSoakTest* test = nullptr;
    };

    static DWORD RenderMain(LPVOID parameter) {
        auto& pin = *static_cast<WavePin*>(parameter);
        std::vector<uint8_t> piece(size_t{kWavePieceFrames} * kWaveShape.FrameBytes());
        for (uint64_t k = 0; !pin.stop.load();) {
            for (ULONG i = 0; i < kWavePieceFrames; ++i, ++k) {
                const sim::StereoFrame f = FieldFrame(kWindowsPlayer, CounterAt(k));
                for (int s = 0; s < 2; ++s) {
                    const auto v = static_cast<uint32_t>(s ? f.b : f.a);
                    for (int byte = 0; byte < 3; ++byte)
                        piece[i * 6 + s * 3 + byte] = static_cast<uint8_t>(v >> (8 * byte));
                }
            }
            if (const DWORD error = pin.stream.Write(piece.data(), static_cast<ULONG>(piece.size()))) {
                pin.test->WorkerFailed("a Wave2 write", error);
                break;
            }
            pin.test->renderPieces_.fetch_add(1);
        }
        return 0;
    }

    static DWORD CaptureMain(LPVOID parameter) {
        auto& pin = *static_cast<WavePin*>(parameter);
        std::vector<uint8_t> piece(size_t{kWavePieceFrames} * kWaveShape.FrameBytes());
        std::vector<int32_t> a(kWavePieceFrames), b(kWavePieceFrames);
        for (bool first = true; !pin.stop.load(); first = false) {
            ULONG got = 0;
            if (const DWORD error =
                    pin.stream.Read(piece.data(), static_cast<ULONG>(piece.size()), &got, 2000)) {
                pin.test->WorkerFailed("a Wave1 read", error);
                break;
            }
            const ULONG frames = got / kWaveShape.FrameBytes();
            for (ULONG i = 0; i < frames; ++i) {
                const uint8_t* p = &piece[i * 6];
                a[i] = SignExtend24(p[0] | p[1] << 8 | p[2] << 16);
                b[i] = SignExtend24(p[3] | p[4] << 8 | p[5] << 16);
            }
            SystemSoakTest& t = *pin.test;
            const int64_t made = t.Made();
            std::lock_guard lock(t.mutex_);
            t.windowsCapture_.Take({a.data(), frames}, {b.data(), frames}, made, first, t.changes_,
                                   t.faults_);
        }
        return 0;
    }

    ::testing::AssertionResult OpenPin(WavePin& pin, const char* name) {
        auto in = app_->Enter();
        const DWORD error = pin.stream.Open(KSCATEGORY_AUDIO, name, WAVE_STREAMING_PIN, kWaveShape);
        if (error != ERROR_SUCCESS)
            return ::testing::AssertionFailure() << name << " did not open: " << error;
        pin.open = true;
        return StartWorker(pin);
    }
    ::testing::AssertionResult StartWorker(WavePin& pin) {
        auto in = app_->Enter();
        pin.stop = false;
        pin.test = this;
        pin.thread =
            CreateThread(nullptr, 0, &pin == &render_ ? &RenderMain : &CaptureMain, &pin, 0, nullptr);
        if (!pin.thread) return ::testing::AssertionFailure() << "no thread";
        return ::testing::AssertionSuccess();
    }
    // The thread finishes the request it is in (the pin still runs), then ends.
    void StopWorker(WavePin& pin) {
        if (!pin.thread) return;
        auto in = app_->Enter();
        pin.stop = true;
        WaitForSingleObject(pin.thread, INFINITE);
        CloseHandle(pin.thread);
        pin.thread = nullptr;
    }

    // Stopped, paused or closed and opened again, after a while.
    ::testing::AssertionResult ChurnPin(WavePin& pin, const char* name, uint64_t how,
                                        std::chrono::milliseconds gap, ChurnCounts& counts) {
        StopWorker(pin);
        Change();
        auto in = app_->Enter();
        DWORD error = ERROR_SUCCESS;
        if (how == 0) {
            error = pin.stream.Stop();
            M().RunFor(gap);
            if (!error) error = pin.stream.Run();
            ++counts.pinStops;
            Churn(std::string(name) + " stopped for " + std::to_string(gap.count()) + " ms");
        } else if (how == 1) {
            error = plat::ks::SetState(pin.stream.Pin(), KSSTATE_PAUSE);
            M().RunFor(gap);
            if (!error) error = pin.stream.Run();
            ++counts.pinPauses;
            Churn(std::string(name) + " paused for " + std::to_string(gap.count()) + " ms");
        } else {
            error = pin.stream.Close();
            pin.open = false;
            M().RunFor(gap);
            ++counts.pinReopens;
            Churn(std::string(name) + " reopened after " + std::to_string(gap.count()) + " ms");
            return OpenPin(pin, name);
        }
        if (error != ERROR_SUCCESS) return ::testing::AssertionFailure() << name << ": error " << error;
        return StartWorker(pin);
    }
    void ClosePin(WavePin& pin) {
        StopWorker(pin);
        auto in = app_->Enter();
        if (pin.open) {
            EXPECT_EQ(pin.stream.Close(), ERROR_SUCCESS);
        }
        pin.open = false;
    }

    // --- The outside client ---

    ::testing::AssertionResult ClientComes() {
        if (!client_.Open()) return ::testing::AssertionFailure() << "the outside client found no interface";
        if (!NT_SUCCESS(client_.SetNotify())) return ::testing::AssertionFailure() << "no notify";
        if (!NT_SUCCESS(client_.OpenMidi(1, 1))) return ::testing::AssertionFailure() << "no MIDI";
        if (!NT_SUCCESS(client_.OpenRampAudio(kOutsideRingBytes)))
            return ::testing::AssertionFailure() << "no audio";
        // Its output: slot i of the ring holds its counter i + 1.
        for (int c = 0; c < 2; ++c) {
            auto* ring = reinterpret_cast<uint8_t*>(client_.Record().outputBuffer[c]);
            for (uint32_t i = 0; i < kOutsidePeriod; ++i) {
                const sim::StereoFrame f = FieldFrame(kOutsidePlayer, i + 1);
                const uint32_t word = static_cast<uint32_t>(c ? f.b : f.a) << 8;
                for (int b = 0; b < 4; ++b) ring[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
            }
        }
        notifies_ = client_.Notifies();
        clientFirst_ = true;
        ULONG run = HOST_RUN_AUDIO | HOST_RUN_MIDI_INPUT;
        if (!NT_SUCCESS(client_.Command(HOST_CMD_START, 0, &run)))
            return ::testing::AssertionFailure() << "the outside client's start failed";
        clientBound_ = true;
        return ::testing::AssertionSuccess();
    }
    void ClientLeaves() {
        ULONG run = HOST_RUN_AUDIO | HOST_RUN_MIDI_INPUT;
        EXPECT_EQ(client_.Command(HOST_CMD_STOP, 0, &run), STATUS_SUCCESS);
        EXPECT_EQ(client_.Command(HOST_CMD_CLOSE_AUDIO), STATUS_SUCCESS);
        client_.Release();
        clientBound_ = false;
        TakeClientBlocks();
        client_.TakeMidi();
    }
    // What the client's blocks brought since the last look, a block at a time.
    void TakeClientBlocks() {
        const std::vector<std::pair<int32_t, int32_t>> captured = client_.TakeCaptured();
        const uint32_t blocks = client_.Blocks();
        if (captured.empty()) return;
        const int64_t made = Made();
        std::vector<int32_t> a, b;
        for (const auto& [sa, sb] : captured) {
            a.push_back(sa);
            b.push_back(sb);
        }
        std::lock_guard lock(mutex_);
        outsideBlocks_ += blocks - blocksSeen_;
        blocksSeen_ = blocks;
        outside_.Take(a, b, made, clientFirst_, changes_, faults_);
        clientFirst_ = false;
    }
    // A note in at the MIDI IN jack and one out from the client each step; each must arrive whole.
    void ExchangeMidi(ChurnCounts& counts) {
        const auto note = static_cast<uint8_t>(counts.midiOut % 128);
        const uint8_t in[] = {0x90, note, 0x40};
        M().Device().MidiIn(in);
        ASSERT_EQ(client_.Send({{0x00, {0x80, note, 0x00}, {}}}), 1u);
        sentMidi_.push_back({0x80, note, 0x00});
        receivedMidi_.push_back({0x90, note, 0x40});
        ++counts.midiOut;
    }
    void CheckMidi(ChurnCounts& counts) {
        for (const HostMidiEvent& e : client_.TakeMidi()) {
            ASSERT_FALSE(receivedMidi_.empty()) << "MIDI in that was never played into the jack";
            const std::array<uint8_t, 3> want = receivedMidi_.front();
            receivedMidi_.pop_front();
            ASSERT_EQ((std::array<uint8_t, 3>{e.midi[0], e.midi[1], e.midi[2]}), want);
            ++counts.midiIn;
        }
        for (const sim::MidiOutTransfer& t : M().Device().MidiOutTransfers()) {
            if (midiDrained_ && static_cast<int32_t>(t.frame - lastMidiFrame_) <= 0) continue;
            midiDrained_ = true;
            lastMidiFrame_ = t.frame;
            for (size_t p = 0; p + 4 <= t.bytes.size(); p += 4) {
                if (t.bytes[p] >> 4 != 0) continue;  // another cable
                ASSERT_FALSE(sentMidi_.empty()) << "MIDI out that the client never sent";
                ASSERT_EQ((std::array<uint8_t, 3>{t.bytes[p + 1], t.bytes[p + 2], t.bytes[p + 3]}),
                          sentMidi_.front());
                sentMidi_.pop_front();
            }
        }
    }

    // --- The line output ---

    void DrainPlayback() {
        const std::vector<sim::PlaybackPacket> packets = M().Device().PlaybackPackets();
        std::lock_guard lock(mutex_);
        if (packets.size() >= kPlaybackRecords && drained_ &&
            static_cast<int32_t>(packets.front().frame - lastPlayed_) > 1)
            Fault("played packets were lost to the record's limit");
        for (const sim::PlaybackPacket& p : packets) {
            if (drained_ && static_cast<int32_t>(p.frame - lastPlayed_) <= 0) continue;
            drained_ = true;
            lastPlayed_ = p.frame;
            ++playedPackets_;
            const int64_t ms = static_cast<int32_t>(p.frame - frame0_);
            const bool near = changes_.Near(ms);
            for (const sim::StereoFrame& f : p.samples) {
                for (int player = 0; player < kPlayers; ++player) {
                    const auto who = static_cast<Player>(player);
                    if (!played_[player].Take(FieldCounter(who, f), near))
                        Fault(std::string("the line output's ") + kPlayerNames[player] +
                              " broke off where no client came or went, in the packet of USB frame " +
                              std::to_string(p.frame));
                }
            }
        }
    }

    void Report(const ChurnCounts& c, const PanelChurn& churn, const std::vector<size_t>& pool, size_t booted,
                size_t left) {
        std::lock_guard lock(mutex_);
        std::printf(
            "system soak: %zu tuner starts, %zu stops; %zu size changes, %zu resets, %zu ASIO restarts; "
            "wave pins %zu stopped, %zu paused, %zu reopened; the outside client left %zu times and "
            "came back %zu; %zu changes in all\n",
            churn.TunerStarts(), churn.TunerStops(), churn.SizeChanges(), c.resets, c.asioRestarts,
            c.pinStops, c.pinPauses, c.pinReopens, c.clientLeaves, c.clientReturns, changes_.Count());
        std::printf("system soak: ASIO %" PRIu64 " halves; %s\n", halves_, asio_.Summary().c_str());
        std::printf("system soak: Wave1 %s\n", windowsCapture_.Summary().c_str());
        std::printf("system soak: outside client %" PRIu64 " blocks; %s\n", outsideBlocks_,
                    outside_.Summary().c_str());
        std::printf("system soak: Wave2 %" PRIu64 " render requests; MIDI %zu events in, %zu out\n",
                    renderPieces_.load(), c.midiIn, c.midiOut);
        std::printf("system soak: line output %" PRIu64 " packets;", playedPackets_);
        for (int p = 0; p < kPlayers; ++p)
            std::printf(" %s %" PRIu64 " frames in %" PRIu64 " runs;", kPlayerNames[p], played_[p].frames,
                        played_[p].runs);
        std::printf("\nsystem soak: pool of the drivers' tag as booted %zu, each minute:", booted);
        for (size_t n : pool) std::printf(" %zu", n);
        std::printf("; once every client left %zu\n", left);
    }

    plat::VirtualDuration time0_{};
    uint32_t frame0_ = 0;
    Changes changes_;
    std::unique_ptr<soak::SoakAsioHost> host_;
    std::unique_ptr<plat::win32::UserProcess> app_;
    WavePin render_, capture_;
    HostClient client_;
    bool clientBound_ = false;
    uint32_t notifies_ = 0;
    std::deque<std::array<uint8_t, 3>> sentMidi_, receivedMidi_;
    bool midiDrained_ = false;
    uint32_t lastMidiFrame_ = 0;
    std::atomic<uint64_t> renderPieces_{0};

    plat::HostMutex mutex_;  // what the clients' threads check
    std::vector<std::string> faults_;
    std::deque<std::string> churn_;
    RampStream asio_{"ASIO inputs"}, windowsCapture_{"capture"}, outside_{"inputs"};
    bool asioEarly_ = true, asioFirst_ = true, clientFirst_ = true;
    uint64_t halves_ = 0, outsideBlocks_ = 0;
    uint32_t blocksSeen_ = 0;
    FieldRuns played_[kPlayers] = {{}, {kOutsidePeriod}, {}};
    uint64_t playedPackets_ = 0;
    bool drained_ = false;
    uint32_t lastPlayed_ = 0;
};

TEST_F(SystemSoakTest, AsioWindowsAudioAndTheOutsideClientStaySampleExactWhileTheyComeAndGo) {
    const uint64_t seed = FromEnvironment("DX610_SOAK_SEED", kDefaultSeed);
    const uint64_t seconds = FromEnvironment("DX610_SOAK_SECONDS", kDefaultSeconds);
    const uint64_t schedule = FromEnvironment("DX610_SEED", seed);
    SetSeed(schedule);
    std::printf("system soak: seed %" PRIu64 " (DX610_SOAK_SEED), schedule seed %" PRIu64
                " (DX610_SEED), %" PRIu64 " s of device time (DX610_SOAK_SECONDS)\n",
                seed, schedule, seconds);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto pick = [&](uint64_t n) { return random() % n; };

    uint32_t size = kAsioBufferSizes[pick(4)];
    sim::MachineOptions options;
    options.installWdmDriver = true;
    options.beforeDevices = [size] {
        plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
        const ULONG audio = 0;
        plat::RegistrySetValue(sim::kDx610ParametersPath, "MidiOnlyMode", REG_DWORD, &audio, sizeof audio);
        plat::RegistrySetValue(sim::kDx610ParametersPath, "AsioBufferSize", REG_DWORD, &size, sizeof size);
    };
    sim::Machine& machine = Boot(std::move(options));
    ASSERT_TRUE(
        machine.RunUntil([] { return !plat::ks::FindFilter(KSCATEGORY_AUDIO, "Wave2").empty(); }, 10s))
        << "DX610Wdm's wave filters never came";
    machine.RunFor(1s);
    const ULONG tag = plat::PoolTag("Wdm ");
    const size_t booted = plat::PoolOutstandingCount(tag);
    machine.Device().SetRecordLimit(kPlaybackRecords);
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        machine.Device().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    time0_ = plat::Now();
    frame0_ = machine.Device().State().frame;

    ControlClient panel;
    ASSERT_EQ(panel.OpenError(), 0u);
    host_ = std::make_unique<soak::SoakAsioHost>(
        [this](const soak::AsioHalf& h) { TakeAsioHalf(h); },
        [this](uint64_t k, int32_t* l, int32_t* r) { AsioOutput(k, l, r); });
    soak::SoakAsioHost& host = *host_;
    Change();
    ASSERT_TRUE(AsioStarted(host.Open()));
    AsioStartReturned();
    ASSERT_EQ(host.Frames(), size);
    app_ = std::make_unique<plat::win32::UserProcess>("audioapp.exe");
    Change();
    ASSERT_TRUE(OpenPin(render_, "Wave2"));
    ASSERT_TRUE(OpenPin(capture_, "Wave1"));
    Change();
    ASSERT_TRUE(ClientComes());

    ChurnCounts counts;
    PanelChurn churn(panel, size);
    size_t resetsSeen = 0;
    std::vector<size_t> pool;
    const auto end = plat::Now() + std::chrono::seconds(seconds);
    auto next = plat::Now();
    for (int step = 1; plat::Now() < end; ++step) {
        if (clientBound_) ExchangeMidi(counts);
        machine.RunFor(kStep);
        if (clientBound_) {
            TakeClientBlocks();
            CheckMidi(counts);
            if (HasFatalFailure()) return;
            // A new block size, after the ASIO host's reset: the client takes blocks of it.
            if (client_.Notifies() != notifies_) {
                notifies_ = client_.Notifies();
                client_.RefreshBlockSize();
            }
        }
        ASSERT_TRUE(churn.PollTuner());
        if (host.ResetRequests() > resetsSeen) {
            resetsSeen = host.ResetRequests();
            Change();
            AsioRunBegins();
            ASSERT_TRUE(AsioStarted(host.Reset()));
            AsioStartReturned();
            ASSERT_EQ(host.Frames(), churn.Requested()) << "the host streams at the size the panel set";
            Churn("reset to " + std::to_string(churn.Requested()) + " frames");
            ++counts.resets;
            if (clientBound_) client_.RefreshBlockSize();
        }
        if (step % kDrainSteps == 0) DrainPlayback();
        if (step % kPoolSteps == 0) pool.push_back(plat::PoolOutstandingCount(tag));
        const std::string faults = Faults();
        ASSERT_TRUE(faults.empty()) << faults;
        if (plat::Now() < next) continue;

        const auto gap = std::chrono::milliseconds(pick(3) ? pick(500) : 0);
        switch (pick(10)) {
            case 0:
            case 1:  // the tuner page becomes active or stops being so
                ASSERT_TRUE(churn.ToggleTuner());
                Churn(churn.What());
                break;
            case 2:
            case 3:  // the system page sets another buffer size
                ASSERT_TRUE(churn.OtherBufferSize(pick));
                Churn(churn.What());
                break;
            case 4: {  // the ASIO host stops and starts again
                Change();
                ASSERT_TRUE(AsioStarted(host.Stop()));
                machine.RunFor(gap);
                AsioRunBegins();
                ASSERT_TRUE(AsioStarted(host.Start()));
                AsioStartReturned();
                Churn("ASIO restart after " + std::to_string(gap.count()) + " ms");
                ++counts.asioRestarts;
                break;
            }
            case 5: ASSERT_TRUE(ChurnPin(render_, "Wave2", pick(3), gap, counts)); break;
            case 6: ASSERT_TRUE(ChurnPin(capture_, "Wave1", pick(3), gap, counts)); break;
            case 7:  // the outside client goes, or comes back
                Change();
                if (clientBound_) {
                    ClientLeaves();
                    ++counts.clientLeaves;
                    Churn("the outside client left");
                } else {
                    ASSERT_TRUE(ClientComes());
                    ++counts.clientReturns;
                    Churn("the outside client came back");
                }
                break;
            default:  // nothing changes for a while
                break;
        }
        next = plat::Now() + std::chrono::milliseconds(50 + pick(20000));
    }

    // Everyone goes; the line output played out.
    Change();
    if (clientBound_) ClientLeaves();
    ClosePin(render_);
    ClosePin(capture_);
    ASSERT_TRUE(AsioStarted(host.Close()));
    host_.reset();
    ASSERT_TRUE(churn.StopTuner());
    machine.RunFor(500ms);
    DrainPlayback();
    const std::string faults = Faults();
    EXPECT_TRUE(faults.empty()) << faults;
    EXPECT_TRUE(sentMidi_.empty()) << sentMidi_.size() << " MIDI events the client sent never left the jack";
    EXPECT_TRUE(receivedMidi_.empty()) << receivedMidi_.size() << " MIDI events never reached the client";
    for (int p = 0; p < kPlayers; ++p)
        EXPECT_GT(played_[p].frames, 0u) << kPlayerNames[p] << " was never heard";
    EXPECT_GT(asio_.Frames(), 0u);
    EXPECT_GT(windowsCapture_.Frames(), 0u);
    EXPECT_GT(outside_.Frames(), 0u);
    if (seconds >= 120) {
        ASSERT_FALSE(pool.empty());
    }
    // The register-write pool makes a context when a burst of writes finds it empty and keeps it, up to
    // its room: the only blocks the drivers may hold beyond what they booted with.
    for (size_t n : pool)
        EXPECT_LE(n, booted + kRegisterWriteGrowth + kClientBlocks) << "the drivers' pool grows";
    const size_t left = plat::PoolOutstandingCount(tag);
    EXPECT_GE(left, booted);
    EXPECT_LE(left, booted + kRegisterWriteGrowth) << "the clients did not give back what they held";
    Report(counts, churn, pool, booted, left);
}

}  // namespace
}  // namespace dx610::test
