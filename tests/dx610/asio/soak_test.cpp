// An hour of device time of full-duplex ASIO streaming while the other clients come and go at random:
// the tuner turned on and off, buffer-size changes that the host takes as a reset (stop, dispose,
// create with the new size, start), restarts of the stream, and the control panel polling. The ramp
// must reach the host exact and in order within every run of the stream, each run where the device
// frames that passed put it, with one release per half; what the device played must be that ramp;
// the driver's pool must stay level and be all back at the end.
// DX610_SOAK_SEED sets the churn's seed (and the order of the threads, unless DX610_SEED sets that) and
// DX610_SOAK_SECONDS the device time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "sim/signal_source.h"
#include "tests/dx610/engine_fixture.h"
#include "tests/dx610/ramp_check.h"
#include "tests/support/asio_host.h"
#include "tests/support/control_client.h"
#include "tests/support/panel_churn.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kDefaultSeed = 610;
constexpr uint64_t kDefaultSeconds = 3600;
constexpr uint32_t kRate = 44100;
constexpr auto kStep = 100ms;              // the panel's polling interval
constexpr int kDrainSteps = 5;             // the played packets are checked every half second
constexpr size_t kPlaybackRecords = 2000;  // packets the model keeps: four drains' worth
constexpr int kPoolSteps = 600;            // the pool is sampled every minute
constexpr int64_t kLagFrames = 100;        // two packets, give or take the USB frame the count began in
// Of a run's end: the last half, the one queued for playback and the packets in flight.
constexpr uint64_t kUnplayedHalves = 3;
constexpr int64_t kUnplayedFrames = kLagFrames;
constexpr uint32_t kWindowMargin = 100;  // USB frames: the engine's start and the playback's offset
constexpr int64_t kRampSpan = int64_t{sim::RAMP_COUNTER_MASK} + 1;

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Ramp frames the model has made in that many USB frames (milliseconds).
int64_t Made(int64_t frames) {
    return frames * kRate / 1000;
}

// The position in the whole ramp of a counter that wraps every 2^23 frames: the one nearest to where
// it was expected.
int64_t Unwrap(uint32_t counter, int64_t near) {
    int64_t d = (static_cast<int64_t>(counter) - near) % kRampSpan;
    if (d < 0) d += kRampSpan;
    if (d >= kRampSpan / 2) d -= kRampSpan;
    return near + d;
}

// A stretch of the ramp, by position.
struct Stretch {
    int64_t first = 0;
    uint64_t frames = 0;
    uint32_t bufferFrames = 0;  // of the stream run that captured it
    bool early = false;         // handed over before the engine started again for the stream
    int64_t End() const { return first + static_cast<int64_t>(frames); }
};

struct ChurnCounts {
    size_t resets = 0, restarts = 0, statusPolls = 0;
};

class AsioSoakTest : public EngineTest {
  protected:
    // The host as an ASIO host sets up after its driver's init: the open tells the buffer size, both
    // inputs are recorded and each plays back on its own side.
    ::testing::AssertionResult StartHost(AsioHost& host, uint32_t expectedSize, bool othersActive) {
        const AsioInitReply reply = host.Open();
        if (reply.readyTag != ASIO_READY_TAG) return ::testing::AssertionFailure() << "the open failed";
        if (reply.bufferSize != expectedSize)
            return ::testing::AssertionFailure()
                   << "buffer size " << reply.bufferSize << ", not " << expectedSize;
        if (!host.CreateBuffers({32, reply.bufferSize, {0, 1}, {0, 1}}).ok)
            return ::testing::AssertionFailure() << "no buffers of " << reply.bufferSize << " frames";
        host.Echo(0, 0);
        host.Echo(1, 1);
        return StartStream(host, othersActive);
    }

