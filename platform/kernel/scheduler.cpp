#include "platform/kernel/scheduler.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// The scheduler keeps raw pointers to this record in tracked_ and timers_, so a thread must be
// untracked, with no timer left, before it ends and destroys it.
thread_local std::unique_ptr<SchedThread> t_self;

// A machine that makes no progress at all for this long in real time is deadlocked.
constexpr auto kDeadlockAfter = std::chrono::seconds(10);
// Deterministic schedule: how long a quiet machine waits for a thread outside the schedule (a test's
// own helper thread) to wake one of its threads before the quiet counts as a deadlock.
constexpr auto kOutsiderGrace = std::chrono::milliseconds(200);

// At a scheduling point that does not block, the running thread keeps the turn with this weight against
// one for each runnable thread: every interleaving stays possible, and most points cost no switch.
constexpr uint64_t kKeepWeight = 3;

constexpr uint64_t kDefaultSeed = 0x610;

// The turn gate is a futex word. A wake-up sent after the lock is released may find its thread already
// running (it saw the new value on its own); a wake-up nobody waits for does nothing, and a waiter
// woken early checks its word again.
void GateWait(std::atomic<uint32_t>& gate, uint32_t seen) {
    while (gate.load(std::memory_order_acquire) == seen)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&gate), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void GateWake(std::atomic<uint32_t>& gate) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&gate), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

int& HostLocksHeld() {
    thread_local int held = 0;
    return held;
}

ScheduleOptions ScheduleOptionsFromEnvironment() {
    ScheduleOptions options;
    options.seed = kDefaultSeed;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the machine starts any thread
    if (const char* seed = std::getenv("DX610_SEED"); seed && *seed)
        options.seed = std::strtoull(seed, nullptr, 0);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the machine starts any thread
    if (const char* mode = std::getenv("DX610_SCHEDULE"); mode && std::strcmp(mode, "free") == 0)
        options.mode = ScheduleMode::Free;
    return options;
}

Scheduler& Scheduler::Get() {
    static Scheduler scheduler;
    return scheduler;
}

SchedThread* Scheduler::Current() {
    if (!t_self) t_self = std::make_unique<SchedThread>();
    return t_self.get();
}

void Scheduler::Adopt(std::unique_ptr<SchedThread> record) {
    t_self = std::move(record);
    if (!deterministic_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (TakesPart(t_self.get())) WaitTurn(lock, t_self.get());
}

void Scheduler::Disown() {
    t_self.reset();
}

void Scheduler::Boot(double pace, const ScheduleOptions& schedule) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = 0;
    sequence_ = 0;
    runnable_ = 0;
    timers_.clear();
    tracked_.clear();
    stopping_ = false;
    running_ = true;
    pace_ = pace;
    deterministic_ = schedule.mode == ScheduleMode::Deterministic;
    seed_ = schedule.seed;
    rng_ = schedule.seed;
    ready_.clear();
    readyCount_ = 0;
    spinWaiters_ = 0;
    hash_ = 0;
    handOffs_ = 0;
    threadSwitches_ = 0;
    serials_ = 0;
    story_ = nullptr;
    storyLimit_ = 0;
    storyInRunFor_ = false;
    auto clock = std::make_unique<SchedThread>();
    clock->name = "clock";
    clock->isClock = true;
    clockRecord_ = clock.get();
    turn_ = clockRecord_;
    givenTurn_ = nullptr;
    clock_ = std::thread([this, record = std::move(clock)]() mutable {
        t_self = std::move(record);
        ClockLoop();
    });
    clockId_ = clock_.get_id();
}

void Scheduler::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        stopping_ = true;
        Notify();
        clockRecord_->cv.notify_all();
        clockRecord_->turnGate.fetch_add(1, std::memory_order_release);
        GateWake(clockRecord_->turnGate);
    }
    clock_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    timers_.clear();
    for (SchedThread* t : tracked_) t->tracked = false;
    tracked_.clear();
    ready_.clear();
    readyCount_ = 0;
    runnable_ = 0;
    clockRecord_ = nullptr;
    turn_ = nullptr;
}

void Scheduler::Reseed(uint64_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    seed_ = seed;
    rng_ = seed;
}

