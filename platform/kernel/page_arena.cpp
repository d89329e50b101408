// The page arena: a sparse memfd mapped once as the kernel's view; pages are handed out first-fit
// and a second view is one more mmap of the same file range.
#include "platform/kernel/page_arena.h"
#include "platform/kernel/host_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>  // its macros do nothing in a build without the sanitizer
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace plat {
namespace {

// Address space only: the file is sparse and pages cost memory once touched.
constexpr SIZE_T kArenaBytes = SIZE_T{4} << 30;
constexpr SIZE_T kArenaPages = kArenaBytes / kArenaPageSize;
// Pages a reset keeps in memory: a machine's start and stop otherwise fault in and give back the
// same few megabytes each time.
constexpr SIZE_T kKeptPages = (SIZE_T{16} << 20) / kArenaPageSize;

struct View {
    ULONG_PTR firstPage;
    SIZE_T count;
};

struct Arena {
    plat::HostMutex lock;
    bool tried = false;
    int fd = -1;
    char* base = nullptr;
    std::map<SIZE_T, SIZE_T> freeRuns;  // first page -> pages
    SIZE_T highWater = 0;               // pages in use since the last reset lie below it
    SIZE_T keptEnd = 0;                 // pages from highWater up to here hold an earlier machine's bytes
    SIZE_T scanned = 0;                 // bytes registered with the leak checker
    std::map<char*, View> views;
    ULONG failViews = 0;
};

Arena g_arena;

// Heap pointers kept only inside large blocks must still count as reachable to the leak checker,
// which does not scan mappings of its own accord. Only the used part is registered, since reading
// an untouched page of the file would allocate it.
void UpdateScannedRange(Arena& a) {
#if defined(__SANITIZE_ADDRESS__)
    SIZE_T bytes = a.highWater * kArenaPageSize;
    if (bytes == a.scanned) return;
    if (a.scanned) __lsan_unregister_root_region(a.base, a.scanned);
    if (bytes) __lsan_register_root_region(a.base, bytes);
#endif
    a.scanned = a.highWater * kArenaPageSize;
}

// A forked child (a death test, say) must not write into its parent's pool, so its views of the
// file become private copies.
// The fork handlers take the lock before the fork and give it up after it, on each side: a pair the
// analysis cannot follow.
void LockForFork() NO_THREAD_SAFETY_ANALYSIS {
    g_arena.lock.lock();
}
void UnlockInParent() NO_THREAD_SAFETY_ANALYSIS {
    g_arena.lock.unlock();
}
void PrivatiseInChild() NO_THREAD_SAFETY_ANALYSIS {
    // A view left shared would let the child write into the parent's pool: better to stop it here.
    if (mmap(g_arena.base, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE,
             g_arena.fd, 0) == MAP_FAILED)
        abort();
    for (const auto& [address, view] : g_arena.views)
        if (mmap(address, view.count * kArenaPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                 g_arena.fd, static_cast<off_t>(view.firstPage * kArenaPageSize)) == MAP_FAILED)
            abort();
    g_arena.lock.unlock();
}

bool Ready(Arena& a) {
    if (a.base) return true;
    if (a.tried) return false;
    a.tried = true;
    // mmap offsets must be whole host pages, and an arena page is one.
    if (sysconf(_SC_PAGESIZE) != static_cast<long>(kArenaPageSize)) return false;
    int fd = memfd_create("dx610-pool", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* base = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(kArenaBytes)) == 0)
        base = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return false;
    }
    a.fd = fd;
    a.base = static_cast<char*>(base);
    a.freeRuns = {{0, kArenaPages}};
    pthread_atfork(LockForFork, UnlockInParent, PrivatiseInChild);
    return true;
}

SIZE_T PagesFor(SIZE_T bytes) {
    return std::max<SIZE_T>(1, (bytes + kArenaPageSize - 1) / kArenaPageSize);
}

// Whole pages are handed out, so without this the sanitizer would let a block's user run past its
// end into the rest of the page, or into a neighbour's pages, unseen. Only [offset, offset + bytes)
// of the pages stays addressable.
void ExposeOnly(char* pages, SIZE_T pageCount, SIZE_T offset, SIZE_T bytes) {
    ASAN_POISON_MEMORY_REGION(pages, pageCount * kArenaPageSize);
    ASAN_UNPOISON_MEMORY_REGION(pages + offset, bytes);
}

}  // namespace

void* ArenaAllocate(SIZE_T bytes, unsigned char fill) {
    if (bytes > kArenaBytes) return nullptr;
    SIZE_T pages = PagesFor(bytes);
    char* block;
    SIZE_T zeroFrom, zeroTo;  // bytes of the arena that an earlier machine left and this one has not seen
    {
        std::lock_guard<plat::HostMutex> guard(g_arena.lock);
        if (!Ready(g_arena)) return nullptr;
        auto run = std::find_if(g_arena.freeRuns.begin(), g_arena.freeRuns.end(),
                                [pages](const auto& r) { return r.second >= pages; });
        if (run == g_arena.freeRuns.end()) return nullptr;
        SIZE_T first = run->first;
        // Re-keying the node takes from the run's front without allocating.
        auto node = g_arena.freeRuns.extract(run);
        if (node.mapped() > pages) {
            node.key() = first + pages;
            node.mapped() -= pages;
            g_arena.freeRuns.insert(std::move(node));
        }
        // Pages go first-fit from the front, so the ones this machine has not used yet are those from
        // the high-water mark up.
        zeroFrom =
            std::max(std::max(first, g_arena.highWater) * kArenaPageSize, first * kArenaPageSize + bytes);
        zeroTo = std::min(first + pages, g_arena.keptEnd) * kArenaPageSize;
        if (first + pages > g_arena.highWater) {
            g_arena.highWater = first + pages;
            UpdateScannedRange(g_arena);
        }
        block = g_arena.base + first * kArenaPageSize;
    }
    // Kept pages read as zero past the fill, as fresh ones from the file would.
    if (zeroTo > zeroFrom) {
        ASAN_UNPOISON_MEMORY_REGION(g_arena.base + zeroFrom, zeroTo - zeroFrom);
        std::memset(g_arena.base + zeroFrom, 0, zeroTo - zeroFrom);
    }
    ExposeOnly(block, pages, 0, bytes);
    std::memset(block, fill, bytes);
    return block;
}

