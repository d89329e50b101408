/*
 * Keeps a virtual clock that moves only while no tracked thread is runnable. Tracking and waking
 * raise the runnable count, blocking and untracking lower it, and the step to zero notifies the
 * clock thread. ClockLoop then takes the earliest timer, moves the time up to its due time and
 * either wakes a thread or runs a callback. One mutex guards the counts, the timers and the
 * tracked list; some methods take it themselves, while others expect the caller to hold it. Boot
 * has to come before tracking, since it clears the list and the count.
 */
#include "platform/kernel/scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// The scheduler keeps raw pointers to this record in tracked_ and timers_, so a thread must be
// untracked, with no timer left, before it ends and destroys it.
thread_local std::unique_ptr<SchedThread> t_self;

// A machine that makes no progress at all for this long in real time is deadlocked.
constexpr auto kDeadlockAfter = std::chrono::seconds(10);

}  // namespace

Scheduler& Scheduler::Get() {
    static Scheduler scheduler;
    return scheduler;
}

SchedThread* Scheduler::Current() {
    if (!t_self) t_self = std::make_unique<SchedThread>();
    return t_self.get();
}

void Scheduler::Adopt(std::unique_ptr<SchedThread> record) { t_self = std::move(record); }

void Scheduler::Boot(double pace) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = 0;
    sequence_ = 0;
    runnable_ = 0;
    timers_.clear();
    tracked_.clear();
    stopping_ = false;
    running_ = true;
    pace_ = pace;
    clock_ = std::thread([this] { ClockLoop(); });
    clockId_ = clock_.get_id();
}

void Scheduler::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        stopping_ = true;
        Notify();
    }
    // Joined with the mutex free, because ClockLoop has to take it again to see stopping_ and
    // leave.
    clock_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    timers_.clear();
    // Clearing the flag turns a later Untrack into a no-op, so runnable_ cannot drop below zero,
    // and lets the record be tracked again after the next Boot.
    for (SchedThread* t : tracked_) t->tracked = false;
    tracked_.clear();
    runnable_ = 0;
}

void Scheduler::Track(SchedThread* t, const char* name) {
    if (t->tracked) return;
    t->name = name;
    t->tracked = true;
    t->blocked = false;
    tracked_.push_back(t);
    ++runnable_;
}

void Scheduler::Untrack(SchedThread* t) {
    if (!t->tracked) return;
    t->tracked = false;
    tracked_.erase(std::remove(tracked_.begin(), tracked_.end(), t), tracked_.end());
    // A blocked thread was already taken off the count by Block.
    if (!t->blocked) --runnable_;
    if (runnable_ == 0) Notify();
}

void Scheduler::Block(std::unique_lock<std::mutex>& lock, SchedThread* t) {
    t->blocked = true;
    if (t->tracked && --runnable_ == 0) Notify();
    t->cv.wait(lock, [t] { return !t->blocked; });
}

void Scheduler::Wake(SchedThread* t) {
    // A time-out and another wake can both reach one thread; the second finds it awake and must
    // not count it twice.
    if (!t->blocked) return;
    t->blocked = false;
    ++wakeups_;
    if (t->tracked) ++runnable_;
    t->cv.notify_one();
}

TimerKey Scheduler::AddThreadTimer(LONGLONG due, SchedThread* t) {
    // The sequence number keeps keys unique and fires equal due times in the order they were
    // added: (500, 7) goes before (500, 8).
    TimerKey key{due, ++sequence_};
    timers_[key].thread = t;
    Notify();
    return key;
}

void Scheduler::CancelTimer(const TimerKey& key) { timers_.erase(key); }

TimerKey Scheduler::ScheduleCallback(LONGLONG due, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    TimerKey key{std::max(due, now_.load()), ++sequence_};
    timers_[key].callback = std::move(fn);
    Notify();
    return key;
}

// False means the timer is no longer in the map; its callback may be running at that moment, as
// ClockLoop erases the entry before the call.
bool Scheduler::CancelCallback(const TimerKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.erase(key) != 0;
}

bool Scheduler::OnClockThread() const { return std::this_thread::get_id() == clockId_; }

void Scheduler::AdvanceInsideCallback(LONGLONG delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += delta;
}

void Scheduler::SetPace(double pace) {
    std::lock_guard<std::mutex> lock(mutex_);
    pace_ = pace;
    Notify();
}

std::string Scheduler::DescribeThreads() {
    std::string out;
    for (SchedThread* t : tracked_) {
        out += "  thread '" + t->name + "': " + (t->blocked ? "blocked" : "running");
        out += t->wait ? " in a wait\n" : "\n";
    }
    return out;
}

void Scheduler::ClockLoop() {
    Current()->isClock = true;
    Current()->name = "clock";
    std::unique_lock<std::mutex> lock(mutex_);
    auto realStart = std::chrono::steady_clock::now();
    LONGLONG virtualStart = now_;
    while (!stopping_) {
        if (runnable_ > 0) {
            clockCv_.wait(lock);
            continue;
        }
        if (timers_.empty()) {
            // Quiet with nothing scheduled: either idle (no tracked threads) or a deadlock.
            uint64_t seen = wakeups_;
            // wakeups_ also counts untracked threads, whose waking leaves runnable_ at zero, so a
            // wake during the wait rules out a deadlock.
            bool anyBlocked = !tracked_.empty();
            if (clockCv_.wait_for(lock, kDeadlockAfter) == std::cv_status::timeout && anyBlocked &&
                seen == wakeups_ && runnable_ == 0 && timers_.empty() && !stopping_) {
                std::string threads = DescribeThreads();
                lock.unlock();
                VerifierReport("deadlock: every thread waits and nothing is scheduled\n%s", threads.c_str());
                // Nothing can ever wake them: end the run here rather than hang it.
                fflush(stderr);
                abort();
            }
            continue;
        }
        auto next = timers_.begin();
        // Clock units are 100 ns, hence the factor 100: an event 10,000,000 units after
        // virtualStart falls 1 s after realStart at pace 1 and 0.5 s after it at pace 2.
        if (pace_ > 0) {
            // Paced: hold the clock until real time catches up with the next event.
            auto realDue = realStart + std::chrono::nanoseconds(
                                           static_cast<int64_t>((next->first.first - virtualStart) * 100 / pace_));
            if (std::chrono::steady_clock::now() < realDue) {
                // The loop starts over after this wait, since an earlier timer, a new pace or a
                // shutdown may have ended it.
                clockCv_.wait_until(lock, realDue);
                continue;
            }
        } else {
            // The reference point moves along while unpaced, so a later switch to a pace measures
            // from here and not from boot.
            realStart = std::chrono::steady_clock::now();
            virtualStart = now_;
        }
        // The maximum keeps time from going back: if a callback stalled from 100 to 150, a timer
        // due at 120 fires at 150.
        now_ = std::max(now_.load(), next->first.first);
        Timer timer = std::move(next->second);
        timers_.erase(next);
        if (timer.thread) {
            timer.thread->timedOut = true;
            Wake(timer.thread);
            continue;
        }
        // The clock thread holds the clock while its callback runs.
        ++runnable_;
        // Unlocked so that the callback can schedule or cancel timers, which take the same mutex.
        lock.unlock();
        timer.callback();
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            VerifierReport("clock callback returned at IRQL %u", KeGetCurrentIrql());
            KeLowerIrql(PASSIVE_LEVEL);
        }
        lock.lock();
        --runnable_;
    }
}

}  // namespace plat
