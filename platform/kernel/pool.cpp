// Pool memory: every live block is in a map, so freeing looks the pointer up instead of reading
// memory that may already be gone. Non-paged blocks of a page or more come from the page arena, so
// that an MDL over one can map it into a process.
#include "platform/kernel/pool.h"
#include "platform/kernel/host_mutex.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/kernel/irql.h"
#include "platform/kernel/page_arena.h"
#include "platform/kernel/pointer_table.h"
#include "platform/kernel/verifier.h"

namespace {

constexpr unsigned char kNewBlockFill = 0xCD;  // uninitialised use shows up as 0xCDCDCDCD
// Written over a block just before it is given back, so a read through a stale pointer tends to
// show 0xDDDDDDDD.
constexpr unsigned char kFreedBlockFill = 0xDD;
// Passed to both operator new and operator delete, which must agree on the alignment.
constexpr std::align_val_t kBlockAlignment{16};

// Kept apart from the block's own memory, so a driver that writes outside its block does not
// overwrite this record. inArena says which allocator has to take the memory back.
struct Block {
    ULONG tag;
    SIZE_T size;
    POOL_TYPE type;
    const void* caller;
    bool inArena;
};

struct Usage {
    SIZE_T count = 0;
    SIZE_T bytes = 0;
};

struct Pool {
    plat::HostMutex lock;
    plat::PointerTable<Block> live;
    std::map<ULONG, Usage> byTag;  // a tag's entry stays when its count falls to 0, for its next block
    ULONG64 attempts = 0;
    ULONG failEveryNth = 0;
    ULONG64 attemptsSinceArmed = 0;  // every nth counts from when it was asked for
    LONG64 failAfter = -1;           // attempts still to succeed before the injected one; -1 = off
    // A tag has one entry, so arming it again replaces the earlier setting, even one made for
    // another thread.
    struct TagFailure {
        LONG remaining;          // -1 = every one
        std::thread::id thread;  // default: attempts on any thread
        ULONG skip = 0;          // attempts that succeed before the failures begin
    };
    std::map<ULONG, TagFailure> failTags;
};

Pool g_pool;

// The lowest bit marks paged types: PagedPool is 1, while NonPagedPool (0) and NonPagedPoolNx
// (512) have it clear.
bool IsPaged(POOL_TYPE type) {
    return (static_cast<int>(type) & 1) != 0;
}

// A count instead of a flag, so that pauses can nest. Being per thread, it leaves the failures
// armed for other threads in force.
thread_local int t_injectionPaused = 0;  // the system's own must-succeed allocations on this thread

// Decides, under the lock, whether this attempt is one of the injected failures.
bool ShouldFail(Pool& pool, ULONG tag) {
    ++pool.attempts;
    // With n = 3, attempts 3, 6 and 9 after arming fail. The test against 0 comes first, which
    // also keeps the remainder from dividing by zero.
    bool fail = pool.failEveryNth != 0 && ++pool.attemptsSinceArmed % pool.failEveryNth == 0;
    // Starting from 2, two attempts take it to 1 and then 0, the third finds 0 and fails, and the
    // last decrement leaves -1, which is off.
    if (pool.failAfter == 0) fail = true;
    if (pool.failAfter >= 0) --pool.failAfter;
    auto it = pool.failTags.find(tag);
    if (it != pool.failTags.end() &&
        (it->second.thread == std::thread::id{} || it->second.thread == std::this_thread::get_id())) {
        // A skipped attempt uses up one of the tag's skips but may still fail by one of the two
        // rules above, so fail is returned and not false.
        if (it->second.skip > 0) {
            --it->second.skip;
            return fail;
        }
        fail = true;
        // A count of 2 fails two attempts and erases the entry on the second. A count of -1 never
        // gets here, so that entry stays until it is cleared or replaced. The iterator must not be
        // used after this line.
        if (it->second.remaining > 0 && --it->second.remaining == 0) pool.failTags.erase(it);
    }
    return fail;
}

// Paged memory may be handled up to APC_LEVEL and non-paged memory up to DISPATCH_LEVEL. A breach
// is reported, and the function gives its callers no result to act on.
void CheckIrql(POOL_TYPE type, ULONG tag, const char* what) {
    KIRQL irql = KeGetCurrentIrql();
    KIRQL limit = IsPaged(type) ? APC_LEVEL : DISPATCH_LEVEL;
    if (irql > limit)
        plat::VerifierReport("%s pool block with tag '%s' %s at IRQL %u",
                             IsPaged(type) ? "paged" : "non-paged", plat::PoolTagText(tag).c_str(), what,
                             irql);
}

// The caller holds the lock. attemptsSinceArmed may keep its old value, because PoolFailEveryNth
// resets it when arming.
void ClearFailures(Pool& pool) {
    pool.failEveryNth = 0;
    pool.failAfter = -1;
    pool.failTags.clear();
}

// A new block, filled.
void* TakeMemory(POOL_TYPE type, SIZE_T bytes, bool* inArena) {
    *inArena = false;
    // If the arena has no room, the block comes from the heap below with inArena false, so a large
    // non-paged block is not certain to be in the arena.
    if (!IsPaged(type) && bytes >= plat::kArenaPageSize) {
        if (void* p = plat::ArenaAllocate(bytes, kNewBlockFill)) {
            *inArena = true;
            return p;
        }
    }
    // A request for 0 bytes still takes one byte, which gives the block an address of its own to
    // serve as its key. The recorded size stays 0.
    void* p = ::operator new(bytes ? bytes : 1, kBlockAlignment, std::nothrow);
    if (p) std::memset(p, kNewBlockFill, bytes);
    return p;
}

void GiveBackMemory(void* p, const Block& block) {
    if (block.inArena)
        plat::ArenaFree(p, block.size);
    else
        ::operator delete(p, kBlockAlignment);
}

// The caller holds the lock. Heap blocks are freed one by one, while arena blocks are left to
// ArenaReset. The table is cleared after the walk because its keys are the only list of what to
// free.
void ReleaseAll(Pool& pool) {
    pool.live.ForEach([](const void* p, const Block& block) {
        if (!block.inArena) ::operator delete(const_cast<void*>(p), kBlockAlignment);
    });
    plat::ArenaReset();
    pool.live.clear();
    pool.byTag.clear();
}

void FreeBlock(PVOID p, ULONG tag, bool checkTag) {
    Block block{};
    bool known = false;
    {
        // Taking the entry out under the lock decides between two threads freeing the same block:
        // one gets the record, and the other gets a report and leaves the memory alone. The rest
        // works on the copied record without the lock.
        std::lock_guard<plat::HostMutex> guard(g_pool.lock);
        if (g_pool.live.Erase(p, &block)) {
            known = true;
            Usage& usage = g_pool.byTag.find(block.tag)->second;
            usage.bytes -= block.size;
            --usage.count;
        }
    }
    if (!known) {
        plat::VerifierReport("pool block %p freed twice or never allocated", p);
        return;
    }
    // A wrong tag is reported and the free still goes ahead, charged to the tag the block was
    // allocated with.
    if (checkTag && tag != block.tag)
        plat::VerifierReport("pool block %p allocated with tag '%s' freed with tag '%s'", p,
                             plat::PoolTagText(block.tag).c_str(), plat::PoolTagText(tag).c_str());
    CheckIrql(block.type, block.tag, "freed");
    if (block.inArena && plat::ArenaHasViews(p, block.size))
        plat::VerifierReport("pool block %p with tag '%s' freed while mapped into a user process", p,
                             plat::PoolTagText(block.tag).c_str());
    // Needs the size from the record and must come before the memory is given back.
    std::memset(p, kFreedBlockFill, block.size);
    GiveBackMemory(p, block);
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    // The return address has to be read in this function, where it points into the code that asked
    // for the block. Read one call deeper, it would point here, and PoolOutstandingForModule could
    // not tell which module owns the block.
    return plat::PoolAllocateForCaller(poolType, numberOfBytes, tag, __builtin_return_address(0));
}

void ExFreePoolWithTag(PVOID p, ULONG tag) {
    FreeBlock(p, tag, true);
}

void ExFreePool(PVOID p) {
    FreeBlock(p, 0, false);
}

namespace plat {

PVOID PoolAllocateForCaller(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag, const void* caller) {
    CheckIrql(poolType, tag, "allocated");
    {
        std::lock_guard<plat::HostMutex> guard(g_pool.lock);
        // While paused, ShouldFail is not called at all, so the attempt is neither counted nor
        // taken off an armed failure. An injected failure returns before memory is taken.
        if (t_injectionPaused == 0 && ShouldFail(g_pool, tag)) return nullptr;
    }
    Block block{tag, numberOfBytes, poolType, caller, false};
    // The lock is not held while memory is obtained and filled. Until it is entered below, the
    // block is known to this thread alone.
    void* p = TakeMemory(poolType, numberOfBytes, &block.inArena);
    if (!p) return nullptr;
    try {
        std::lock_guard<plat::HostMutex> guard(g_pool.lock);
        g_pool.live.Insert(p, block);
        Usage& usage = g_pool.byTag[tag];
        ++usage.count;
        usage.bytes += numberOfBytes;
    } catch (const std::bad_alloc&) {
        GiveBackMemory(p, block);
        return nullptr;
    }
    return p;
}

std::string PoolTagText(ULONG tag) {
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character, so 0x206D6457 gives "Wdm ". A zero byte or one
        // from 0x7F up stays '.'.
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F) text[i] = c;
    }
    return text;
}

