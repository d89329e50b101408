// Pool memory: accounting by tag, the checks on freeing, and failure injection.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Allocates and frees pool blocks under a few fixed tags and compares the pool's own books with
// what the test did. The tests look at counts and bytes by tag, at the caller a block is charged
// to, at the findings reported for wrong frees and wrong IRQL, and at allocations made to fail on
// request. The books and the armed failures outlast a single call, so a test frees what it got and
// the failure cases are cleared one by one.
constexpr ULONG kWdm = plat::PoolTag("Wdm ");
constexpr ULONG kHost = plat::PoolTag("HWnp");
constexpr ULONG kTest = plat::PoolTag("Test");

class PoolTest : public plat::test::KernelTest {};

TEST_F(PoolTest, TagIsTheFourCharactersInMemoryOrder) {
    // The codes of 'W', 'd', 'm' and the space in reading order: the first character has to sit in
    // the lowest byte of the ULONG.
    const unsigned char expected[] = {0x57, 0x64, 0x6D, 0x20};
    EXPECT_EQ(std::memcmp(&kWdm, expected, 4), 0);
    EXPECT_EQ(plat::PoolTagText(kWdm), "Wdm ");
    // In memory the bytes are 42 00 41 00. The zero bytes cannot be shown as characters and come
    // out as dots, giving "B.A.".
    EXPECT_EQ(plat::PoolTagText(0x00410042), "B.A.");
}

TEST_F(PoolTest, OutstandingBlocksAreCountedByTag) {
    void* a = ExAllocatePoolWithTag(NonPagedPool, 16, kWdm);
    void* b = ExAllocatePoolWithTag(NonPagedPoolNx, 32, kWdm);
    void* c = ExAllocatePoolWithTag(PagedPool, 100, kHost);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(plat::PoolOutstandingCount(kWdm), 2u);
    EXPECT_EQ(plat::PoolOutstandingCount(kTest), 0u);
    std::vector<plat::PoolTagUsage> usage = plat::PoolOutstanding();
    ASSERT_EQ(usage.size(), 2u);
    // The order of the usage list is not relied on; with two entries, the one that is not first
    // must be the second.
    const plat::PoolTagUsage& wdm = usage[0].tag == kWdm ? usage[0] : usage[1];
    EXPECT_EQ(wdm.count, 2u);
    // 16 + 32: the sizes asked for, without rounding, summed over both nonpaged pool types because
    // they share the tag.
    EXPECT_EQ(wdm.bytes, 48u);
    std::string report = plat::PoolLeakReport();
    EXPECT_NE(report.find("'Wdm ': 2 blocks, 48 bytes"), std::string::npos) << report;
    EXPECT_NE(report.find("'HWnp': 1 blocks, 100 bytes"), std::string::npos) << report;

    ExFreePoolWithTag(a, kWdm);
    // Freed without naming a tag, which must still take the block off the books of the tag it was
    // allocated with.
    ExFreePool(b);
    ExFreePoolWithTag(c, kHost);
    EXPECT_TRUE(plat::PoolOutstanding().empty());
    EXPECT_EQ(plat::PoolLeakReport(), "");
}

TEST_F(PoolTest, BlocksAreChargedToTheCodeThatAskedForThem) {
    const auto* module = reinterpret_cast<const char*>(0x10000);  // a pretend module of 0x1000 bytes
    void* inside = plat::PoolAllocateForCaller(NonPagedPool, 24, kWdm, module + 0x10);
    // The first address past the pretend module. The range's end is exclusive, so this block is
    // not charged to the module, and neither is the next one, whose caller is the test itself.
    // That leaves one block of 24 bytes out of the three with this tag.
    void* atEnd = plat::PoolAllocateForCaller(NonPagedPool, 8, kWdm, module + 0x1000);
    void* mine = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
    std::vector<plat::PoolTagUsage> leaks = plat::PoolOutstandingForModule(module, module + 0x1000);
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_EQ(leaks[0].tag, kWdm);
    EXPECT_EQ(leaks[0].count, 1u);
    EXPECT_EQ(leaks[0].bytes, 24u);
    EXPECT_EQ(plat::PoolOutstandingCount(kWdm), 3u);
    for (void* p : {inside, atEnd, mine}) ExFreePoolWithTag(p, kWdm);
}

TEST_F(PoolTest, NewBlocksAreAlignedAndNotZero) {
    auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 64, kTest));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // A fresh block holds no zero byte, so code that forgets to initialize its memory does not get
    // zeros by luck.
    for (int i = 0; i < 64; ++i) EXPECT_NE(p[i], 0) << i;
    ExFreePoolWithTag(p, kTest);
}

