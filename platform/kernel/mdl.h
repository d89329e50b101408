// Memory descriptor lists: a description of the pages under a block of non-paged pool, and the
// mappings of those pages into a process with user access. A user mapping is a real second mapping
// of the same pages, owned by the process it was made in.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/object.h"

struct IRP;
using PIRP = IRP*;
using CSHORT = int16_t;

#ifndef PAGE_SIZE
#define PAGE_SIZE 0x1000
#endif
#define PAGE_ALIGN(va) \
    (reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~(ULONG_PTR{PAGE_SIZE} - 1)))
#define BYTE_OFFSET(va) (static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (ULONG_PTR{PAGE_SIZE} - 1)))
#define ROUND_TO_PAGES(size) ((static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) & ~(ULONG_PTR{PAGE_SIZE} - 1))
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size) \
    (static_cast<ULONG>((BYTE_OFFSET(va) + static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) / PAGE_SIZE))

using PFN_NUMBER = ULONG_PTR;
using PPFN_NUMBER = PFN_NUMBER*;

// The header; the page numbers of the pages it spans follow it.
struct MDL {
    MDL* Next;
    CSHORT Size;  // of the header and its page numbers, in bytes
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa;  // the first page
    ULONG ByteCount;
    ULONG ByteOffset;  // of the first byte in the first page
};
using PMDL = MDL*;

constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
constexpr CSHORT MDL_ALLOCATED_FIXED_SIZE = 0x0008;

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
constexpr ULONG MdlMappingNoWrite = 0x80000000;  // may be or-ed into the priority
constexpr ULONG MdlMappingNoExecute = 0x40000000;

// An MDL for the bytes; null when out of memory (pool failures apply) or too long. With an IRP, it
// becomes the IRP's MdlAddress, or is chained after it when secondary.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   PIRP irp);
void IoFreeMdl(PMDL mdl);
// Fills in the pages of a block of non-paged pool; the block's address is the system address.
void MmBuildMdlForNonPagedPool(PMDL mdl);

inline ULONG MmGetMdlByteCount(const MDL* mdl) {
    return mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(const MDL* mdl) {
    return mdl->ByteOffset;
}
inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) {
    return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline PPFN_NUMBER MmGetMdlPfnArray(PMDL mdl) {
    return reinterpret_cast<PPFN_NUMBER>(mdl + 1);
}
// Null when the MDL has no system address (only MDLs over non-paged pool are built here).
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// KernelMode gives the system address. UserMode maps the pages into the current process and returns
// the mapping plus the MDL's byte offset; the pages must lie in blocks of non-paged pool of a page or
// more. Null on failure (where the real kernel would raise for UserMode). Only a null requested
// address is supported.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
// Takes the address returned by the mapping (or its page); a user mapping must be unmapped in the
// process that owns it.
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);

namespace plat {

SIZE_T MmUserMappingCount(PEPROCESS process);
void MmFailUserMappings(ULONG count);  // the next count user mappings fail; cleared at boot

// The object manager calls this when a process ends: user mappings still in it are reported and
// removed.
void MmProcessEnded(PEPROCESS process);

}  // namespace plat