uint64_t Scheduler::InterleavingHash() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hash_;
}

uint64_t Scheduler::HandOffs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handOffs_;
}

uint64_t Scheduler::ThreadSwitches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadSwitches_;
}

// Only the clock thread waits on these: the clock itself, setting its next frame, has nobody to wake.
void Scheduler::Notify() {
    if (OnClockThread()) return;
    clockCv_.notify_all();
    if (deterministic_ && clockRecord_ && turn_ == clockRecord_) clockRecord_->cv.notify_one();
}

uint64_t Scheduler::Random() {
    // splitmix64: small, fast and the same everywhere
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

SchedThread* Scheduler::TakeReady(size_t index) {
    SchedThread* t = ready_[index];
    ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(index));
    readyCount_.store(ready_.size(), std::memory_order_relaxed);
    return t;
}

void Scheduler::GiveTurn(SchedThread* next) {
    RecordTurn(next);
    SendTurn(next);
}

void Scheduler::RecordTurn(SchedThread* next) {
    turn_ = next;
    ++handOffs_;
    hash_ =
        (hash_ ^ (next->serial * 0x100000001B3ULL + static_cast<uint64_t>(now_.load()))) * 0x100000001B3ULL;
}

void Scheduler::SendTurn(SchedThread* next) {
    ++threadSwitches_;
    next->turnGate.fetch_add(1, std::memory_order_release);
    // Woken once the giver releases the lock: woken under it, the thread would at once block on it.
    WakeGivenTurn();
    givenTurn_ = next;
}

void Scheduler::WakeGivenTurn() {
    SendWakeUp(TakeWakeUp());
}

// The start is taken under the lock: once given the turn, the thread may run before the wake-up is sent.
Scheduler::WakeUp Scheduler::TakeWakeUp() {
    WakeUp wakeUp;
    wakeUp.given = std::exchange(givenTurn_, nullptr);
    if (wakeUp.given && wakeUp.given->start) {
        wakeUp.start = std::exchange(wakeUp.given->start, nullptr);
        wakeUp.startContext = wakeUp.given->startContext;
    }
    return wakeUp;
}

void Scheduler::SendWakeUp(const WakeUp& wakeUp) {
    if (wakeUp.start)
        wakeUp.start(wakeUp.startContext);
    else if (wakeUp.given)
        GateWake(wakeUp.given->turnGate);
}

template <typename Done>
void Scheduler::ParkForTurn(std::unique_lock<std::mutex>& lock, SchedThread* t, Done done) {
    while (!done()) {
        const uint32_t seen = t->turnGate.load(std::memory_order_relaxed);
        const WakeUp wakeUp = TakeWakeUp();
        lock.unlock();
        SendWakeUp(wakeUp);
        GateWait(t->turnGate, seen);
        lock.lock();
    }
}

void Scheduler::PassTurn(std::unique_lock<std::mutex>& lock) {
    if (!ready_.empty()) {
        GiveTurn(TakeReady(Random() % ready_.size()));
        return;
    }
    if (!clockRecord_) {  // shut down: a thread left behind has nobody to hand the turn to
        turn_ = nullptr;
        return;
    }
    if (clockRecord_->blocked) ReportDeadlock(lock);  // the clock waits for a spin lock nobody can release
    GiveTurn(clockRecord_);
}

void Scheduler::WaitTurn(std::unique_lock<std::mutex>& lock, SchedThread* t) {
    ParkForTurn(lock, t, [this, t] { return turn_ == t; });
}

void Scheduler::Track(SchedThread* t, const char* name) {
    t->name = name;
    if (t->tracked) return;
    t->tracked = true;
    t->blocked = false;
    t->serial = ++serials_;
    tracked_.push_back(t);
    ++runnable_;
    if (!deterministic_) return;
    ready_.push_back(t);
    readyCount_.store(ready_.size(), std::memory_order_relaxed);
    if (clockRecord_ && turn_ == clockRecord_) clockRecord_->cv.notify_one();
}

void Scheduler::Untrack(SchedThread* t) {
    const bool passes = t->tracked && deterministic_ && turn_ == t;
    UntrackKeepingWakeUp(t);
    if (passes) WakeGivenTurn();  // the caller keeps the lock
}

