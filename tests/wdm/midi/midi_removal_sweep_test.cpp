// Pool allocations of the drivers' tag failing one at a time while MIDI pins stream through the
// audio-stack client, and while the DX-610 is pulled out from under them (a write held, reads
// waiting), each in a machine of its own: every request ends, the removal completes, nothing is left
// and no verifier finding is made. Then every allocation of the tag failing from that point on.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/pool.h"
#include "tests/wdm/midi/audio_stack_fixture.h"
#include "wdm-driver/adapter/forward_unknown.h"

namespace wdm::test {
namespace {

class MidiRemovalSweepTest : public AudioStackTest {
  protected:
    void SetUp() override { WdmTest::SetUp(); }  // a machine per run

    // One run; returns the pool attempts made from the arming point to the end of the run.
    uint64_t Run(bool duringRemoval, const std::function<void()>& arm) {
        StartMachine();
        uint64_t from = 0;
        const auto armed = [&] {
            from = plat::PoolAllocationCount();
            arm();
        };
        if (duringRemoval)
            StreamThenRemove({}, armed);
        else
            StreamThenRemove(armed, {});
        const uint64_t attempts = plat::PoolAllocationCount() - from;
        EndProcess();
        ShutDown();
        for (const std::string& finding : TakeFindings()) ADD_FAILURE() << finding;
        return attempts;
    }
};

TEST_F(MidiRemovalSweepTest, EachAllocationOfTheTagFailingWhileStreamingOrAtTheRemovalEndsCleanly) {
    for (const bool duringRemoval : {false, true}) {
        const char* phase = duringRemoval ? "at the removal" : "while streaming";
        // Every attempt from the arming point on bounds the attempts of the tag.
        const uint64_t sites = Run(duringRemoval, [] {});
        ASSERT_FALSE(HasFailure());
        RecordProperty(duringRemoval ? "removal_sites" : "streaming_sites", static_cast<int>(sites));
        for (uint64_t k = 0; k < sites; ++k) {
            SCOPED_TRACE(std::string("allocation ") + std::to_string(k) + " of the tag " + phase + " fails");
            Run(duringRemoval, [k] { plat::PoolFailTagAfter(AUDIO_POOL_TAG, static_cast<ULONG>(k), 1); });
            if (HasFailure()) return;
        }
        SCOPED_TRACE(std::string("every allocation of the tag fails ") + phase);
        Run(duringRemoval, [] { plat::PoolFailTag(AUDIO_POOL_TAG, -1); });
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace wdm::test
