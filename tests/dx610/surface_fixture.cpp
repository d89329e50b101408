/*
 * Brings a booted device to rest, then lets a test run single surface operations and compare the
 * register transfers they cause. The model's transfer record is shared by all the helpers: SetUp
 * empties it once the start-up writes have landed, and each take empties it again, so a take sees
 * only what arrived since the one before.
 */
#include "tests/dx610/surface_fixture.h"

#include "platform/kernel/irql.h"

namespace dx610::test {

using namespace std::chrono_literals;

constexpr uint8_t kReportEndpoint = 0x84;

// Register number and value alternate, giving 14 bytes: 25, registers[0], 26, registers[1] and so
// on up to 31.
Bytes LedTransfer(const std::array<uint8_t, 7>& registers) {
    Bytes bytes;
    for (uint8_t k = 0; k < registers.size(); ++k) {
        bytes.push_back(static_cast<uint8_t>(25 + k));
        bytes.push_back(registers[k]);
    }
    return bytes;
}

void SurfaceTest::SetUp() {
    Dx610Test::SetUp();
    BootWith({});
    // The report pipe gets no answer, so the surface engine writes nothing besides the operations
    // under test; the start-up reports that came before are all still ignored.
    M().Device().Hold(kReportEndpoint);
    ASSERT_LT(M().Device().State().surfaceReports, STARTUP_IGNORED_REPORTS);
    // Must precede ClearRecords, or a late start-up write would count towards the first take.
    ASSERT_TRUE(SettleRegisterWrites());
    M().Device().ClearRecords();
    state_ = SurfaceRecord();
    ASSERT_NE(state_, nullptr);
}

uint32_t SurfaceTest::Run(Op op, uint32_t a0, uint32_t a1, uint32_t a2) {
    return RunAt(PASSIVE_LEVEL, op, a0, a1, a2);
}

uint32_t SurfaceTest::RunAt(KIRQL irql, Op op, uint32_t a0, uint32_t a1, uint32_t a2) {
    Dx610SurfaceCall call{};
    call.operation = op;
    call.arguments[0] = a0;
    call.arguments[1] = a1;
    call.arguments[2] = a2;
    KIRQL old;
    KeRaiseIrql(irql, &old);
    NTSTATUS status = SurfaceCall(call);
    // Lowered before the check, so a failure is reported at the caller's IRQL.
    KeLowerIrql(old);
    EXPECT_EQ(status, STATUS_SUCCESS) << "operation " << static_cast<uint32_t>(op);
    return call.result;
}

std::vector<Bytes> SurfaceTest::TakeTransfers(size_t count) {
    EXPECT_TRUE(M().RunUntil([&] { return M().Device().RegisterTransfers().size() >= count; }, 1s))
        << "waiting for " << count << " transfers";
    M().RunFor(10ms);  // and for any that should not come
    std::vector<Bytes> taken;
    for (const sim::RegisterTransfer& t : M().Device().RegisterTransfers()) {
        EXPECT_TRUE(t.applied) << "a transfer the device did not apply";
        taken.push_back(t.bytes);
    }
    // The wait above accepts more than count; a surplus transfer fails here.
    EXPECT_EQ(taken.size(), count);
    M().Device().ClearRecords();
    return taken;
}

Bytes SurfaceTest::TakeTransfer() {
    std::vector<Bytes> taken = TakeTransfers(1);
    return taken.empty() ? Bytes{} : taken.front();
}

void SurfaceTest::ExpectNoTransfer() {
    // Leaves the record as it is, so transfers not yet taken fail this check too.
    M().RunFor(20ms);
    EXPECT_TRUE(M().Device().RegisterTransfers().empty());
}

}  // namespace dx610::test
