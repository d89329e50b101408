// Time spent in each module's code, for the benchmarks. Where the platform calls into code it was
// handed (a dispatch, completion or work-item routine, the body of a driver's or a process's thread)
// it opens a CodeCall, which charges the time until it closes to the module holding that code; a call
// nested inside pauses the one around it, and a thread blocked in a platform wait charges nothing.
//
// The clock is the monotonic one, read in user space: the thread CPU clock is a system call that
// costs more than many of the routines measured. Blocked stretches being taken out, an account is its
// code's time on the processor as long as the host does not preempt the thread in it.
//
// What a stretch costs the accounting itself (the clock reads that open and close it) is measured when
// the accounting is first turned on and taken off every stretch.
//
// Off by default; then a CodeCall costs one relaxed load. A call keeps the state it began in: one that
// began while the accounting was off charges nothing until it ends, so the accounting is turned on
// before the threads it is to measure start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Code in no module named to the accounting: the platform's own routines, such as the USB stack's.
inline constexpr char kPlatformAccount[] = "platform";
// The applications the platform stands in for, while a driver calls them back.
inline constexpr char kHostAccount[] = "host";

struct CodeAccountUsage {
    std::string name;
    uint64_t nanoseconds = 0;
    uint64_t calls = 0;
};

void CodeAccountingEnable(bool on);
void CodeAccountingReset();                         // every account back to zero
std::vector<CodeAccountUsage> CodeAccountUsages();  // the accounts called since the reset, by name
CodeAccountUsage CodeAccountUsageOf(std::string_view name);

// The loaded object that holds the symbol (its load base for the second form) is charged to name
// until it is removed; any symbol of the object removes it. Several objects may share a name.
void CodeAccountAddModule(std::string_view name, const void* symbol);
void CodeAccountAddModuleAt(std::string_view name, uintptr_t loadBase);
void CodeAccountRemoveModule(const void* symbol);
void CodeAccountRemoveModuleAt(uintptr_t loadBase);

namespace detail {
extern std::atomic<bool> g_codeAccounting;
}

class CodeCall {
  public:
    // Charged to the module holding the code, or to kPlatformAccount.
    explicit CodeCall(const void* code) {
        if (detail::g_codeAccounting.load(std::memory_order_relaxed)) Enter(AccountOf(code));
    }
    // Charged to a named account: kPlatformAccount, kHostAccount.
    explicit CodeCall(const char* account) {
        if (detail::g_codeAccounting.load(std::memory_order_relaxed)) Enter(AccountNamed(account));
    }
    ~CodeCall() {
        if (active_) Leave();
    }
    CodeCall(const CodeCall&) = delete;
    CodeCall& operator=(const CodeCall&) = delete;

    // A stretch of the calling thread that no account is charged for: a block in a platform wait.
    struct Blocked {};
    explicit CodeCall(Blocked) {
        if (detail::g_codeAccounting.load(std::memory_order_relaxed)) Enter(kBlockedAccount);
    }

    // The accounting's measure of its own cost per stretch.
    struct Calibration {};
    explicit CodeCall(Calibration) { Enter(kCalibrationAccount); }

  private:
    static constexpr int kBlockedAccount = 0;
    static constexpr int kCalibrationAccount = 32;
    static int AccountOf(const void* code);
    static int AccountNamed(const char* name);
    void Enter(int account);
    void Leave();

    int previous_ = -1;
    bool active_ = false;
};

}  // namespace plat
