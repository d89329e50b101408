// Pages that can be mapped twice. Large non-paged pool blocks are carved out of one shared-memory
// file that is mapped whole as the kernel's view, so that an MDL over such a block can give a
// process a real second view of the same pages.
#pragma once

#include "platform/kernel/ntdef.h"

namespace plat {

constexpr SIZE_T kArenaPageSize = 0x1000;
constexpr ULONG_PTR kNoArenaPage = ~ULONG_PTR{0};

// Whole pages, page-aligned, for at least one byte, whose first bytes hold fill and the rest of the
// last page what a page of this machine held before (zero on one it has not used); null when the
// arena is full or could not be made, and the caller takes its memory elsewhere.
void* ArenaAllocate(SIZE_T bytes, unsigned char fill);
void ArenaFree(void* p, SIZE_T bytes);

// The arena page that holds the address, or kNoArenaPage.
ULONG_PTR ArenaPageOf(const void* p);

// A second view of count pages from firstPage, at an address of its own; null on failure. A view for
// a 32-bit process lies below 4 GB, where its pointers reach.
void* ArenaMapView(ULONG_PTR firstPage, SIZE_T count, bool below4GB = false);
// Leaves only [offset, offset + bytes) of a view addressable to AddressSanitizer.
void ArenaLimitView(void* view, SIZE_T offset, SIZE_T bytes);
void ArenaUnmapView(void* view);
bool ArenaHasViews(const void* p, SIZE_T bytes);  // a second view covers some of these bytes
void ArenaFailViews(ULONG count);                 // the next count views fail

// Every page free, views removed, failures off. The first pages keep their memory for the next
// machine, which sees them as fresh ones; the rest is given back.
void ArenaReset();

}  // namespace plat
