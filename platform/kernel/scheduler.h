// The scheduler of the simulated machine: one virtual clock, and the rule that time moves only when every
// tracked thread is blocked in a platform wait. Internal to the platform.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/ntdef.h"

struct DISPATCHER_HEADER;

namespace plat {

struct WaitState;

// One record per thread that has touched the scheduler. Tracked threads hold the clock while they run.
struct SchedThread {
    std::string name;
    bool tracked = false;
    bool blocked = false;
    std::condition_variable cv;
    WaitState* wait = nullptr;  // the wait in progress, under the scheduler lock
    bool isClock = false;
    bool timedOut = false;      // set by the clock when the wait's time-out fired
};

// A scheduled event on the virtual clock: a thread's time-out or a callback run on the clock thread.
using TimerKey = std::pair<LONGLONG, uint64_t>;  // (due time, sequence)

class Scheduler {
public:
    static Scheduler& Get();

    void Boot(double pace);
    void Shutdown();

    std::mutex& Lock() { return mutex_; }
    LONGLONG Now() const { return now_.load(std::memory_order_acquire); }  // 100 ns units since boot

    // The calling thread's record (made on first use, untracked).
    SchedThread* Current();
    // A new thread takes the record its creator made (and counted runnable) for it.
    void Adopt(std::unique_ptr<SchedThread> record);
    void Track(SchedThread* t, const char* name);  // under the lock: counts it runnable
    void Untrack(SchedThread* t);                   // under the lock

    // Under the lock: blocks the calling thread until Wake. An untracked thread blocks too but never
    // holds the clock.
    void Block(std::unique_lock<std::mutex>& lock, SchedThread* t);
    // Under the lock: makes a blocked thread runnable at once, so the clock never sees a false quiet.
    void Wake(SchedThread* t);

    // Under the lock. A thread time-out; Wake is called with the wait marked timed out by the owner.
    TimerKey AddThreadTimer(LONGLONG due, SchedThread* t);
    void CancelTimer(const TimerKey& key);

    // Any thread, lock not held: runs fn on the clock thread when the clock reaches due.
    TimerKey ScheduleCallback(LONGLONG due, std::function<void()> fn);
    bool CancelCallback(const TimerKey& key);
    bool OnClockThread() const;

    // Time advanced inside a clock callback by a stall (the clock thread cannot block on itself).
    void AdvanceInsideCallback(LONGLONG delta);

    void SetPace(double pace);  // 0 = as fast as possible, 1 = real time
    std::string DescribeThreads();  // under the lock

private:
    struct Timer {
        SchedThread* thread = nullptr;
        std::function<void()> callback;
    };

    void ClockLoop();
    void Notify() { clockCv_.notify_all(); }

    std::mutex mutex_;
    std::condition_variable clockCv_;
    std::atomic<LONGLONG> now_{0};
    uint64_t sequence_ = 0;
    uint64_t wakeups_ = 0;
    int runnable_ = 0;
    std::map<TimerKey, Timer> timers_;
    std::vector<SchedThread*> tracked_;
    std::thread clock_;
    std::thread::id clockId_;
    bool running_ = false;
    bool stopping_ = false;
    double pace_ = 0;
};

}  // namespace plat
