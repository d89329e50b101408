// MDLs over non-paged pool and their user mappings: the two views alias, a mapping belongs to the
// process it was made in, and the verifier's checks on unmapping, freeing and process end.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/io_irp.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process_attach.h"
#include "platform/kernel/thread.h"
#include "tests/support/asan.h"
#include "tests/support/kernel_fixture.h"

namespace {

// The tests describe a pool block with an MDL, map it into simulated processes and check that a
// write through one view shows in the others. A mapping is made and undone with its process as the
// current one, either by attaching for the call or by running in that process. The regular order
// is to map, unmap in the same process, free the MDL and then free the block. Tests that break
// this order expect a finding, and the mapping count of a process tells whether its view is still
// there.
constexpr ULONG kTag = plat::PoolTag("Test");

// Plain pointers with no destructor: a test hands them to Release or frees them itself. A null mdl
// means that Describe failed, so tests check it first.
struct Described {
    char* block;
    PMDL mdl;
};

class MdlTest : public plat::test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        client = plat::PsCreateSimProcess("client", false);
        other = plat::PsCreateSimProcess("other", false);
    }
    void TearDown() override {
        // Some tests leave client as the current process. Resetting that first means the
        // references below are not dropped on a process that is still current.
        plat::SetCurrentProcess(nullptr);
        ObDereferenceObject(client);
        ObDereferenceObject(other);
        KernelTest::TearDown();
    }

    // A zeroed non-paged block with an MDL over length bytes from offset, built for non-paged pool.
    static Described Describe(SIZE_T size, SIZE_T offset = 0, ULONG length = 0) {
        auto* block = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kTag));
        EXPECT_NE(block, nullptr);
        // The function returns a value, so it cannot use ASSERT. It reports the failure with
        // EXPECT and leaves stopping to the caller's check of mdl.
        if (!block) return {nullptr, nullptr};
        std::memset(block, 0, size);
        // A length of 0 stands for the rest of the block. With 3 pages, offset 100 and a length of
        // 2 pages, the end of the block stays undescribed.
        PMDL mdl = IoAllocateMdl(block + offset, length ? length : static_cast<ULONG>(size - offset), FALSE,
                                 FALSE, nullptr);
        EXPECT_NE(mdl, nullptr);
        // IoAllocateMdl only records the range. This step fills in the pages and the system
        // address on which the later mappings depend.
        if (mdl) MmBuildMdlForNonPagedPool(mdl);
        return {block, mdl};
    }
    // Views have to be unmapped by now, since freeing either the MDL or the block under a live
    // mapping is a finding.
    static void Release(const Described& d) {
        IoFreeMdl(d.mdl);
        ExFreePoolWithTag(d.block, kTag);
    }
    // Maps into whichever process is current and gives null when no mapping can be made.
    static char* MapForUser(PMDL mdl) {
        return static_cast<char*>(
            MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    }
    // Maps into the process by attaching to it, as a request from that process would run.
    static char* MapInto(PEPROCESS process, PMDL mdl) {
        KAPC_STATE state{};
        // state remembers the process to go back to, so the detach must be given the same one.
        KeStackAttachProcess(process, &state);
        char* user = MapForUser(mdl);
        KeUnstackDetachProcess(&state);
        return user;
    }
    // Attaches first because only the process that owns a mapping may undo it.
    static void UnmapIn(PEPROCESS process, char* user, PMDL mdl) {
        KAPC_STATE state{};
        KeStackAttachProcess(process, &state);
        MmUnmapLockedPages(user, mdl);
        KeUnstackDetachProcess(&state);
    }

    // The fixture holds one reference to each process and drops it in TearDown.
    PEPROCESS client = nullptr;
    PEPROCESS other = nullptr;
};