void PoolFailEveryNth(ULONG n) {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    g_pool.failEveryNth = n;
    // Restarts the count, so that n = 5 fails the fifth attempt from now, however many came
    // before.
    g_pool.attemptsSinceArmed = 0;
}

namespace {
// A count of 0 disarms the tag, and any negative count means every attempt. With skip 3 and count
// 2, attempts 1 to 3 pass, 4 and 5 fail, and 6 passes.
void ArmTag(ULONG tag, LONG count, std::thread::id thread, ULONG skip = 0) {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    if (count == 0)
        g_pool.failTags.erase(tag);
    else
        g_pool.failTags[tag] = {count < 0 ? -1 : count, thread, skip};
}
}  // namespace

void PoolFailTag(ULONG tag, LONG count) {
    ArmTag(tag, count, {});
}

void PoolFailTagAfter(ULONG tag, ULONG skip, LONG count) {
    ArmTag(tag, count, {}, skip);
}

void PoolFailTagOnThisThread(ULONG tag, LONG count) {
    ArmTag(tag, count, std::this_thread::get_id());
}

void PoolFailAfter(ULONG k) {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    // With k = 0 the very next attempt fails. The field is wider than ULONG, so a large k cannot
    // turn negative and read as off.
    g_pool.failAfter = k;
}

