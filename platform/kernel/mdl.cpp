// MDLs and user mappings. The page numbers in an MDL are arena pages, so a user mapping is one more
// view of the arena's file; every user mapping is kept here with the process that owns it.
#include "platform/kernel/mdl.h"
#include "platform/kernel/host_mutex.h"

#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/kernel/io_types.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/object.h"
#include "platform/kernel/page_arena.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

// MmBuildMdlForNonPagedPool steps through a block in PAGE_SIZE strides and stores one arena page
// number per step, so a different arena page size would make the page array describe the wrong
// memory.
static_assert(PAGE_SIZE == plat::kArenaPageSize, "an MDL page is an arena page");

namespace {

constexpr ULONG kMdlTag = plat::PoolTag("Mdl ");
constexpr PFN_NUMBER kNoPage = plat::kNoArenaPage;
// Example with 8-byte pointers: the header takes 48 bytes, which leaves (32767 - 48) / 8 = 4089
// whole page numbers. IoAllocateMdl refuses a longer span rather than let the signed 16-bit Size
// overflow.
constexpr SIZE_T kMaxMdlSize = 0x7FFF;  // Size is a CSHORT

struct UserMapping {
    PEPROCESS process;
    PMDL mdl;
};

struct Mappings {
    plat::HostMutex lock;
    // Each entry stands for a view that is still mapped; whoever removes the entry has to pass the
    // view to ArenaUnmapView.
    std::map<char*, UserMapping> byView;  // page-aligned view -> its owner
};

Mappings g_mappings;

// Counts pages touched, not bytes divided by the page size: 0x20 bytes at offset 0xFF0 give (0xFF0
// + 0x20 + 0xFFF) / 0x1000 = 2. Zero bytes at offset zero give 0.
ULONG PageCount(const MDL* mdl) {
    return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
}

// The first arena page when the MDL's pages follow each other in the arena, else kNoPage.
PFN_NUMBER ContiguousFirstPage(PMDL mdl) {
    ULONG pages = PageCount(mdl);
    PPFN_NUMBER pfn = MmGetMdlPfnArray(mdl);
    // A view is one contiguous stretch of the arena's file, so pages 7, 8, 9 map from 7 while 7, 9
    // cannot be mapped. Testing the page count first keeps pfn[0] from being read when the array
    // is empty.
    if (pages == 0 || pfn[0] == kNoPage) return kNoPage;
    for (ULONG i = 1; i < pages; ++i)
        if (pfn[i] != pfn[0] + i) return kNoPage;
    return pfn[0];
}

const char* NameOf(PEPROCESS process) {
    return process ? plat::PsProcessName(process) : "(none)";
}
ULONG IdOf(PEPROCESS process) {
    return process ? plat::PsProcessId(process) : 0;
}

// Takes out every mapping that matches; the caller reports and unmaps them outside the lock.
template <typename Match>
std::vector<std::pair<char*, UserMapping>> TakeMappings(Match match) {
    std::vector<std::pair<char*, UserMapping>> taken;
    std::lock_guard<plat::HostMutex> guard(g_mappings.lock);
    for (auto it = g_mappings.byView.begin(); it != g_mappings.byView.end();) {
        if (match(it->second)) {
            taken.emplace_back(*it);
            it = g_mappings.byView.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

PVOID MapIntoCurrentProcess(PMDL mdl) {
    if (KeGetCurrentIrql() > APC_LEVEL)
        plat::VerifierReport("MDL %p mapped into a user process at IRQL %u", static_cast<void*>(mdl),
                             KeGetCurrentIrql());
    PFN_NUMBER first = ContiguousFirstPage(mdl);
    if (first == kNoPage) {
        plat::VerifierReport(
            "MDL %p describes pages that cannot be mapped into a process (only those of "
            "non-paged pool blocks of a page or more can)",
            static_cast<void*>(mdl));
        return nullptr;
    }
    char* view = static_cast<char*>(
        plat::ArenaMapView(first, PageCount(mdl), plat::PsIsProcess32Bit(plat::CurrentProcess())));
    if (!view) return nullptr;
    try {
        std::lock_guard<plat::HostMutex> guard(g_mappings.lock);
        g_mappings.byView.emplace(view, UserMapping{plat::CurrentProcess(), mdl});
    } catch (const std::bad_alloc&) {
        plat::ArenaUnmapView(view);
        return nullptr;
    }
    plat::ArenaLimitView(view, mdl->ByteOffset, mdl->ByteCount);
    return view + mdl->ByteOffset;
}

}  // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, PIRP irp) {
    SIZE_T size = sizeof(MDL) + sizeof(PFN_NUMBER) * ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, length);
    if (size > kMaxMdlSize) return nullptr;
    auto* mdl = static_cast<PMDL>(
        plat::PoolAllocateForCaller(NonPagedPool, size, kMdlTag, __builtin_return_address(0)));
    if (!mdl) return nullptr;
    *mdl = MDL{nullptr, static_cast<CSHORT>(size),  0,      nullptr,
               nullptr, PAGE_ALIGN(virtualAddress), length, BYTE_OFFSET(virtualAddress)};
    PPFN_NUMBER pfn = MmGetMdlPfnArray(mdl);
    for (ULONG i = 0; i < ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, length); ++i) pfn[i] = kNoPage;
    if (irp) {
        if (!secondaryBuffer) {
            irp->MdlAddress = mdl;
        } else {
            PMDL* link = &irp->MdlAddress;
            while (*link) link = &(*link)->Next;
            *link = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    if (!mdl) return;
    // Entries naming this MDL are removed before its memory goes, or they would keep a dangling
    // pointer. The report still reads ByteOffset, so the pool block is freed last. MDLs linked
    // through Next are left to the caller.
    for (auto& [view, mapping] : TakeMappings([mdl](const UserMapping& m) { return m.mdl == mdl; })) {
        plat::VerifierReport("MDL %p freed while mapped at %p in process %u (%s)", static_cast<void*>(mdl),
                             static_cast<void*>(view + mdl->ByteOffset), IdOf(mapping.process),
                             NameOf(mapping.process));
        plat::ArenaUnmapView(view);
    }
    ExFreePoolWithTag(mdl, kMdlTag);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    PPFN_NUMBER pfn = MmGetMdlPfnArray(mdl);
    auto* page = static_cast<char*>(mdl->StartVa);
    for (ULONG i = 0; i < PageCount(mdl); ++i, page += PAGE_SIZE) pfn[i] = plat::ArenaPageOf(page);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->Process = nullptr;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    return nullptr;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE,
                                   PVOID requestedAddress, ULONG, ULONG) {
    if (!mdl) return nullptr;
    if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))) {
        plat::VerifierReport("MDL %p mapped before its pages were described", static_cast<void*>(mdl));
        return nullptr;
    }
    if (accessMode == KernelMode) return mdl->MappedSystemVa;
    if (requestedAddress) return nullptr;
    return MapIntoCurrentProcess(mdl);
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
    if (mdl && (mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) && baseAddress == mdl->MappedSystemVa)
        return;  // the system address of non-paged pool is not a mapping of its own
    auto* view = static_cast<char*>(PAGE_ALIGN(baseAddress));
    PEPROCESS current = plat::CurrentProcess();
    UserMapping mapping{};
    {
        std::lock_guard<plat::HostMutex> guard(g_mappings.lock);
        auto it = g_mappings.byView.find(view);
        if (it != g_mappings.byView.end()) {
            mapping = it->second;
            if (mapping.process == current) g_mappings.byView.erase(it);
        }
    }
    if (!mapping.mdl) {
        plat::VerifierReport("MmUnmapLockedPages: %p is not a mapping", baseAddress);
        return;
    }
    if (mapping.process != current) {
        // Left in place: in the wrong process the address means something else.
        plat::VerifierReport("user mapping %p of process %u (%s) unmapped in process %u (%s)", baseAddress,
                             IdOf(mapping.process), NameOf(mapping.process), IdOf(current), NameOf(current));
        return;
    }
    if (mapping.mdl != mdl)
        plat::VerifierReport("user mapping %p of MDL %p unmapped with MDL %p", baseAddress,
                             static_cast<void*>(mapping.mdl), static_cast<void*>(mdl));
    if (KeGetCurrentIrql() > APC_LEVEL)
        plat::VerifierReport("user mapping %p unmapped at IRQL %u", baseAddress, KeGetCurrentIrql());
    plat::ArenaUnmapView(view);
}

namespace plat {

SIZE_T MmUserMappingCount(PEPROCESS process) {
    std::lock_guard<plat::HostMutex> guard(g_mappings.lock);
    SIZE_T count = 0;
    for (const auto& [view, mapping] : g_mappings.byView)
        if (mapping.process == process) ++count;
    return count;
}

void MmFailUserMappings(ULONG count) {
    ArenaFailViews(count);
}

void MmProcessEnded(PEPROCESS process) {
    for (auto& [view, mapping] :
         TakeMappings([process](const UserMapping& m) { return m.process == process; })) {
        VerifierReport("process %u (%s) ended with MDL %p still mapped at %p", IdOf(process), NameOf(process),
                       static_cast<void*>(mapping.mdl), static_cast<void*>(view));
        ArenaUnmapView(view);
    }
}

}  // namespace plat
