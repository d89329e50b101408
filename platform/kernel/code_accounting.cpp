#include "platform/kernel/code_accounting.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/kernel/code_range.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/thread.h"

namespace plat {

namespace detail {
std::atomic<bool> g_codeAccounting{false};
}

namespace {

constexpr int kMaxAccounts = 32;
constexpr size_t kNameBytes = 32;
constexpr int kPlatformIndex = 1;
constexpr int kHostIndex = 2;
// Past the named accounts: the accounting's measure of itself, never reported.
constexpr int kCalibrationIndex = kMaxAccounts;
static_assert(kCalibrationIndex == 32, "the calibration account of CodeCall");

struct Account {
    char name[kNameBytes] = {};
    std::atomic<uint64_t> nanoseconds{0};
    std::atomic<uint64_t> calls{0};
};

struct Range {
    uintptr_t begin;
    uintptr_t end;
    int account;
};

// Index 0 takes the blocked stretches and is never reported.
struct Accounts {
    plat::HostMutex lock;
    Account accounts[kMaxAccounts + 1];
    int count = 3;
    std::vector<Range> ranges;

    Accounts() {
        std::strncpy(accounts[kPlatformIndex].name, kPlatformAccount, kNameBytes - 1);
        std::strncpy(accounts[kHostIndex].name, kHostAccount, kNameBytes - 1);
    }
};

Accounts& State() {
    static Accounts state;
    return state;
}

thread_local int t_account = -1;
thread_local int64_t t_since = 0;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] {
                                     t_account = -1;
                                     t_since = 0;
                                 }),
                                 true);

// What one stretch costs the accounting itself: the tail of the clock read that opens it and the
// head of the one that closes it, with the bookkeeping around them. Taken off every stretch, so that
// code is not charged for being measured. Measured when the accounting is first turned on.
std::atomic<int64_t> g_stretchOverhead{0};
std::atomic<bool> g_calibrated{false};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Charge(int account, int64_t nanoseconds) {
    if (account <= 0) return;
    nanoseconds -= g_stretchOverhead.load(std::memory_order_relaxed);
    if (nanoseconds > 0)
        State().accounts[account].nanoseconds.fetch_add(static_cast<uint64_t>(nanoseconds),
                                                        std::memory_order_relaxed);
}

// Code addresses already looked up, per thread: the few routines a stream calls again and again find
// their account without the table's lock. Any change of the ranges makes every entry stale.
std::atomic<uint64_t> g_rangesGeneration{1};
struct CachedAccount {
    uint64_t generation = 0;
    uintptr_t code = 0;
    int account = 0;
};
constexpr size_t kCachedAccounts = 16;
thread_local CachedAccount t_cachedAccounts[kCachedAccounts];

size_t CacheSlot(uintptr_t code) {
    return (code >> 4 ^ code >> 12) % kCachedAccounts;
}

// Under the lock; -1 when the table is full.
int FindOrAdd(std::string_view name) {
    Accounts& s = State();
    for (int i = 1; i < s.count; ++i)
        if (name == s.accounts[i].name) return i;
    if (s.count == kMaxAccounts) return -1;
    Account& added = s.accounts[s.count];
    const size_t n = name.size() < kNameBytes - 1 ? name.size() : kNameBytes - 1;
    std::memcpy(added.name, name.data(), n);
    added.name[n] = 0;
    return s.count++;
}

void AddRange(std::string_view name, const void* begin, const void* end) {
    Accounts& s = State();
    std::lock_guard<plat::HostMutex> guard(s.lock);
    const int account = FindOrAdd(name);
    if (account < 0) return;
    s.ranges.push_back({reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(end), account});
    g_rangesGeneration.fetch_add(1, std::memory_order_release);
}

void RemoveRange(const void* begin) {
    Accounts& s = State();
    std::lock_guard<plat::HostMutex> guard(s.lock);
    const auto key = reinterpret_cast<uintptr_t>(begin);
    std::erase_if(s.ranges, [key](const Range& r) { return r.begin == key; });
    g_rangesGeneration.fetch_add(1, std::memory_order_release);
}

CodeAccountUsage UsageAt(int i) {
    const Account& a = State().accounts[i];
    return {a.name, a.nanoseconds.load(std::memory_order_relaxed), a.calls.load(std::memory_order_relaxed)};
}

}  // namespace

