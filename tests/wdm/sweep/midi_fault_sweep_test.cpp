// Pool allocations failing one at a time while an application opens "Midi1", runs its render and
// capture pins and streams a note each way: every allocation from the filter's open on, then every
// allocation of DX610Wdm's tag and of port-class's. Each try ends with the process; then the pools
// are as they were, no verifier finding was made, and a new try sends a note out and reads one in.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "platform/kernel/pool.h"
#include "tests/wdm/midi/audio_stack_fixture.h"
#include "tests/wdm/sweep/pool_sweeps.h"
#include "wdm-driver/adapter/forward_unknown.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

struct Pools {
    SIZE_T driver, portClass;
    bool operator==(const Pools&) const = default;
};

Pools Outstanding() {
    return {plat::PoolOutstandingCount(AUDIO_POOL_TAG), plat::PoolOutstandingCount(kPortClassTag)};
}

class MidiFaultSweepTest : public AudioStackTest {
  protected:
    // One try in a process of its own, armed at the filter's open; returns the pool attempts from there
    // to the end of the streaming. Checked, when asked, that the notes went through.
    uint64_t Try(const std::function<void()>& arm, bool check) {
        plat::win32::UserProcess process("midi application");
        uint64_t attempts = 0;
        const size_t sent = M().Device().MidiOutBytes().size();
        {
            auto in = process.Enter();
            const std::string path = plat::ks::FindFilter(KSCATEGORY_AUDIO, "Midi1");
            EXPECT_FALSE(path.empty());
            const uint64_t from = plat::PoolAllocationCount();
            arm();
            HANDLE filter = plat::ks::OpenFilter(path);
            HANDLE render = nullptr, capture = nullptr;
            bool running[2] = {false, false};
            if (filter != INVALID_HANDLE_VALUE) {
                for (auto [id, pin] : {std::pair{RENDER_PIN, &render}, std::pair{CAPTURE_PIN, &capture}}) {
                    if (OpenPin(filter, id, pin) != ERROR_SUCCESS) {
                        *pin = nullptr;
                        continue;
                    }
                    plat::ks::SetState(*pin, KSSTATE_RUN);
                    KSSTATE state = KSSTATE_STOP;
                    running[pin == &capture] =
                        plat::ks::GetState(*pin, &state) == ERROR_SUCCESS && state == KSSTATE_RUN;
                }
            }
            // A pin that does not run keeps a write: only a running one is written.
            const DWORD wrote = running[0] ? Write(render, NOTE) : ERROR_INVALID_HANDLE;
            M().Device().MidiIn(NOTE);
            const Bytes read = running[1] ? Read(capture, NOTE.size()) : Bytes{};
            attempts = plat::PoolAllocationCount() - from;
            plat::PoolClearFailures();
            if (check) {
                EXPECT_EQ(wrote, ERROR_SUCCESS);
                EXPECT_EQ(read, NOTE);
                const Bytes out = MidiOut(sent + NOTE.size());
                EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(std::min(sent, out.size())), out.end()),
                          NOTE);
            }
            if (capture) plat::ks::ClosePin(capture);
            if (render) plat::ks::ClosePin(render);
            if (filter != INVALID_HANDLE_VALUE) CloseHandle(filter);
        }
        process.End();
        M().RunFor(20ms);
        return attempts;
    }

    void CheckClean(const Pools& before) {
        M().RunFor(50ms);
        EXPECT_EQ(Outstanding(), before)
            << "Wdm " << Outstanding().driver << " (was " << before.driver << "), PcCl "
            << Outstanding().portClass << " (was " << before.portClass << ")";
        for (const std::string& finding : TakeFindings()) ADD_FAILURE() << finding;
        SCOPED_TRACE("a later try");
        Try([] {}, true);
    }
};

TEST_F(MidiFaultSweepTest, EachAllocationFailingLeavesTheDriversCleanAndALaterTryStreamsBothWays) {
    EndProcess();  // every try has a process of its own
    // What the first streams allocate for good is in the pools from here on.
    Try([] {}, true);
    M().RunFor(50ms);
    const Pools before = Outstanding();
    const uint64_t sites = Try([] {}, true);
    ASSERT_GT(sites, 0u);
    CheckClean(before);
    ASSERT_FALSE(HasFailure());
    RecordProperty("sites", static_cast<int>(sites));

    for (const PoolSweep& sweep : kPoolSweeps) {
        for (uint64_t k = 0; k < sites; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " " + sweep.what + " fails");
            Try([&] { sweep.arm(static_cast<ULONG>(k)); }, false);
            CheckClean(before);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace wdm::test