TEST_F(MdlTest, UserViewAliasesTheBlockBothWaysAtItsOwnAddress) {
    struct Case {
        SIZE_T blockSize;
        SIZE_T offset;
        ULONG length;
        bool unmapByPage;  // as a driver that keeps only the page of its mapping
    };
    // 32769 is one byte more than eight pages of 4096, so the last described byte sits alone in a
    // ninth page.
    const Case cases[] = {
        {32769, 0, 32769, false},
        {65536, 0, 65536, true},
        {3 * PAGE_SIZE, 100, 2 * PAGE_SIZE, true},  // three pages spanned, starting inside the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << " bytes from offset " << c.offset);
        Described d = Describe(c.blockSize, c.offset, c.length);
        ASSERT_TRUE(d.mdl);
        char* kernel = d.block + c.offset;
        EXPECT_EQ(MmGetMdlByteCount(d.mdl), c.length);
        EXPECT_EQ(MmGetMdlVirtualAddress(d.mdl), kernel);
        // Non-paged pool already has a system address, so this call and the KernelMode mapping
        // below both return the block's own address.
        EXPECT_EQ(MmGetSystemAddressForMdlSafe(d.mdl, NormalPagePriority), kernel);
        EXPECT_EQ(
            MmMapLockedPagesSpecifyCache(d.mdl, KernelMode, MmNonCached, nullptr, FALSE, HighPagePriority),
            kernel);

        char* user = MapInto(client, d.mdl);
        ASSERT_NE(user, nullptr);
        EXPECT_NE(user, kernel);
        // Whole pages are mapped, so the view keeps its place within the page: offset 100 in the
        // block is offset 100 in the user page.
        EXPECT_EQ(BYTE_OFFSET(user), BYTE_OFFSET(kernel));
        EXPECT_EQ(plat::MmUserMappingCount(client), 1u);
        // The first and last bytes lie in the first and last pages, so a view that misses either
        // end is noticed. The middle byte tests the other direction.
        kernel[0] = 0x5A;
        kernel[c.length - 1] = static_cast<char>(0xA5);
        EXPECT_EQ(user[0], 0x5A);
        EXPECT_EQ(user[c.length - 1], static_cast<char>(0xA5));
        user[c.length / 2] = 0x3C;
        EXPECT_EQ(kernel[c.length / 2], 0x3C);

        // Unmapping accepts the view's exact address or the start of its page, and the cases cover
        // both.
        UnmapIn(client, c.unmapByPage ? static_cast<char*>(PAGE_ALIGN(user)) : user, d.mdl);
        MmUnmapLockedPages(kernel, d.mdl);
        EXPECT_EQ(plat::MmUserMappingCount(client), 0u);
        Release(d);
    }
}

// A 32-bit process's pointers are 4 bytes: its view must lie where they reach.
TEST_F(MdlTest, A32BitProcessGetsItsViewBelow4GB) {
    PEPROCESS small = plat::PsCreateSimProcess("32-bit client", true);
    Described d = Describe(65536);
    ASSERT_TRUE(d.mdl);
    char* user = MapInto(small, d.mdl);
    ASSERT_NE(user, nullptr);
    // The end may equal 4 GB exactly, because the last byte then lies at 0xFFFFFFFF.
    EXPECT_LE(reinterpret_cast<uintptr_t>(user) + 65536, 0x100000000ull);
    d.block[65535] = 0x11;
    EXPECT_EQ(user[65535], 0x11);
    // Has to come before the last reference goes, as a process that ends with a mapping is a
    // finding.
    UnmapIn(small, user, d.mdl);
    Release(d);
    ObDereferenceObject(small);
}

