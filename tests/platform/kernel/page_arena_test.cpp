// The page arena across machines: a reboot keeps its pages in memory, yet the next machine finds them
// as it would fresh ones.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/kernel/page_arena.h"
#include "platform/kernel/pool.h"
#include "tests/support/asan.h"

namespace {

constexpr ULONG kTag = plat::PoolTag("Test");
constexpr SIZE_T kBytes = 5000;  // two pages, the second partly
constexpr SIZE_T kPages = 2;

TEST(PageArenaTest, ANewMachineFindsThePagesOfTheLastAsFreshOnes) {
    plat::PoolBoot();
    void* block = ExAllocatePoolWithTag(NonPagedPool, kBytes, kTag);
    ASSERT_NE(block, nullptr);
    const ULONG_PTR first = plat::ArenaPageOf(block);
    ASSERT_NE(first, plat::kNoArenaPage);
    // Every byte of both pages dirtied through a second view, which the sanitizer does not limit.
    auto* view = static_cast<unsigned char*>(plat::ArenaMapView(first, kPages));
    ASSERT_NE(view, nullptr);
    std::memset(view, 0x5A, kPages * plat::kArenaPageSize);
    plat::ArenaUnmapView(view);
    ExFreePoolWithTag(block, kTag);
    plat::PoolShutdown();

    plat::PoolBoot();
#ifdef DX610_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(block));  // a kept page is still free
#endif
    auto* again = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, kBytes, kTag));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(plat::ArenaPageOf(again), first);  // the same pages, or this shows nothing
#ifdef DX610_TEST_ASAN
    EXPECT_EQ(__asan_region_is_poisoned(again, kBytes), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(again + kBytes));
#endif
    view = static_cast<unsigned char*>(plat::ArenaMapView(first, kPages));
    ASSERT_NE(view, nullptr);
    for (SIZE_T i = 0; i < kBytes; ++i) ASSERT_EQ(view[i], 0xCD) << i;
    for (SIZE_T i = kBytes; i < kPages * plat::kArenaPageSize; ++i) ASSERT_EQ(view[i], 0) << i;
    plat::ArenaUnmapView(view);
    ExFreePoolWithTag(again, kTag);
    plat::PoolShutdown();
}

}  // namespace
