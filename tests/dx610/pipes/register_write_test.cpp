// Register writes on endpoint 0x04: one transfer per write with exactly its bytes, refused lengths,
// the pool of contexts growing under load and giving everything back before the removal frees it.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/kernel/irql.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "sim/dx610_descriptors.h"
#include "tests/dx610/dx610_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

constexpr ULONG kDriverTag = plat::PoolTag("Wdm ");
constexpr ULONG kPoolInitial = 32;
constexpr ULONG kPoolCapacity = 64;
constexpr int32_t kIdleRequests =
    10;  // the device's own count, the surface report and the eight MIDI-in reads

class RegisterWriteTest : public Dx610Test {
  protected:
    void SetUp() override {
        Dx610Test::SetUp();
        BootWith({});
        ASSERT_TRUE(SettleRegisterWrites());
        M().Device().ClearRecords();
    }

    size_t Transfers() { return M().Device().RegisterTransfers().size(); }
    bool WaitForTransfers(size_t n) {
        return M().RunUntil([&] { return Transfers() >= n; }, 1s);
    }
    // Every write submitted with distinct bytes; each must be accepted.
    void Submit(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t pair[2] = {static_cast<uint8_t>(40 + i % 8), static_cast<uint8_t>(i)};
            ASSERT_TRUE(NT_SUCCESS(WriteRegisters(pair))) << "write " << i;
        }
    }
    // The device and the driver are gone and took every block of the driver's tag with them.
    void ExpectRemovedWithoutLeftovers() {
        plat::PnpWaitIdle();
        EXPECT_EQ(Fdo(0), nullptr);
        EXPECT_FALSE(DriverLoaded());
        EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u);
    }
};

TEST_F(RegisterWriteTest, EachWriteIsOneTransferOfExactlyItsBytes) {
    std::vector<uint8_t> fourteen(14);
    std::iota(fourteen.begin(), fourteen.end(), uint8_t{25});
    struct Case {
        std::vector<uint8_t> bytes;
        KIRQL irql;
    };
    const Case cases[] = {
        {{0x07}, PASSIVE_LEVEL},
        {fourteen, PASSIVE_LEVEL},
        {{0x10, 0x01}, DISPATCH_LEVEL},
        {fourteen, DISPATCH_LEVEL},
    };
    for (const Case& c : cases) {
        KIRQL old;
        KeRaiseIrql(c.irql, &old);
        NTSTATUS status = WriteRegisters(c.bytes);
        KeLowerIrql(old);
        EXPECT_TRUE(NT_SUCCESS(status)) << std::hex << status;
    }
    ASSERT_TRUE(WaitForTransfers(std::size(cases)));
    M().RunFor(10ms);
    std::vector<sim::RegisterTransfer> transfers = M().Device().RegisterTransfers();
    ASSERT_EQ(transfers.size(), std::size(cases));
    for (size_t i = 0; i < transfers.size(); ++i)
        EXPECT_EQ(transfers[i].bytes, cases[i].bytes) << "write " << i;
    Dx610DeviceProbe probe = Probe();
    EXPECT_EQ(probe.registerWritesFree, kPoolInitial);
    EXPECT_EQ(probe.requestsInFlight, kIdleRequests);
}

TEST_F(RegisterWriteTest, AWriteOfNoBytesOrMoreThanFourteenIsRefusedAndNothingIsSent) {
    uint8_t bytes[64] = {};
    for (size_t length : {0, 15, 64}) {
        EXPECT_EQ(WriteRegisters(std::span<const uint8_t>(bytes, length)), STATUS_INVALID_PARAMETER)
            << length << " bytes";
    }
    M().RunFor(50ms);
    EXPECT_EQ(Transfers(), 0u);
    Dx610DeviceProbe probe = Probe();
    EXPECT_EQ(probe.registerWritesFree, kPoolInitial);
    EXPECT_EQ(probe.requestsInFlight, kIdleRequests);
}

TEST_F(RegisterWriteTest, ThirtyThreeWritesInFlightGrowThePoolAndAllComeBackBeforeRemoval) {
    M().Device().Hold(sim::EP_REGISTERS);
    Submit(33);
    M().RunFor(20ms);
    EXPECT_EQ(Transfers(), 0u);
    Dx610DeviceProbe held = Probe();
    EXPECT_EQ(held.registerWritesFree, 0u);
    EXPECT_EQ(held.requestsInFlight, kIdleRequests + 33);

    M().Device().Release(sim::EP_REGISTERS);
    ASSERT_TRUE(WaitForTransfers(33));
    M().RunFor(10ms);
    Dx610DeviceProbe done = Probe();
    EXPECT_EQ(done.registerWritesFree, 33u);
    EXPECT_EQ(done.requestsInFlight, kIdleRequests);
    std::vector<sim::RegisterTransfer> transfers = M().Device().RegisterTransfers();
    for (size_t i = 0; i < transfers.size(); ++i)
        EXPECT_EQ(transfers[i].bytes,
                  (std::vector<uint8_t>{static_cast<uint8_t>(40 + i % 8), static_cast<uint8_t>(i)}));

    M().Unplug();
    ExpectRemovedWithoutLeftovers();
}

// The pool holds at most 64 free contexts; the ones made beyond that are freed as they come back.
TEST_F(RegisterWriteTest, ContextsThatFindThePoolFullAreFreed) {
    M().Device().Hold(sim::EP_REGISTERS);
    Submit(kPoolCapacity + 6);
    M().RunFor(20ms);
    EXPECT_EQ(Probe().requestsInFlight, static_cast<int32_t>(kIdleRequests + kPoolCapacity + 6));
    M().Device().Release(sim::EP_REGISTERS);
    ASSERT_TRUE(WaitForTransfers(kPoolCapacity + 6));
    M().RunFor(10ms);
    Dx610DeviceProbe probe = Probe();
    EXPECT_EQ(probe.registerWritesFree, kPoolCapacity);
    EXPECT_EQ(probe.requestsInFlight, kIdleRequests);

    M().Unplug();
    ExpectRemovedWithoutLeftovers();
}

// Removal aborts the held writes (or the unplugged bus fails them) and waits for every one of them
// before it frees the pool.
TEST_F(RegisterWriteTest, RemovalWaitsForTheWritesInFlight) {
    for (bool surprise : {false, true}) {
        SCOPED_TRACE(surprise ? "unplugged" : "orderly removal");
        if (surprise) {
            BootWith({});
            ASSERT_TRUE(SettleRegisterWrites());
            M().Device().ClearRecords();
        }
        M().Device().Hold(sim::EP_REGISTERS);
        Submit(40);
        M().RunFor(20ms);
        EXPECT_EQ(Probe().requestsInFlight, kIdleRequests + 40);
        if (surprise)
            M().Unplug();
        else
            EXPECT_EQ(plat::PnpRemove(M().DevicePdo()), STATUS_SUCCESS);
        EXPECT_EQ(Transfers(), 0u);
        ExpectRemovedWithoutLeftovers();
        ShutDown();
    }
}

}  // namespace
}  // namespace dx610::test