TEST_F(MdlTest, EachProcessGetsItsOwnViewAndOnlyItsOwnerUnmapsIt) {
    Described d = Describe(65536);
    ASSERT_TRUE(d.mdl);
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    char* otherView = nullptr;
    PETHREAD thread = plat::StartThread("other's thread", other, [&] {
        // Holds the second mapping back until the client has made its own.
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        otherView = MapForUser(d.mdl);
    });
    plat::SetCurrentProcess(client);  // while the other thread runs in its own process
    char* clientView = MapForUser(d.mdl);
    KeSetEvent(&go, 0, FALSE);
    // otherView is written by the thread, so it is read only after the thread has ended.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    ASSERT_TRUE(clientView && otherView);
    EXPECT_NE(clientView, otherView);
    EXPECT_EQ(plat::MmUserMappingCount(client), 1u);
    EXPECT_EQ(plat::MmUserMappingCount(other), 1u);
    clientView[7] = 0x11;
    EXPECT_EQ(otherView[7], 0x11);
    EXPECT_EQ(d.block[7], 0x11);

    // The current process is client while this view belongs to other, so the call is reported and
    // leaves the mapping in place.
    MmUnmapLockedPages(otherView, d.mdl);
    EXPECT_TRUE(TookOneFinding("unmapped in process"));
    EXPECT_EQ(plat::MmUserMappingCount(other), 1u);  // still there, and still the same pages
    otherView[8] = 0x22;
    EXPECT_EQ(d.block[8], 0x22);

    UnmapIn(other, otherView, d.mdl);
    // The detach inside UnmapIn has to bring client back, or the next unmap would run in the wrong
    // process.
    EXPECT_EQ(PsGetCurrentProcess(), client);
    MmUnmapLockedPages(clientView, d.mdl);
    EXPECT_EQ(plat::MmUserMappingCount(other), 0u);
    EXPECT_EQ(plat::MmUserMappingCount(client), 0u);
    Release(d);
}

TEST_F(MdlTest, UnmappingWhatIsNotMappedIsReported) {
    Described d = Describe(2 * PAGE_SIZE);
    ASSERT_TRUE(d.mdl);
    MmUnmapLockedPages(d.block + PAGE_SIZE, d.mdl);  // neither the system address nor a mapping
    EXPECT_TRUE(TookOneFinding("is not a mapping"));
    char* user = MapForUser(d.mdl);
    ASSERT_NE(user, nullptr);
    MmUnmapLockedPages(user, d.mdl);
    EXPECT_TRUE(TakeFindings().empty());
    // The same address was valid one call earlier. Once unmapped it counts as unknown again.
    MmUnmapLockedPages(user, d.mdl);
    EXPECT_TRUE(TookOneFinding("is not a mapping"));
    Release(d);
}

TEST_F(MdlTest, FreeingTheMdlUnderALiveMappingIsReportedAndUndoesIt) {
    Described d = Describe(32769);
    ASSERT_TRUE(d.mdl);
    ASSERT_NE(MapInto(client, d.mdl), nullptr);
    // Reports the live mapping and also removes it, so there is no view left to unmap and the
    // count is 0.
    IoFreeMdl(d.mdl);
    EXPECT_TRUE(TookOneFinding("freed while mapped"));
    EXPECT_EQ(plat::MmUserMappingCount(client), 0u);
    ExFreePoolWithTag(d.block, kTag);  // no longer under a mapping: no finding
}

TEST_F(MdlTest, FreeingTheBlockUnderALiveMappingIsReported) {
    Described d = Describe(32769);
    ASSERT_TRUE(d.mdl);
    char* user = MapInto(client, d.mdl);
    ASSERT_NE(user, nullptr);
    ExFreePoolWithTag(d.block, kTag);
    EXPECT_TRUE(TookOneFinding("freed while mapped into a user process"));
    // Freeing the block did not undo the view, so it is still unmapped here. Release cannot be
    // used, because the block is already gone.
    UnmapIn(client, user, d.mdl);
    IoFreeMdl(d.mdl);
}

