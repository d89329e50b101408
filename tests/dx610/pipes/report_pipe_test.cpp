// The surface report pipe on the model: the transfer kept in flight, its recovery after errors, and
// its stop at removal.
#include <gtest/gtest.h>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "tests/dx610/report_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// The two values of the probe's state that these tests wait for or compare: a transfer submitted
// to the pipe, and a recovery under way.
constexpr uint32_t kSubmitted = 2;
constexpr uint32_t kRecovering = 4;
// Counted in 100 ns units: 21 * 10000 = 210000 ticks make 21 ms. The probe's submittedAt and
// failedAt are subtracted in the same unit.
constexpr uint64_t kRecoveryTicks = 21 * 10000;  // abort, 20 ms, reset, 1 ms
constexpr ULONG kDriverTag = plat::PoolTag("Wdm ");
constexpr uint8_t kReportEndpoint = 0x84;

class ReportPipeTest : public ReportTest {};

TEST_F(ReportPipeTest, TheStartKeepsOneTransferInFlightAndEveryCompletionResubmitsIt) {
    BootWith({});
    Dx610ReportPipeProbe pipe = Pipe();
    EXPECT_EQ(pipe.state, kSubmitted);
    EXPECT_TRUE(pipe.hasTransfer);
    const uint64_t before = SurfaceReports();
    M().RunFor(200ms);
    // One report about every 8 ms, each answered by the same transfer submitted again.
    EXPECT_GE(SurfaceReports() - before, 20u);
    EXPECT_EQ(Pipe().state, kSubmitted);
    EXPECT_EQ(Pipe().recoveries, 0u);
}

struct FaultCase {
    const char* name;
    sim::Fault fault;
};

TEST_F(ReportPipeTest, AFailedTransferIsRecoveredOnceAndResubmittedNoSoonerThan21MsLater) {
    const FaultCase cases[] = {
        {"error", sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING)},
        {"stall", sim::Fault::Stall()},  // halted until the reset clears it
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        BootWith({});
        ASSERT_TRUE(RunReports(2));
        M().Device().AddFault(kReportEndpoint, c.fault);
        // The state alone would not do, because the pipe is also submitted before the fault
        // strikes; the recovery count shows that the failure has been dealt with.
        ASSERT_TRUE(M().RunUntil([&] { return Pipe().recoveries == 1 && Pipe().state == kSubmitted; }, 1s));
        const Dx610ReportPipeProbe pipe = Pipe();
        EXPECT_GE(pipe.submittedAt - pipe.failedAt, kRecoveryTicks);
        const uint64_t reports = SurfaceReports();
        M().RunFor(200ms);
        // Another 200 ms must leave both the count and the failure time as they were, so one fault
        // costs one recovery while reports keep flowing.
        EXPECT_EQ(Pipe().recoveries, 1u);
        EXPECT_EQ(Pipe().failedAt, pipe.failedAt);
        EXPECT_GE(SurfaceReports() - reports, 20u);
        EXPECT_FALSE(M().Device().Halted(kReportEndpoint));
        // The next case boots again in the same test body, and its wait for exactly 1 recovery
        // needs a count that starts at 0.
        ShutDown();
    }
}

TEST_F(ReportPipeTest, ADeviceThatKeepsFailingKeepsBeingRecovered) {
    BootWith({});
    ASSERT_TRUE(RunReports(2));
    // Five failures in a row, each followed by a pause of at least 21 ms, take 105 ms or more,
    // well inside the 1 s limit below.
    M().Device().AddFault(kReportEndpoint, sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING, 5));
    ASSERT_TRUE(M().RunUntil([&] { return Pipe().recoveries == 5 && Pipe().state == kSubmitted; }, 1s));
    const uint64_t reports = SurfaceReports();
    ASSERT_TRUE(RunReports(3));
    EXPECT_GT(SurfaceReports(), reports);
    EXPECT_EQ(Pipe().recoveries, 5u);
}

TEST_F(ReportPipeTest, ARemovalDuringARecoveryEndsWithNoTransferLeft) {
    sim::Machine& machine = BootWith({});
    ASSERT_TRUE(RunReports(2));
    machine.Device().AddFault(kReportEndpoint, sim::Fault::Fail(USBD_STATUS_DEV_NOT_RESPONDING));
    // Stops the machine inside the recovery's pause, so the unplug below meets a pipe whose
    // transfer is not submitted.
    ASSERT_TRUE(machine.RunUntil([&] { return Pipe().state == kRecovering; }, 1s));
    machine.Unplug();
    plat::PnpWaitIdle();
    EXPECT_EQ(Fdo(0), nullptr);
    EXPECT_FALSE(DriverLoaded());
    // An allocation still outstanding under the driver's tag would show up here, a forgotten
    // transfer among them.
    EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u);
}

TEST_F(ReportPipeTest, ARemovalOnAQuietSurfaceDoesNotWaitForTheNextReport) {
    sim::Machine& machine = BootWith({});
    ASSERT_TRUE(RunReports(2));
    machine.Device().Hold(kReportEndpoint);  // the transfer in flight gets no answer
    // Several report intervals of about 8 ms pass, so a state that is still submitted means the
    // transfer really is waiting.
    machine.RunFor(50ms);
    EXPECT_EQ(Pipe().state, kSubmitted);
    machine.Unplug();
    // The hold is not lifted, so a removal that needed one more report would not get it.
    plat::PnpWaitIdle();
    EXPECT_EQ(Fdo(0), nullptr);
    EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u);
}

}  // namespace
}  // namespace dx610::test