void Scheduler::UntrackKeepingWakeUp(SchedThread* t) {
    if (!t->tracked) return;
    t->tracked = false;
    tracked_.erase(std::remove(tracked_.begin(), tracked_.end(), t), tracked_.end());
    if (!t->blocked) --runnable_;
    if (runnable_ == 0) Notify();
    if (!deterministic_) return;
    auto it = std::find(ready_.begin(), ready_.end(), t);
    if (it != ready_.end()) TakeReady(static_cast<size_t>(it - ready_.begin()));
    if (turn_ == t) {
        std::unique_lock<std::mutex> adopted(mutex_, std::adopt_lock);
        PassTurn(adopted);
        adopted.release();
    }
}

void Scheduler::Block(std::unique_lock<std::mutex>& lock, SchedThread* t) {
    CodeCall blocked{CodeCall::Blocked{}};
    t->blocked = true;
    if (t->tracked && --runnable_ == 0) Notify();
    if (deterministic_ && TakesPart(t)) {
        if (turn_ == t && !StepClockInPlace(lock, t)) PassTurn(lock);
        ParkForTurn(lock, t, [this, t] { return !t->blocked && turn_ == t; });
        return;
    }
    t->cv.wait(lock, [t] { return !t->blocked; });
}

void Scheduler::Wake(SchedThread* t) {
    if (!t->blocked) return;
    t->blocked = false;
    ++wakeups_;
    if (t->tracked) ++runnable_;
    if (deterministic_ && TakesPart(t)) {
        ready_.push_back(t);
        readyCount_.store(ready_.size(), std::memory_order_relaxed);
        // A wake from outside the schedule finds the clock holding the turn, maybe idle.
        if (clockRecord_ && turn_ == clockRecord_ && !OnClockThread()) clockRecord_->cv.notify_one();
        return;
    }
    t->cv.notify_one();
}

void Scheduler::MayHandOffTurn() {
    // A thread holding a host mutex keeps the turn: the next one could block on it in the host.
    if (HostLocksHeld() > 0) return;
    CodeCall scheduling(kPlatformAccount);  // the machine's time, whichever code reached the point
    SchedThread* self = Current();
    std::unique_lock<std::mutex> lock(mutex_);
    if (turn_ != self || ready_.empty()) return;
    uint64_t pick = Random() % (ready_.size() + kKeepWeight);
    if (pick >= ready_.size()) return;
    SchedThread* next = TakeReady(static_cast<size_t>(pick));
    ready_.push_back(self);
    readyCount_.store(ready_.size(), std::memory_order_relaxed);
    CodeCall blocked{CodeCall::Blocked{}};
    GiveTurn(next);
    WaitTurn(lock, self);
}

bool Scheduler::BlockOnSpinLock(ULONG_PTR* word) {
    if (!deterministic_) return false;
    SchedThread* self = Current();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!TakesPart(self) || turn_ != self) return false;
    spinWaiters_.fetch_add(1);
    if (std::atomic_ref<ULONG_PTR>(*word).load() != 0) {
        self->spinLock = word;
        Block(lock, self);
        self->spinLock = nullptr;
    }
    spinWaiters_.fetch_sub(1);
    return true;
}

void Scheduler::SpinLockReleased(ULONG_PTR* word) {
    if (spinWaiters_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (SchedThread* t : tracked_)
        if (t->spinLock == word) Wake(t);
    if (clockRecord_ && clockRecord_->spinLock == word) Wake(clockRecord_);
}

// Relaxed and without the lock: a spinner must not gain an ordering with other threads from this.
void Scheduler::SpinWaitBegins(ULONG_PTR* word) {
    Current()->spinningFor.store(word, std::memory_order_relaxed);
}

void Scheduler::SpinWaitEnds() {
    Current()->spinningFor.store(nullptr, std::memory_order_relaxed);
}

bool Scheduler::SpinLockWaited(const ULONG_PTR* word) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto waits = [word](const SchedThread* t) {
        return t->spinLock == word || t->spinningFor.load(std::memory_order_relaxed) == word;
    };
    if (clockRecord_ && waits(clockRecord_)) return true;
    return std::any_of(tracked_.begin(), tracked_.end(), waits);
}