PoolInjectionPause::PoolInjectionPause() {
    ++t_injectionPaused;
}
// Has to run on the thread that made the object, since the count belongs to the thread.
PoolInjectionPause::~PoolInjectionPause() {
    --t_injectionPaused;
}

void PoolClearFailures() {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    ClearFailures(g_pool);
}

ULONG64 PoolAllocationCount() {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    return g_pool.attempts;
}

std::vector<PoolTagUsage> PoolOutstanding() {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    std::vector<PoolTagUsage> result;
    // Tags whose blocks have all been freed still have an entry, so they are filtered out here.
    for (const auto& [tag, usage] : g_pool.byTag)
        if (usage.count) result.push_back({tag, usage.count, usage.bytes});
    return result;
}

SIZE_T PoolOutstandingCount(ULONG tag) {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    auto it = g_pool.byTag.find(tag);
    return it == g_pool.byTag.end() ? 0 : it->second.count;
}

std::vector<PoolTagUsage> PoolOutstandingForModule(const void* begin, const void* end) {
    std::map<ULONG, Usage> byTag;
    {
        std::lock_guard<plat::HostMutex> guard(g_pool.lock);
        // Walks the whole live table, because byTag does not record callers. The end is exclusive:
        // a block whose caller equals end is not counted.
        g_pool.live.ForEach([&](const void*, const Block& block) {
            auto address = reinterpret_cast<uintptr_t>(block.caller);
            if (address < reinterpret_cast<uintptr_t>(begin) || address >= reinterpret_cast<uintptr_t>(end))
                return;
            Usage& usage = byTag[block.tag];
            ++usage.count;
            usage.bytes += block.size;
        });
    }
    std::vector<PoolTagUsage> result;
    for (const auto& [tag, usage] : byTag) result.push_back({tag, usage.count, usage.bytes});
    return result;
}

std::string PoolLeakReport() {
    std::string report;
    for (const PoolTagUsage& usage : PoolOutstanding()) {
        char line[96];
        // The longest line is 64 characters, with two 20-digit numbers and a four-character tag,
        // so the buffer does not cut it short.
        std::snprintf(line, sizeof line, "'%s': %zu blocks, %zu bytes\n", PoolTagText(usage.tag).c_str(),
                      usage.count, usage.bytes);
        report += line;
    }
    return report;
}

void PoolBoot() {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    // Blocks left from an earlier run are released first, so that counts and usage start from
    // nothing.
    ReleaseAll(g_pool);
    ClearFailures(g_pool);
    g_pool.attempts = 0;
}

void PoolShutdown() {
    std::lock_guard<plat::HostMutex> guard(g_pool.lock);
    // Armed failures and the attempt count are left as they are until the next PoolBoot.
    ReleaseAll(g_pool);
}

}  // namespace plat