    // The stream's run begins where the start's engine run does.
    ::testing::AssertionResult StartStream(AsioHost& host, bool othersActive) {
        {
            std::lock_guard lock(mutex_);
            early_ = false;
            // A break still waiting belongs to a run of the last start that ended before its first half
            // (a stop at once after the start): this start's first halves are early ones.
            breaks_.clear();
        }
        const uint32_t from = Model().State().frame;
        const AsioResult started = host.Start();
        // Until two periods after the restart the device may play what the host echoed of early halves.
        const uint32_t to = Model().State().frame + 2 * host.Layout().frames * 1000 / kRate + kWindowMargin;
        std::lock_guard lock(mutex_);
        breaks_.push_back(halves_);
        startWindows_.push_back({from, to});
        if (!started.ok) return ::testing::AssertionFailure() << "the start failed";
        if (!othersActive && early_)
            return ::testing::AssertionFailure() << "a period came before the engine started";
        return ::testing::AssertionSuccess();
    }

    // The host's buffer switch: checks the half just filled.
    void TakeHalf(AsioHost& host, const AsioSwitch& s) {
        const uint32_t frames = host.Layout().frames;
        a_.resize(frames);
        b_.resize(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            uint32_t words[2];
            std::memcpy(&words[0], host.InputHalf(0, s.index & 1) + size_t{i} * 4, 4);
            std::memcpy(&words[1], host.InputHalf(1, s.index & 1) + size_t{i} * 4, 4);
            a_[i] = FromUpper24(words[0]);
            b_[i] = FromUpper24(words[1]);
        }
        const int64_t made = Made(Elapsed());
        std::lock_guard lock(mutex_);
        const uint64_t ordinal = halves_++;
        if (s.start != lastStart_) {
            lastStart_ = s.start;
            expectedIndex_ = 0;
            early_ = true;
        }
        bool newRun = false;
        for (; !breaks_.empty() && breaks_.front() <= ordinal; breaks_.pop_front()) newRun = true;
        if (newRun) early_ = false;
        // Until the start's request is done, an engine that another client keeps running hands over the
        // periods its FIFOs hold, several in one completion when they hold more than one: the host
        // wakes for each but reads the half that was filled last, which may be filled again meanwhile.
        if (early_) {
            expectedIndex_ ^= 1;
            ++earlyHalves_;
            earlyRuns_.Break();
            const size_t before = earlyRuns_.Runs().size();
            earlyRuns_.TakeAny(a_, b_);
            for (size_t k = before; k < earlyRuns_.Runs().size(); ++k) {
                const RampRuns::Run& run = earlyRuns_.Runs()[k];
                capturedRuns_.push_back({Unwrap(run.first, made - frames), run.frames, frames, true});
            }
            return;
        }
        if (s.index != expectedIndex_)
            Fault("release " + std::to_string(ordinal) + " brought half " + std::to_string(s.index) +
                  ", not " + std::to_string(expectedIndex_));
        expectedIndex_ = s.index ^ 1;
        if (newRun) captured_.Break();
        const size_t runsBefore = captured_.Runs().size();
        const ::testing::AssertionResult ramp = captured_.Take(a_, b_);
        if (!ramp) return Fault("half " + std::to_string(ordinal) + ": " + ramp.message());
        if (captured_.SilentFrames()) return Fault("half " + std::to_string(ordinal) + " has silence");
        if (captured_.Runs().size() != runsBefore + (newRun ? 1 : 0))
            return Fault("the ramp jumped within a run of the stream at half " + std::to_string(ordinal));
        const RampRuns::Run& run = captured_.Runs().back();
        if (newRun) capturedRuns_.push_back({Unwrap(run.first, made - frames), 0, frames, false});
        Stretch& stretch = capturedRuns_.back();
        stretch.frames = run.frames;
        // The host's newest frame is about the newest the device made: no period lost, none made up.
        const int64_t lag = made - stretch.End();
        lagMin_ = std::min(lag, lagMin_);
        lagMax_ = std::max(lag, lagMax_);
        if (lag < -kLagFrames || lag > kLagFrames)
            Fault("half " + std::to_string(ordinal) + " ends " + std::to_string(lag) +
                  " frames before the newest frame the device made");
    }

