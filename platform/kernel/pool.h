// Pool memory of the simulated kernel: tagged blocks with accounting by tag, the verifier's checks
// on freeing, and failure injection for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"

enum POOL_TYPE : int {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
};

// Blocks are 16-byte aligned and filled with a non-zero pattern. Returns null on failure. Each block
// remembers the code address that asked for it, so a driver's leaks can be told at its unload.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);  // does not check the tag

namespace plat {

// The tag as it sits in memory: PoolTag("Wdm ") has the bytes 57 64 6D 20.
constexpr ULONG PoolTag(const char (&s)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(s[0])) | static_cast<ULONG>(static_cast<UCHAR>(s[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(s[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(s[3])) << 24;
}
std::string PoolTagText(ULONG tag);  // the four characters, '.' for unprintable bytes

// An allocation made by the platform for a caller (a run-time routine's string, say), charged to the
// caller's code address.
PVOID PoolAllocateForCaller(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag, const void* caller);

// Failure injection. Every attempt counts, including those made to fail.
void PoolFailEveryNth(ULONG n);           // every nth attempt from now fails; 0 turns it off
void PoolFailTag(ULONG tag, LONG count);  // the next count attempts with this tag fail; -1 = all of them
// The same after skip more attempts with the tag have succeeded: the nth object of a kind.
void PoolFailTagAfter(ULONG tag, ULONG skip, LONG count);
// The same, counting only the calling thread's attempts: a request's own allocation, whatever the
// driver's other threads allocate meanwhile.
void PoolFailTagOnThisThread(ULONG tag, LONG count);
void PoolFailAfter(ULONG k);  // k more attempts succeed, the one after fails (once)
void PoolClearFailures();
// While one lives, this thread's allocations are neither failed nor counted as attempts: for what the
// system itself never lets fail, such as the PnP manager's own requests to a driver.
class PoolInjectionPause {
  public:
    PoolInjectionPause();
    ~PoolInjectionPause();
    PoolInjectionPause(const PoolInjectionPause&) = delete;
    PoolInjectionPause& operator=(const PoolInjectionPause&) = delete;
};
ULONG64 PoolAllocationCount();  // attempts since boot

struct PoolTagUsage {
    ULONG tag;
    SIZE_T count;  // live blocks
    SIZE_T bytes;
};
std::vector<PoolTagUsage> PoolOutstanding();  // by tag, tags in increasing order
SIZE_T PoolOutstandingCount(ULONG tag);
// Live blocks asked for by code in [begin, end), such as one loaded module, by tag.
std::vector<PoolTagUsage> PoolOutstandingForModule(const void* begin, const void* end);
std::string PoolLeakReport();  // one line per tag with live blocks; empty when none

// Boot starts with no blocks and no failures; shutdown frees what is left without reporting.
void PoolBoot();
void PoolShutdown();

}  // namespace plat