bool Scheduler::LetOthersRunUntil(const std::function<bool()>& done) {
    SchedThread* self = Current();
    for (;;) {
        if (done()) return true;
        // Another thread could block in the host on a host mutex that this one holds.
        if (HostLocksHeld() > 0) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!deterministic_) {
            const int others = runnable_ - (self->tracked && !self->blocked ? 1 : 0);
            lock.unlock();
            if (others <= 0) return done();
            std::this_thread::yield();
            continue;
        }
        if (turn_ != self || ready_.empty()) {
            lock.unlock();
            return done();
        }
        SchedThread* next = TakeReady(static_cast<size_t>(Random() % ready_.size()));
        ready_.push_back(self);
        readyCount_.store(ready_.size(), std::memory_order_relaxed);
        CodeCall blocked{CodeCall::Blocked{}};
        GiveTurn(next);
        WaitTurn(lock, self);
    }
}

void Scheduler::AddTimer(TimerKey key, Timer&& timer) {
    if (spareTimer_.empty()) {
        timers_.emplace(key, std::move(timer));
        return;
    }
    spareTimer_.key() = key;
    // Field by field: the spare's callback is empty, and most timers have none.
    Timer& spare = spareTimer_.mapped();
    spare.thread = timer.thread;
    spare.routine = timer.routine;
    spare.inPlace = timer.inPlace;
    spare.context = timer.context;
    if (timer.callback) spare.callback = std::move(timer.callback);
    timers_.insert(std::move(spareTimer_));
}

void Scheduler::KeepSpare(Timers::node_type&& node) {
    if (!node) return;
    // What the callback holds goes now, as with an erase.
    if (node.mapped().callback) node.mapped().callback = nullptr;
    spareTimer_ = std::move(node);
}

TimerKey Scheduler::AddThreadTimer(LONGLONG due, SchedThread* t) {
    TimerKey key{due, ++sequence_};
    Timer timer;
    timer.thread = t;
    AddTimer(key, std::move(timer));
    Notify();
    return key;
}

void Scheduler::CancelTimer(const TimerKey& key) {
    KeepSpare(timers_.extract(key));
}

TimerKey Scheduler::ScheduleCallback(LONGLONG due, std::function<void()> fn) {
    Timer timer;
    timer.callback = std::move(fn);
    return AddCallback(due, std::move(timer));
}

TimerKey Scheduler::ScheduleCallback(LONGLONG due, void (*routine)(void*), void* context) {
    Timer timer;
    timer.routine = routine;
    timer.context = context;
    return AddCallback(due, std::move(timer));
}

TimerKey Scheduler::ScheduleCallback(LONGLONG due, void (*routine)(void*), bool (*inPlace)(void*),
                                     void* context) {
    Timer timer;
    timer.routine = routine;
    timer.inPlace = inPlace;
    timer.context = context;
    return AddCallback(due, std::move(timer));
}

TimerKey Scheduler::AddCallback(LONGLONG due, Timer&& timer) {
    std::lock_guard<std::mutex> lock(mutex_);
    TimerKey key{std::max(due, now_.load()), ++sequence_};
    AddTimer(key, std::move(timer));
    Notify();
    return key;
}

bool Scheduler::CancelCallback(const TimerKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    Timers::node_type node = timers_.extract(key);
    const bool found = !node.empty();
    KeepSpare(std::move(node));
    return found;
}

bool Scheduler::OnClockThread() const {
    return std::this_thread::get_id() == clockId_;
}

void Scheduler::AdvanceInsideCallback(LONGLONG delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += delta;
}

void Scheduler::SetPace(double pace) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Real time is read only while paced: the pace counts from the moment it is set.
    if (pace_ <= 0 && pace > 0) pacing_ = {std::chrono::steady_clock::now(), now_};
    pace_ = pace;
    Notify();
}