    // What the device played since the last drain.
    void DrainPlayback() {
        const std::vector<sim::PlaybackPacket> packets = Model().PlaybackPackets();
        std::lock_guard lock(mutex_);
        if (packets.size() >= kPlaybackRecords && drained_ &&
            static_cast<int32_t>(packets.front().frame - lastPlayed_) > 1) {
            ADD_FAILURE() << "played packets were lost to the record's limit";
        }
        for (const sim::PlaybackPacket& p : packets) {
            if (drained_ && static_cast<int32_t>(p.frame - lastPlayed_) <= 0) continue;
            drained_ = true;
            lastPlayed_ = p.frame;
            if (!p.heard) Fault("packet of frame " + std::to_string(p.frame) + " was not heard");
            left_.clear();
            right_.clear();
            for (const sim::StereoFrame& f : p.samples) {
                left_.push_back(f.a);
                right_.push_back(f.b);
            }
            const size_t runsBefore = played_.Runs().size();
            if (InStartWindow(p.frame)) {
                played_.TakeAny(left_, right_);
            } else if (const ::testing::AssertionResult ramp = played_.Take(left_, right_); !ramp) {
                return Fault("played packet of frame " + std::to_string(p.frame) + ": " + ramp.message());
            }
            const int64_t made = Made(static_cast<int32_t>(p.frame - frame0_));
            for (size_t k = runsBefore; k < played_.Runs().size(); ++k)
                playedRuns_.push_back({Unwrap(played_.Runs()[k].first, made), 0, 0, false});
            for (size_t k = runsBefore ? runsBefore - 1 : 0; k < played_.Runs().size(); ++k)
                playedRuns_[k].frames = played_.Runs()[k].frames;
        }
        // Every run played but the last, which may go on, must be a stretch of what the host captured.
        for (; checkedPlayed_ + 1 < playedRuns_.size(); ++checkedPlayed_)
            CheckPlayedRun(playedRuns_[checkedPlayed_]);
    }

    bool InStartWindow(uint32_t frame) const {
        for (auto w = startWindows_.rbegin(); w != startWindows_.rend(); ++w) {
            if (static_cast<int32_t>(frame - w->first) >= 0 && static_cast<int32_t>(w->second - frame) >= 0)
                return true;
            if (static_cast<int32_t>(frame - w->second) > 0) return false;  // later than every earlier window
        }
        return false;
    }

    void CheckPlayedRun(const Stretch& played) {
        for (auto c = capturedRuns_.rbegin(); c != capturedRuns_.rend(); ++c)
            if (c->first <= played.first && played.End() <= c->End()) return;
        Fault("played frames " + std::to_string(played.first) + " to " + std::to_string(played.End()) +
              " were never captured");
    }

    // Every run of the stream is played from its first frame on, in one piece but for its end, which
    // may come after the next start.
    void ExpectEveryRunPlayed() {
        std::lock_guard lock(mutex_);
        for (const Stretch& c : capturedRuns_) {
            if (c.early) continue;
            ++streamRuns_;
            int64_t covered = c.first;
            uint64_t pieces = 0;
            for (const Stretch& p : playedRuns_) {
                if (p.first < c.first || p.End() > c.End()) continue;
                ++pieces;
                if (p.first <= covered && covered < p.End()) covered = p.End();
            }
            const uint64_t lost = static_cast<uint64_t>(c.End() - covered);
            EXPECT_LE(lost, kUnplayedHalves * c.bufferFrames + kUnplayedFrames)
                << "of the run from " << c.first << " with " << c.frames << " frames, " << pieces
                << " pieces played";
            EXPECT_LE(pieces, 2u) << "the run from " << c.first << " with " << c.frames << " frames";
            unplayed_ += lost;
        }
    }