TEST_F(MdlTest, ProcessEndingWithAMappingIsReportedAndTheMappingUndone) {
    struct Case {
        const char* name;
        bool terminate;  // else it ends with its last reference
    };
    for (const Case& c : {Case{"terminated", true}, Case{"last reference", false}}) {
        SCOPED_TRACE(c.name);
        Described d = Describe(65536);
        ASSERT_TRUE(d.mdl);
        PEPROCESS host = plat::PsCreateSimProcess("host", false);
        ASSERT_NE(MapInto(host, d.mdl), nullptr);
        if (c.terminate) {
            // The test's reference outlives the termination, so the count can still be read. In
            // the other case the process object goes with its last reference and only the finding
            // is left to check.
            plat::PsTerminateSimProcess(host);
            EXPECT_TRUE(TookOneFinding("ended with MDL"));
            EXPECT_EQ(plat::MmUserMappingCount(host), 0u);
        }
        ObDereferenceObject(host);
        if (!c.terminate) {
            EXPECT_TRUE(TookOneFinding("ended with MDL"));
        }
        Release(d);  // a view left behind would make freeing the block a finding
    }
}

TEST_F(MdlTest, ForkedChildWritesStayInTheChild) {
    Described d = Describe(65536);
    ASSERT_TRUE(d.mdl);
    char* user = MapForUser(d.mdl);
    ASSERT_NE(user, nullptr);
    // Memory shared across a fork would let the child's writes reach the parent, so each side
    // checks for them.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        d.block[0] = 1;
        user[1] = 1;
        // The child wrote byte 0 through the block and byte 1 through the view, and looks for each
        // through the other. It leaves by _exit, so it does not run the parent's test run or exit
        // handlers, and its result travels in the exit status.
        _exit(d.block[1] == 0 && user[0] == 0 ? 0 : 1);  // each view now private to the child
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(d.block[0], 0);
    EXPECT_EQ(user[1], 0);
    MmUnmapLockedPages(user, d.mdl);
    Release(d);
}

TEST_F(MdlTest, MappingsThatCannotBeMadeReturnNull) {
    Described d = Describe(65536);
    ASSERT_TRUE(d.mdl);
    // Makes just the next mapping fail: the one after it succeeds with the same MDL.
    plat::MmFailUserMappings(1);
    EXPECT_EQ(MapForUser(d.mdl), nullptr);
    EXPECT_EQ(plat::MmUserMappingCount(plat::CurrentProcess()), 0u);
    char* user = MapForUser(d.mdl);
    EXPECT_NE(user, nullptr);
    MmUnmapLockedPages(user, d.mdl);
    Release(d);

    Described small = Describe(64);  // under a page: not in pages that can be mapped twice
    ASSERT_TRUE(small.mdl);
    // The system address needs no mapping, so even a 64-byte block has one.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(small.mdl, NormalPagePriority), small.block);
    EXPECT_EQ(MapForUser(small.mdl), nullptr);
    EXPECT_TRUE(TookOneFinding("cannot be mapped into a process"));
    Release(small);
}

TEST_F(MdlTest, IoAllocateMdlFailsWithThePoolAndForTooManyPages) {
    Described d = Describe(32769);
    ASSERT_TRUE(d.mdl);
    // The next pool allocation fails and the one after it succeeds, which shows that the null came
    // from the pool.
    plat::PoolFailAfter(0);
    EXPECT_EQ(IoAllocateMdl(d.block, 32769, FALSE, FALSE, nullptr), nullptr);
    PMDL again = IoAllocateMdl(d.block, 32769, FALSE, FALSE, nullptr);
    EXPECT_NE(again, nullptr);
    IoFreeMdl(again);
    // This length spans 524287 pages, too many for one MDL, so the result is null and not an MDL
    // for part of the range.
    EXPECT_EQ(IoAllocateMdl(d.block, 0x7FFFF000, FALSE, FALSE, nullptr), nullptr);
    Release(d);
}