std::string Scheduler::DescribeThreads() {
    std::string out;
    for (SchedThread* t : tracked_) {
        out += "  thread '" + t->name + "': " + (t->blocked ? "blocked" : "running");
        if (t->wait) {
            char since[96];
            std::snprintf(since, sizeof since, " in a wait (%s since %.3f s)\n",
                          t->waitWhat ? t->waitWhat : "?", static_cast<double>(t->waitSince) / 1e7);
            out += since;
        } else {
            out += t->spinLock ? " on a spin lock\n" : "\n";
        }
    }
    if (deterministic_ && clockRecord_ && clockRecord_->spinLock)
        out += "  the clock: blocked on a spin lock\n";
    return out;
}

void Scheduler::ReportDeadlock(std::unique_lock<std::mutex>& lock) {
    std::string threads = DescribeThreads();
    lock.unlock();
    VerifierReport("deadlock: every thread waits and nothing is scheduled\n%s", threads.c_str());
    // Nothing can ever wake them: end the run here rather than hang it.
    fflush(stderr);
    abort();
}

void Scheduler::WatchStory(LONGLONG limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    story_ = limit > 0 ? Current() : nullptr;
    storyLimit_ = limit;
    storyMark_ = now_;
    storyInRunFor_ = false;
}

bool Scheduler::StoryRunning(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!story_ || story_ != Current()) return false;
    storyInRunFor_ = running;
    storyMark_ = now_;
    return true;
}

// Under the lock, after the clock moved.
void Scheduler::CheckStory(std::unique_lock<std::mutex>& lock) {
    if (!story_ || storyInRunFor_ || !story_->tracked || !story_->blocked) return;
    if (now_ - storyMark_ > storyLimit_) ReportStoryStuck(lock);
}

void Scheduler::ReportStoryStuck(std::unique_lock<std::mutex>& lock) {
    std::string threads = DescribeThreads();
    const double waited = static_cast<double>(now_ - storyMark_) / 1e7;
    const std::string name = story_->name;
    const unsigned long long seed = seed_;
    const double limit = static_cast<double>(storyLimit_) / 1e7;
    lock.unlock();
    // The machine would run on for ever: end the run here with the report, whatever handler a test set.
    fprintf(stderr,
            "verifier: the thread '%s' waited %.3f s of virtual time outside RunFor and RunUntil (limit "
            "%.3f s, seed 0x%llx): what it waits for never came\n%s",
            name.c_str(), waited, limit, seed, threads.c_str());
    fflush(stderr);
    abort();
}

// What the clock would do with the turn, when nothing else is runnable and its next event is a
// time-out (or a callback with an in-place form): PassTurn gives it the turn, it runs the events and
// hands the turn to the thread woken. Done here, in the same order, it costs no wake-up of the clock's
// host thread (nor of this one, when the time-out is its own).
bool Scheduler::StepClockInPlace(std::unique_lock<std::mutex>& lock, SchedThread* self) {
    if (self == clockRecord_ || !ready_.empty() || !clockRecord_ || clockRecord_->blocked || stopping_ ||
        pace_ > 0 || !InPlaceNext())
        return false;
    RecordTurn(clockRecord_);
    while (ready_.empty() && !stopping_ && InPlaceNext()) {
        if (timers_.begin()->second.thread)
            FireDueThreadTimer(lock);
        else if (!RunCallbackInPlace(lock))
            break;
    }
    if (ready_.empty()) {
        SendTurn(clockRecord_);  // a callback is next, or nothing: the clock goes on from here itself
        return true;
    }
    SchedThread* next = TakeReady(Random() % ready_.size());
    RecordTurn(next);
    if (next != self) SendTurn(next);
    return true;
}

Scheduler::Timers::node_type Scheduler::TakeFirstCallback() {
    Timers::node_type node = timers_.extract(timers_.begin());
    now_ = std::max(now_.load(), node.key().first);
    return node;
}

// The clock holds the machine while a callback runs: it counts as a runnable thread meanwhile.
template <typename Work>
bool Scheduler::RunUnlocked(std::unique_lock<std::mutex>& lock, Work work) {
    ++runnable_;
    lock.unlock();
    const bool result = work();
    lock.lock();
    --runnable_;
    return result;
}