    void Report(const ChurnCounts& counts, const PanelChurn& churn, const std::vector<size_t>& pool) {
        std::lock_guard lock(mutex_);
        std::printf(
            "soak: %zu tuner starts, %zu stops, %zu size changes, %zu resets, %zu restarts, %zu status and "
            "%zu tuner polls\n",
            churn.TunerStarts(), churn.TunerStops(), churn.SizeChanges(), counts.resets, counts.restarts,
            counts.statusPolls, churn.ReadingPolls());
        std::printf("soak: captured %" PRIu64 " halves, %" PRIu64 " frames in %zu runs, lag %" PRId64
                    " to %" PRId64 " frames; %" PRIu64 " early halves with %" PRIu64 " foreign frames\n",
                    halves_, captured_.Frames(), streamRuns_, lagMin_, lagMax_, earlyHalves_,
                    earlyRuns_.ForeignFrames());
        std::printf("soak: played %" PRIu64 " frames in %zu runs, %" PRIu64 " silent, %" PRIu64
                    " foreign; %" PRIu64 " captured frames not played\n",
                    played_.Frames(), playedRuns_.size(), played_.SilentFrames(), played_.ForeignFrames(),
                    unplayed_);
        std::printf("soak: pool of the driver's tag each minute:");
        for (size_t n : pool) std::printf(" %zu", n);
        std::printf("\n");
    }

    void Fault(const std::string& what) {  // under the lock
        if (faults_.size() < 10)
            faults_.push_back(what + " at " + std::to_string(plat::Now() / 1ms) + " ms of device time");
    }
    int64_t Elapsed() const { return (plat::Now() - time0_) / 1ms; }

    // The faults found, with the churn that led to them; at the end also those of the runs played last.
    std::string Faults(bool end = false) {
        std::lock_guard lock(mutex_);
        if (end)
            for (; checkedPlayed_ < playedRuns_.size(); ++checkedPlayed_)
                CheckPlayedRun(playedRuns_[checkedPlayed_]);
        std::string all;
        for (const std::string& f : faults_) all += f + "\n";
        if (!all.empty())
            for (const std::string& c : churn_) all += "  after " + c + "\n";
        return all;
    }
    void Churn(const std::string& what) {
        std::lock_guard lock(mutex_);
        churn_.push_back(what + " at " + std::to_string(plat::Now() / 1ms) + " ms");
        if (churn_.size() > 8) churn_.pop_front();
    }
    void MarkBreak() {  // the engine starts again for a new client: the host hears a gap
        std::lock_guard lock(mutex_);
        breaks_.push_back(halves_);
    }

    plat::VirtualDuration time0_{};
    uint32_t frame0_ = 0;

    std::mutex mutex_;  // what the buffer switch checks
    std::vector<int32_t> a_, b_;
    uint64_t halves_ = 0;
    std::deque<uint64_t> breaks_;  // halves that begin an engine run: after a start or the tuner's start
    size_t lastStart_ = SIZE_MAX;
    uint8_t expectedIndex_ = 0;
    RampRuns captured_;
    bool early_ = false;
    uint64_t earlyHalves_ = 0;
    RampRuns earlyRuns_;
    std::vector<std::pair<uint32_t, uint32_t>>
        startWindows_;  // USB frames of each start and its early halves
    std::vector<Stretch> capturedRuns_;
    int64_t lagMin_ = INT64_MAX, lagMax_ = INT64_MIN;
    size_t streamRuns_ = 0;
    uint64_t unplayed_ = 0;
    std::vector<std::string> faults_;
    std::deque<std::string> churn_;  // the latest changes

    std::vector<int32_t> left_, right_;
    RampRuns played_;
    std::vector<Stretch> playedRuns_;
    size_t checkedPlayed_ = 0;
    bool drained_ = false;
    uint32_t lastPlayed_ = 0;
};