TEST_F(PoolTest, DoubleFreeAndForeignPointerAreCaught) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTest);
    ExFreePoolWithTag(p, kTest);
    ExFreePoolWithTag(p, kTest);
    EXPECT_TRUE(TookOneFinding("freed twice or never allocated"));
    int onTheStack = 0;
    ExFreePool(&onTheStack);
    EXPECT_TRUE(TookOneFinding("freed twice or never allocated"));
}

TEST_F(PoolTest, FreeWithAnotherTagNamesBoth) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
    ExFreePoolWithTag(p, plat::PoolTag("Abcd"));
    EXPECT_TRUE(TookOneFinding("allocated with tag 'Wdm ' freed with tag 'Abcd'"));
    EXPECT_EQ(plat::PoolOutstandingCount(kWdm), 0u);  // released all the same
}

TEST_F(PoolTest, PagedAllocationAtDispatchLevelIsReported) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Nonpaged pool may be allocated at DISPATCH_LEVEL, so this one must pass without a finding
    // before the paged one is tried.
    void* nonPaged = ExAllocatePoolWithTag(NonPagedPool, 8, kTest);
    EXPECT_TRUE(TakeFindings().empty());
    void* paged = ExAllocatePoolWithTag(PagedPool, 8, kTest);
    EXPECT_TRUE(TookOneFinding("paged pool block with tag 'Test' allocated at IRQL 2"));
    ExFreePoolWithTag(nonPaged, kTest);
    KeLowerIrql(old);
    // Freed after the IRQL is back down, since paged pool may not be freed at DISPATCH_LEVEL
    // either.
    ExFreePoolWithTag(paged, kTest);
}

TEST_F(PoolTest, InjectedFailures) {
    struct Case {
        const char* what;
        std::function<void()> arm;
        std::vector<ULONG> tags;  // one attempt each
        std::string expected;     // '+' succeeded, '-' failed
    };
    // In the first case attempts 3 and 6 of seven fail. In the second the count of 2 is used up by
    // attempts 1 and 3; the kTest attempt between them neither fails nor counts, and attempt 4
    // succeeds. A count of -1 has no end.
    const Case cases[] = {
        {"every third", [] { plat::PoolFailEveryNth(3); }, std::vector<ULONG>(7, kTest), "++-++-+"},
        {"two of one tag", [] { plat::PoolFailTag(kWdm, 2); }, {kWdm, kTest, kWdm, kWdm}, "-+-+"},
        {"every one of a tag", [] { plat::PoolFailTag(kWdm, -1); }, {kWdm, kTest, kWdm, kWdm}, "-+--"},
        {"after two more", [] { plat::PoolFailAfter(2); }, std::vector<ULONG>(5, kTest), "++-++"},
        {"the very next", [] { plat::PoolFailAfter(0); }, std::vector<ULONG>(2, kTest), "-+"},
        {"cleared",
         [] {
             // Would fail every attempt if the clearing on the next line did not take it back.
             plat::PoolFailEveryNth(1);
             plat::PoolClearFailures();
         },
         std::vector<ULONG>(3, kTest), "+++"},
    };
    for (const Case& c : cases) {
        ULONG64 before = plat::PoolAllocationCount();
        c.arm();
        std::string outcome;
        for (ULONG tag : c.tags) {
            void* p = ExAllocatePoolWithTag(NonPagedPool, 4, tag);
            outcome += p ? '+' : '-';
            // Freed at once, so no case leaves blocks behind for the leak accounting.
            if (p) ExFreePoolWithTag(p, tag);
        }
        EXPECT_EQ(outcome, c.expected) << c.what;
        EXPECT_EQ(plat::PoolAllocationCount() - before, c.tags.size())
            << c.what;  // failed attempts count too
        // Some cases stay armed after their last attempt, such as every third or the endless tag
        // failure, and would spoil the next case.
        plat::PoolClearFailures();
    }
}

// A failure armed for one thread is not used up by another thread's attempt with the same tag.
TEST_F(PoolTest, AFailureForThisThreadLeavesOtherThreadsAlone) {
    plat::PoolFailTagOnThisThread(kWdm, 1);
    void* other = nullptr;
    // The other thread asks first and with the same tag; a failure shared between threads would be
    // spent here and the allocation below would succeed.
    std::thread([&] { other = ExAllocatePoolWithTag(NonPagedPool, 4, kWdm); }).join();
    EXPECT_NE(other, nullptr);
    if (other) ExFreePoolWithTag(other, kWdm);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 4, kWdm), nullptr);
    void* after = ExAllocatePoolWithTag(NonPagedPool, 4, kWdm);
    EXPECT_NE(after, nullptr) << "one failure only";
    if (after) ExFreePoolWithTag(after, kWdm);
}

}  // namespace