// As RunNextEvent runs a callback, with the clock's host thread left parked; a form that declines
// leaves the timer and the time as they were.
bool Scheduler::RunCallbackInPlace(std::unique_lock<std::mutex>& lock) {
    const LONGLONG before = now_;
    Timers::node_type node = TakeFirstCallback();
    const Timer& timer = node.mapped();
    if (!RunUnlocked(lock, [&timer] { return timer.inPlace(timer.context); })) {
        now_ = before;
        timers_.insert(std::move(node));
        return false;
    }
    CheckStory(lock);
    KeepSpare(std::move(node));
    return true;
}

// Under the lock, with a time-out first among the timers and its time come: the clock moves to it and
// its thread wakes timed out.
void Scheduler::FireDueThreadTimer(std::unique_lock<std::mutex>& lock) {
    auto next = timers_.begin();
    now_ = std::max(now_.load(), next->first.first);
    CheckStory(lock);
    SchedThread* thread = next->second.thread;
    KeepSpare(timers_.extract(next));
    thread->timedOut = true;
    Wake(thread);
}

// Under the lock, with a timer due: holds it until real time catches up when paced, else moves the clock
// to it and runs it (a time-out wakes its thread; a callback runs here, the lock released).
void Scheduler::RunNextEvent(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) {
    auto next = timers_.begin();
    if (pace_ > 0) {
        auto realDue = pacing_.realStart +
                       std::chrono::nanoseconds(static_cast<int64_t>(
                           static_cast<double>(next->first.first - pacing_.virtualStart) * 100 / pace_));
        if (std::chrono::steady_clock::now() < realDue) {
            cv.wait_until(lock, realDue);
            return;
        }
    }
    if (next->second.thread) {
        FireDueThreadTimer(lock);
        return;
    }
    Timers::node_type node = TakeFirstCallback();
    CheckStory(lock);
    void (*const routine)(void*) = node.mapped().routine;
    void* const context = node.mapped().context;
    std::function<void()> callback;
    if (!routine) callback = std::move(node.mapped().callback);
    KeepSpare(std::move(node));  // the callback's own next timer takes its node
    RunUnlocked(lock, [&] {
        if (routine)
            routine(context);
        else
            callback();
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            VerifierReport("clock callback returned at IRQL %u", KeGetCurrentIrql());
            KeLowerIrql(PASSIVE_LEVEL);
        }
        return true;
    });
}

void Scheduler::ClockLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (deterministic_) {
        TurnClockLoop(lock);
        return;
    }
    pacing_ = {std::chrono::steady_clock::now(), now_};
    while (!stopping_) {
        if (runnable_ > 0) {
            clockCv_.wait(lock);
            continue;
        }
        if (timers_.empty()) {
            // Quiet with nothing scheduled: either idle (no tracked threads) or a deadlock.
            uint64_t seen = wakeups_;
            bool anyBlocked = !tracked_.empty();
            if (clockCv_.wait_for(lock, kDeadlockAfter) == std::cv_status::timeout && anyBlocked &&
                seen == wakeups_ && runnable_ == 0 && timers_.empty() && !stopping_)
                ReportDeadlock(lock);
            continue;
        }
        RunNextEvent(lock, clockCv_);
    }
}

// The clock holds the turn whenever no tracked thread is runnable: it hands it to a runnable thread,
// or moves time to the next event and runs it.
void Scheduler::TurnClockLoop(std::unique_lock<std::mutex>& lock) {
    SchedThread* self = clockRecord_;
    pacing_ = {std::chrono::steady_clock::now(), now_};
    while (!stopping_) {
        if (turn_ != self) {
            ParkForTurn(lock, self, [this, self] { return turn_ == self || stopping_; });
            continue;
        }
        if (!ready_.empty()) {
            GiveTurn(TakeReady(Random() % ready_.size()));
            continue;
        }
        if (timers_.empty()) {
            if (tracked_.empty()) {
                self->cv.wait(lock);  // idle: no machine threads yet, or none left
                continue;
            }
            uint64_t seen = wakeups_;
            self->cv.wait_for(lock, kOutsiderGrace);
            if (!stopping_ && seen == wakeups_ && ready_.empty() && timers_.empty() && !tracked_.empty() &&
                turn_ == self)
                ReportDeadlock(lock);
            continue;
        }
        RunNextEvent(lock, self->cv);
    }
}

}  // namespace plat