namespace {

// Empty stretches in a row, on a stretch of its own: what each is charged is the overhead alone. The
// least of a few rounds, so that a preemption in one does not count.
void Calibrate() {
    constexpr int kRounds = 5;
    constexpr int kStretches = 400;
    int64_t least = INT64_MAX;
    for (int round = 0; round < kRounds; ++round) {
        const uint64_t before =
            State().accounts[kCalibrationIndex].nanoseconds.load(std::memory_order_relaxed);
        {
            CodeCall outer(CodeCall::Calibration{});
            for (int i = 0; i < kStretches; ++i) CodeCall inner(CodeCall::Calibration{});
        }
        const uint64_t charged =
            State().accounts[kCalibrationIndex].nanoseconds.load(std::memory_order_relaxed) - before;
        // Each inner call closes one stretch of its own and one of the outer call.
        least = std::min(least, static_cast<int64_t>(charged / (2 * kStretches + 1)));
    }
    g_stretchOverhead.store(least, std::memory_order_relaxed);
}

}  // namespace

void CodeAccountingEnable(bool on) {
    if (on && !g_calibrated.exchange(true)) {
        detail::g_codeAccounting.store(true, std::memory_order_relaxed);
        Calibrate();
    }
    detail::g_codeAccounting.store(on, std::memory_order_relaxed);
}

void CodeAccountingReset() {
    Accounts& s = State();
    std::lock_guard<plat::HostMutex> guard(s.lock);
    for (Account& a : s.accounts) {
        a.nanoseconds.store(0, std::memory_order_relaxed);
        a.calls.store(0, std::memory_order_relaxed);
    }
}

std::vector<CodeAccountUsage> CodeAccountUsages() {
    Accounts& s = State();
    std::lock_guard<plat::HostMutex> guard(s.lock);
    std::vector<CodeAccountUsage> usages;
    for (int i = 1; i < s.count; ++i) {
        CodeAccountUsage usage = UsageAt(i);
        if (usage.calls) usages.push_back(std::move(usage));
    }
    std::sort(usages.begin(), usages.end(),
              [](const CodeAccountUsage& a, const CodeAccountUsage& b) { return a.name < b.name; });
    return usages;
}

CodeAccountUsage CodeAccountUsageOf(std::string_view name) {
    Accounts& s = State();
    std::lock_guard<plat::HostMutex> guard(s.lock);
    for (int i = 1; i < s.count; ++i)
        if (name == s.accounts[i].name) return UsageAt(i);
    return {std::string(name), 0, 0};
}

void CodeAccountAddModule(std::string_view name, const void* symbol) {
    const void* begin;
    const void* end;
    if (LoadedObjectRange(symbol, &begin, &end)) AddRange(name, begin, end);
}

void CodeAccountAddModuleAt(std::string_view name, uintptr_t loadBase) {
    const void* begin;
    const void* end;
    if (LoadedObjectRangeAt(loadBase, &begin, &end)) AddRange(name, begin, end);
}

void CodeAccountRemoveModule(const void* symbol) {
    const void* begin;
    const void* end;
    if (LoadedObjectRange(symbol, &begin, &end)) RemoveRange(begin);
}

void CodeAccountRemoveModuleAt(uintptr_t loadBase) {
    const void* begin;
    const void* end;
    if (LoadedObjectRangeAt(loadBase, &begin, &end)) RemoveRange(begin);
}

int CodeCall::AccountOf(const void* code) {
    const auto address = reinterpret_cast<uintptr_t>(code);
    const uint64_t generation = g_rangesGeneration.load(std::memory_order_acquire);
    CachedAccount& cached = t_cachedAccounts[CacheSlot(address)];
    if (cached.generation == generation && cached.code == address) return cached.account;
    Accounts& s = State();
    int account = kPlatformIndex;
    {
        std::lock_guard<plat::HostMutex> guard(s.lock);
        for (const Range& r : s.ranges)
            if (address >= r.begin && address < r.end) {
                account = r.account;
                break;
            }
    }
    cached = {generation, address, account};
    return account;
}

int CodeCall::AccountNamed(const char* name) {
    if (std::strcmp(name, kPlatformAccount) == 0) return kPlatformIndex;
    if (std::strcmp(name, kHostAccount) == 0) return kHostIndex;
    std::lock_guard<plat::HostMutex> guard(State().lock);
    return FindOrAdd(name);
}

void CodeCall::Enter(int account) {
    if (account < 0) return;
    const int64_t now = Now();
    Charge(t_account, now - t_since);
    previous_ = t_account;
    t_account = account;
    t_since = now;
    if (account > 0) State().accounts[account].calls.fetch_add(1, std::memory_order_relaxed);
    active_ = true;
}

void CodeCall::Leave() {
    const int64_t now = Now();
    Charge(t_account, now - t_since);
    t_account = previous_;
    t_since = now;
}

}  // namespace plat