TEST_F(AsioSoakTest, StreamingStaysSampleExactWhileClientsComeAndGo) {
    const uint64_t seed = FromEnvironment("DX610_SOAK_SEED", kDefaultSeed);
    const uint64_t seconds = FromEnvironment("DX610_SOAK_SECONDS", kDefaultSeconds);
    // Each churn seed also orders the threads its own way, unless DX610_SEED fixes that order.
    const uint64_t schedule = FromEnvironment("DX610_SEED", seed);
    SetSeed(schedule);
    std::printf("soak: seed %" PRIu64 " (DX610_SOAK_SEED), schedule seed %" PRIu64 " (DX610_SEED), %" PRIu64
                " s of device time (DX610_SOAK_SECONDS)\n",
                seed, schedule, seconds);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto pick = [&](uint64_t n) { return random() % n; };

    uint32_t size = kAsioBufferSizes[pick(4)];
    BootEngine({RegistrySetting::Dword("AsioBufferSize", size)});
    SelectAnalogInput(false);
    Model().SetRecordLimit(kPlaybackRecords);
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        Model().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    time0_ = plat::Now();
    frame0_ = Model().State().frame;
    const ULONG tag = plat::PoolTag("Wdm ");

    ControlClient panel;
    ASSERT_EQ(panel.OpenError(), 0u);
    AsioHost host;
    ASSERT_TRUE(host.DeviceOpen());
    host.SetRecording(false);
    host.PollStatusEvery(50);
    host.OnSwitch([&](const AsioSwitch& s) { TakeHalf(host, s); });
    ASSERT_TRUE(StartHost(host, size, false));

    ChurnCounts counts;
    PanelChurn churn(panel, size);
    size_t resetsSeen = 0;
    std::vector<size_t> pool;
    const auto end = plat::Now() + std::chrono::seconds(seconds);
    auto next = plat::Now();
    for (int step = 1; plat::Now() < end; ++step) {
        M().RunFor(kStep);
        ASSERT_TRUE(churn.PollTuner());
        if (step % 10 == 0) {
            ASSERT_EQ(panel.Send(IOCTL_PANEL_GET_STATUS, {}, sizeof(DeviceStatus)).error, 0u);
            ASSERT_EQ(panel.Get<uint32_t>(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE), host.Layout().frames)
                << "the panel sees the size in use";
            ++counts.statusPolls;
        }
        // The reset request that the switch thread's poll found: the host starts over with the new size.
        if (host.ResetRequestsPolled() > resetsSeen) {
            resetsSeen = host.ResetRequestsPolled();
            ASSERT_TRUE(host.Stop().ok);
            ASSERT_TRUE(host.Dispose().ok);
            ASSERT_TRUE(host.Close().ok);
            ASSERT_TRUE(StartHost(host, churn.Requested(), churn.TunerOn()));
            Churn("reset to " + std::to_string(churn.Requested()) + " frames");
            ++counts.resets;
        }
        if (step % kDrainSteps == 0) DrainPlayback();
        if (step % kPoolSteps == 0) pool.push_back(plat::PoolOutstandingCount(tag));
        const std::string faults = Faults();
        ASSERT_TRUE(faults.empty()) << faults;
        if (plat::Now() < next) continue;

        switch (pick(8)) {
            case 0:
            case 1:
            case 2:  // the tuner page becomes active or stops being so
                ASSERT_TRUE(churn.ToggleTuner());
                if (churn.TunerOn()) MarkBreak();
                Churn(churn.What());
                break;
            case 3:
            case 4:  // the system page sets another buffer size
                ASSERT_TRUE(churn.OtherBufferSize(pick));
                Churn(churn.What());
                break;
            case 5:
            case 6: {  // the host stops and starts again, at once or after a while
                ASSERT_TRUE(host.Stop().ok);
                const auto gap = std::chrono::milliseconds(pick(3) ? pick(500) : 0);
                M().RunFor(gap);
                ASSERT_TRUE(StartStream(host, churn.TunerOn()));
                Churn("restart after " + std::to_string(gap.count()) + " ms");
                ++counts.restarts;
                break;
            }
            default:  // nothing changes for a while
                break;
        }
        next = plat::Now() + std::chrono::milliseconds(50 + pick(20000));
    }

    ASSERT_TRUE(host.Stop().ok);
    M().RunFor(500ms);
    DrainPlayback();
    ASSERT_TRUE(host.Dispose().ok);
    ASSERT_TRUE(host.Close().ok);
    ASSERT_TRUE(churn.StopTuner());
    M().RunFor(200ms);
    EXPECT_EQ(Engine().captureRunning, 0u);

    const std::string faults = Faults(true);
    EXPECT_TRUE(faults.empty()) << faults;
    ExpectEveryRunPlayed();
    if (seconds >= 60) {
        ASSERT_FALSE(pool.empty());
    }
    for (size_t n : pool) EXPECT_LE(n, pool.front() + 4) << "the driver's pool grows";
    Report(counts, churn, pool);
}

}  // namespace
}  // namespace dx610::test