void ArenaFree(void* p, SIZE_T bytes) {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    SIZE_T first = static_cast<SIZE_T>(static_cast<char*>(p) - g_arena.base) / kArenaPageSize;
    SIZE_T pages = PagesFor(bytes);
    ASAN_POISON_MEMORY_REGION(p, pages * kArenaPageSize);  // a use after the free is found too
    auto& runs = g_arena.freeRuns;
    auto next = runs.lower_bound(first);
    auto previous = next == runs.begin() ? runs.end() : std::prev(next);
    bool joinsPrevious = previous != runs.end() && previous->first + previous->second == first;
    bool joinsNext = next != runs.end() && next->first == first + pages;
    if (joinsPrevious) {
        previous->second += pages + (joinsNext ? next->second : 0);
        if (joinsNext) runs.erase(next);
        return;
    }
    if (joinsNext) {
        auto node = runs.extract(next);
        node.key() = first;
        node.mapped() += pages;
        runs.insert(std::move(node));
        return;
    }
    try {
        runs.emplace(first, pages);
    } catch (const std::bad_alloc&) {
        // The pages stay out of use until the next reset.
    }
}

ULONG_PTR ArenaPageOf(const void* p) {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    const char* c = static_cast<const char*>(p);
    if (!g_arena.base || c < g_arena.base || c >= g_arena.base + kArenaBytes) return kNoArenaPage;
    return static_cast<ULONG_PTR>(c - g_arena.base) / kArenaPageSize;
}

void* ArenaMapView(ULONG_PTR firstPage, SIZE_T count, bool below4GB) {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    if (g_arena.failViews) {
        --g_arena.failViews;
        return nullptr;
    }
    if (!g_arena.base || count == 0 || firstPage >= kArenaPages || count > kArenaPages - firstPage)
        return nullptr;
    int flags = MAP_SHARED;
#ifdef MAP_32BIT
    if (below4GB) flags |= MAP_32BIT;
#endif
    void* view = mmap(nullptr, count * kArenaPageSize, PROT_READ | PROT_WRITE, flags, g_arena.fd,
                      static_cast<off_t>(firstPage * kArenaPageSize));
    if (view == MAP_FAILED) return nullptr;
    if (below4GB && reinterpret_cast<uintptr_t>(view) + count * kArenaPageSize > 0x100000000ull) {
        munmap(view, count * kArenaPageSize);
        return nullptr;
    }
    try {
        g_arena.views.emplace(static_cast<char*>(view), View{firstPage, count});
    } catch (const std::bad_alloc&) {
        munmap(view, count * kArenaPageSize);
        return nullptr;
    }
    return view;
}

void ArenaLimitView(void* view, SIZE_T offset, SIZE_T bytes) {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    auto it = g_arena.views.find(static_cast<char*>(view));
    if (it == g_arena.views.end() || offset > it->second.count * kArenaPageSize ||
        bytes > it->second.count * kArenaPageSize - offset)
        return;
    ExposeOnly(it->first, it->second.count, offset, bytes);
}

void ArenaUnmapView(void* view) {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    auto it = g_arena.views.find(static_cast<char*>(view));
    if (it == g_arena.views.end()) return;
    // Whatever is mapped at this address next starts addressable.
    ASAN_UNPOISON_MEMORY_REGION(view, it->second.count * kArenaPageSize);
    munmap(view, it->second.count * kArenaPageSize);
    g_arena.views.erase(it);
}

bool ArenaHasViews(const void* p, SIZE_T bytes) {
    ULONG_PTR first = ArenaPageOf(p);
    if (first == kNoArenaPage) return false;
    SIZE_T end = first + PagesFor(bytes);
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    for (const auto& [address, view] : g_arena.views)
        if (view.firstPage < end && first < view.firstPage + view.count) return true;
    return false;
}

void ArenaFailViews(ULONG count) {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    g_arena.failViews = count;
}

void ArenaReset() {
    std::lock_guard<plat::HostMutex> guard(g_arena.lock);
    g_arena.failViews = 0;
    if (!g_arena.base) return;
    for (const auto& [address, view] : g_arena.views) {
        ASAN_UNPOISON_MEMORY_REGION(address, view.count * kArenaPageSize);
        munmap(address, view.count * kArenaPageSize);
    }
    g_arena.views.clear();
    ASAN_POISON_MEMORY_REGION(g_arena.base, g_arena.highWater * kArenaPageSize);  // free, so unaddressable
    if (g_arena.highWater > kKeptPages)
        fallocate(g_arena.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  static_cast<off_t>(kKeptPages * kArenaPageSize),
                  static_cast<off_t>((g_arena.highWater - kKeptPages) * kArenaPageSize));
    g_arena.keptEnd = std::max(g_arena.keptEnd, std::min(g_arena.highWater, kKeptPages));
    g_arena.highWater = 0;
    UpdateScannedRange(g_arena);
    g_arena.freeRuns = {{0, kArenaPages}};
}

}  // namespace plat
