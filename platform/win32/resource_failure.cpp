/*
 * Decides, under one lock, whether a request for a resource is made to fail. The arming functions
 * store either a countdown shared by all kinds or a count per kind with an optional thread, and
 * UserAttemptFails checks and uses up both. The per-thread pause is tested first, without the
 * lock, so paused attempts leave the shared state untouched.
 */
#include "platform/win32/resource_failure.h"

#include <mutex>
#include <thread>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/thread.h"

namespace plat::win32 {
namespace {

constexpr int kKinds = 4;

struct KindFailure {
    LONG remaining = 0;      // -1 = every one; 0 = off
    std::thread::id thread;  // default: attempts on any thread
};

struct Injection {
    plat::HostMutex lock;
    ULONG64 attempts = 0;
    LONG64 failAfter = -1;  // attempts still to succeed before the injected one; -1 = off
    KindFailure kinds[kKinds];
};

Injection g_injection;
// A depth rather than a flag, so nested pauses end only when the outermost one does.
thread_local int t_paused = 0;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] { t_paused = 0; }), true);

void ArmKind(UserResource kind, LONG count, std::thread::id thread) {
    std::lock_guard<plat::HostMutex> guard(g_injection.lock);
    g_injection.kinds[static_cast<int>(kind)] = {count < 0 ? -1 : count, thread};
}

}  // namespace

void UserFailAfter(ULONG k) {
    std::lock_guard<plat::HostMutex> guard(g_injection.lock);
    g_injection.failAfter = k;
}

void UserFailKind(UserResource kind, LONG count) {
    ArmKind(kind, count, {});
}

void UserFailKindOnThisThread(UserResource kind, LONG count) {
    ArmKind(kind, count, std::this_thread::get_id());
}

void UserClearFailures() {
    std::lock_guard<plat::HostMutex> guard(g_injection.lock);
    g_injection.failAfter = -1;
    for (KindFailure& k : g_injection.kinds) k = {};
}

ULONG64 UserAttemptCount() {
    std::lock_guard<plat::HostMutex> guard(g_injection.lock);
    return g_injection.attempts;
}

UserInjectionPause::UserInjectionPause() {
    ++t_paused;
}
UserInjectionPause::~UserInjectionPause() {
    --t_paused;
}

bool UserAttemptFails(UserResource kind) {
    if (t_paused) return false;
    std::lock_guard<plat::HostMutex> guard(g_injection.lock);
    Injection& in = g_injection;
    ++in.attempts;
    // After UserFailAfter(2) the countdown reads 2, 1, 0: two attempts pass, the third fails, and
    // the step to -1 turns it off.
    bool fail = in.failAfter == 0;
    if (in.failAfter >= 0) --in.failAfter;
    KindFailure& k = in.kinds[static_cast<int>(kind)];
    // Attempts from a thread other than the armed one leave the count as it was. An attempt picked
    // by both the countdown and its kind uses up both.
    if (k.remaining != 0 && (k.thread == std::thread::id{} || k.thread == std::this_thread::get_id())) {
        fail = true;
        if (k.remaining > 0) --k.remaining;
    }
    return fail;
}

}  // namespace plat::win32