TEST_F(MdlTest, MdlsJoinTheirIrp) {
    Described d = Describe(2 * PAGE_SIZE);
    ASSERT_TRUE(d.mdl);
    PIRP irp = IoAllocateIrp(1, FALSE);
    ASSERT_NE(irp, nullptr);
    // A primary MDL becomes the IRP's MdlAddress, while the secondary one below is appended to the
    // chain through Next.
    PMDL primary = IoAllocateMdl(d.block, PAGE_SIZE, FALSE, FALSE, irp);
    PMDL secondary = IoAllocateMdl(d.block + PAGE_SIZE, PAGE_SIZE, TRUE, FALSE, irp);
    EXPECT_EQ(irp->MdlAddress, primary);
    EXPECT_EQ(primary->Next, secondary);
    EXPECT_EQ(secondary->Next, nullptr);
    // Detaches the chain before the IRP is freed, since the test frees both MDLs itself.
    irp->MdlAddress = nullptr;
    IoFreeIrp(irp);
    IoFreeMdl(primary);
    IoFreeMdl(secondary);
    Release(d);
}

#ifdef DX610_TEST_ASAN
// Blocks of a page or more are whole pages of the arena: the sanitizer must still see where each
// block, and each process's view of it, ends.
TEST_F(MdlTest, OnlyTheBlockAndTheDescribedBytesAreAddressable) {
    struct Case {
        SIZE_T blockSize;
        SIZE_T offset;
        ULONG length;
    };
    // The spare bytes behind the described range differ: none in the first case, 3192 in the
    // second (8192 - 5000) and 952 in the last, where 8 + 40000 bytes span ten pages.
    const Case cases[] = {
        {PAGE_SIZE, 0, PAGE_SIZE},
        {5000, 0, 5000},
        {3 * PAGE_SIZE + 1, 104, 2 * PAGE_SIZE},
        {65536, 8, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << " bytes, " << c.length << " from " << c.offset);
        Described d = Describe(c.blockSize, c.offset, c.length);
        ASSERT_TRUE(d.mdl);
        EXPECT_EQ(__asan_region_is_poisoned(d.block, c.blockSize), nullptr);
        // Only a block that ends inside a page has spare bytes of its own behind it. After a whole
        // number of pages the next byte is not part of its pages.
        if (c.blockSize % PAGE_SIZE) {
            EXPECT_EQ(__asan_region_is_poisoned(d.block, c.blockSize + 1), d.block + c.blockSize);
        }

        char* user = MapInto(client, d.mdl);
        ASSERT_NE(user, nullptr);
        char* userPages = static_cast<char*>(PAGE_ALIGN(user));
        // Counts whole pages: 104 + 8192 bytes reach into a third page, so that view takes 12288
        // bytes.
        const SIZE_T viewBytes = ADDRESS_AND_SIZE_TO_SPAN_PAGES(c.offset, c.length) * PAGE_SIZE;
        EXPECT_EQ(__asan_region_is_poisoned(user, c.length), nullptr);
        // With offset 0 the byte before the view lies outside its pages, so there is nothing to
        // check.
        if (c.offset) {
            EXPECT_TRUE(__asan_address_is_poisoned(user - 1));
        }
        if (c.offset + c.length < viewBytes) {
            EXPECT_TRUE(__asan_address_is_poisoned(user + c.length));
            EXPECT_TRUE(__asan_address_is_poisoned(userPages + viewBytes - 1));
        }
        UnmapIn(client, user, d.mdl);
        EXPECT_EQ(__asan_region_is_poisoned(userPages, viewBytes), nullptr);  // the address is free again

        char* block = d.block;
        Release(d);
        EXPECT_TRUE(__asan_address_is_poisoned(block));  // a use after the free is found
    }
}

using MdlDeathTest = MdlTest;

TEST_F(MdlDeathTest, AWritePastALargeBlockIsCaught) {
    // This style runs the test binary anew for the child, which suits a process that may already
    // have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Described d = Describe(5000);
    ASSERT_TRUE(d.mdl);
    // 5000 bytes end inside the block's second page, so the write hits memory that is present but
    // poisoned. volatile keeps the compiler from dropping it.
    volatile char* past = d.block + 5000;
    EXPECT_DEATH(*past = 1, "use-after-poison");
    // The write happened in the child, so the parent's block is intact and is freed as usual.
    Release(d);
}
#endif

}  // namespace
