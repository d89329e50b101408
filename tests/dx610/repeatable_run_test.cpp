// One seed, one run: a minute of full-duplex ASIO streaming beside the tuner and surface traffic, with
// the surface trace on, gives the same interleaving of the machine's threads and the same trace, switches,
// readings and device traffic when it runs again with its seed; another seed interleaves it otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kernel/boot.h"
#include "shared/panel_records.h"
#include "sim/control_surface.h"
#include "sim/signal_source.h"
#include "tests/dx610/dx610_fixture.h"
#include "tests/dx610/report_fixture.h"
#include "tests/support/asio_host.h"
#include "tests/support/control_client.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// A running 64-bit FNV-1a hash: each byte is XORed in, then the state is multiplied by the FNV
// prime. The state carries over between calls, so the order of the Add calls counts as much as
// their data.
class Fnv {
  public:
    void Add(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ p[i]) * 0x100000001B3ULL;
    }
    // Hashes the value's bytes as they lie in memory, which suits plain values; a pointer inside
    // one would bring in an address that may differ from run to run.
    template <class Value>
    void Add(const Value& value) {
        Add(&value, sizeof value);
    }
    // Chosen over the template for strings, whose own bytes hold a pointer. The terminating zero
    // is hashed too, so the lines "ab", "c" do not give the same bytes as "a", "bc".
    void Add(const std::string& text) { Add(text.data(), text.size() + 1); }
    uint64_t Value() const { return hash_; }

  private:
    uint64_t hash_ = 0xCBF29CE484222325ULL;
};

struct RunDigest {
    uint64_t interleaving = 0;  // the order in which the threads took their turns
    uint64_t observed = 0;      // trace lines, switches, readings and what the device saw
    size_t traceLines = 0;
    size_t switches = 0;
    // Compares all four fields, so two equal digests agree on the counts as well as on both
    // hashes.
    bool operator==(const RunDigest&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the fields when a comparison
// fails, with the hashes in hexadecimal and the counts in decimal.
void PrintTo(const RunDigest& d, std::ostream* os) {
    *os << "{interleaving " << std::hex << d.interleaving << ", observed " << d.observed << std::dec << ", "
        << d.traceLines << " trace lines, " << d.switches << " switches}";
}

class RepeatableRunTest : public Dx610Test {
  protected:
    // Boots with the seed, streams for 600 steps of 100 ms, which is 60 s, and digests what
    // happened. Everything is read before ShutDown, so the shutdown's own activity is in neither
    // the hashes nor the counts.
    RunDigest MinuteOfStreaming(uint64_t seed) {
        sim::MachineOptions options;
        options.seed = seed;
        sim::Machine& m = BootWith({RegistrySetting::Dword("AsioBufferSize", 256), DiagSwitch(1)}, options);
        m.Device().SetSignal(sim::Input::Analog, sim::Channel::A, sim::Signal::Sine(440));
        m.Device().SetSignal(sim::Input::Analog, sim::Channel::B, sim::Signal::Ramp());
        // At about one playback packet a millisecond, a minute makes about 60000 packets, which
        // this number leaves room for.
        m.Device().SetRecordLimit(80000);
        Fnv observed;
        RunDigest digest;
        {
            // The panel and the host live in this inner block so that both are destroyed before
            // ShutDown.
            ControlClient panel;
            EXPECT_EQ(panel.OpenError(), 0u);
            AsioHost host;
            EXPECT_TRUE(host.DeviceOpen());
            EXPECT_EQ(host.Open().readyTag, ASIO_READY_TAG);
            EXPECT_TRUE(host.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
            host.Echo(0, 0);
            host.Echo(1, 1);
            EXPECT_TRUE(host.Start().ok);
            EXPECT_EQ(panel.Send(IOCTL_PANEL_TUNER_START).error, 0u);
            for (int step = 0; step < 600; ++step) {
                m.RunFor(100ms);
                const TunerReading reading = panel.Get<TunerReading>(IOCTL_PANEL_GET_TUNER_READING);
                // Each reading goes into the hash at its step, so a reading that arrives one step
                // later changes the digest even if its value is the same.
                observed.Add(reading);
                // Surface traffic: a fader moves every step, a button goes down and up, an encoder turns.
                m.Device().SetFader(sim::Fader::F1, static_cast<uint8_t>(step * 7));
                // Down on steps 0, 4, 8 and up on the three steps after each. The fader value
                // above wraps at 256: step 37 gives 259, which becomes 3.
                m.Device().SetButton(sim::Button::Play, step % 4 == 0);
                // Turns on every third step with alternating direction: step 0 gives -1, step 3
                // gives 1, step 6 gives -1.
                if (step % 3 == 0) m.Device().TurnEncoder(sim::Encoder::Data, step % 2 ? 1 : -1);
            }
            EXPECT_EQ(panel.Send(IOCTL_PANEL_TUNER_STOP).error, 0u);
            EXPECT_TRUE(host.Stop().ok);
            EXPECT_TRUE(host.Dispose().ok);
            EXPECT_TRUE(host.Close().ok);
            for (const AsioSwitch& s : host.Switches()) {
                observed.Add(s.index);
                observed.Add(s.lastSample);
            }
            digest.switches = host.Switches().size();
            for (const std::string& line : m.TraceLines()) observed.Add(line);
            for (const sim::RegisterTransfer& t : m.Device().RegisterTransfers()) {
                observed.Add(t.frame);
                observed.Add(t.bytes.data(), t.bytes.size());
            }
            for (const sim::PlaybackPacket& p : m.Device().PlaybackPackets()) {
                observed.Add(p.frame);
                for (const sim::StereoFrame& f : p.samples) observed.Add(f);
            }
            digest.traceLines = m.TraceLines().size();
            digest.interleaving = plat::InterleavingHash();
            digest.observed = observed.Value();
        }
        ShutDown();
        return digest;
    }
};

TEST_F(RepeatableRunTest, TheSameSeedGivesTheSameRunAndAnotherSeedAnotherInterleaving) {
    const RunDigest first = MinuteOfStreaming(1);
    // Comes after the first run, so the streaming checks inside it are still made where the order
    // cannot be repeated.
    if (!plat::DeterministicSchedule()) GTEST_SKIP() << "the free schedule leaves the order to the host";
    const RunDigest again = MinuteOfStreaming(1);
    const RunDigest other = MinuteOfStreaming(2);
    // The bound is 59 * 44100 / 256 = 10163 switches, while a full 60 s would give 10335; the
    // second between them allows for the start. With the trace check below, it keeps two idle runs
    // from passing as equal.
    EXPECT_GT(first.switches, size_t{59} * 44100 / 256);
    EXPECT_GT(first.traceLines, 0u);
    EXPECT_EQ(first, again);
    // Compares the interleaving alone, since a different thread order need not change what was
    // observed.
    EXPECT_NE(first.interleaving, other.interleaving);
}

}  // namespace
}  // namespace dx610::test
