// The scheduler of the simulated machine: one virtual clock, and the rule that time moves only when every
// tracked thread is blocked in a platform wait. Internal to the platform.
//
// In the deterministic schedule the tracked threads and the clock run one at a time: the one holding the
// turn runs until a scheduling point, where a seeded generator picks the next among the runnable ones, so
// one seed gives one run. In the free schedule they all run at once (for ThreadSanitizer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/boot.h"
#include "platform/kernel/ntdef.h"

struct DISPATCHER_HEADER;

namespace plat {

struct WaitState;

// One record per thread that has touched the scheduler. Tracked threads hold the clock while they run.
struct SchedThread {
    std::string name;
    bool tracked = false;
    bool blocked = false;
    std::condition_variable cv;  // waits outside the turn: untracked, the free schedule, the idle clock
    // Deterministic schedule: bumped under the lock when the thread is given the turn; it waits for the
    // turn on this word, so that its waker can release the lock before the wake-up.
    std::atomic<uint32_t> turnGate{0};
    WaitState* wait = nullptr;                      // the wait in progress, under the scheduler lock
    const void* spinLock = nullptr;                 // the spin lock it waits for (deterministic schedule)
    std::atomic<const void*> spinningFor{nullptr};  // the spin lock it spins for, outside that
    bool isClock = false;
    bool timedOut = false;           // set by the clock when the wait's time-out fired
    uint64_t serial = 0;             // order of tracking since boot (the clock is 0): names it in the hash
    const char* waitWhat = nullptr;  // the kind of the wait in progress, for reports
    LONGLONG waitSince = 0;          // when it began
    // Deterministic schedule: a new thread's host thread is started only when the thread is first
    // given the turn, by start(startContext) in place of the wake-up, so that it does not wake up once
    // before that only to wait for the turn. Set under the lock before the thread is tracked; taken,
    // under the lock too, with that wake-up.
    void (*start)(void*) = nullptr;
    void* startContext = nullptr;
};

// A scheduled event on the virtual clock: a thread's time-out or a callback run on the clock thread.
using TimerKey = std::pair<LONGLONG, uint64_t>;  // (due time, sequence)

struct ScheduleOptions {
    ScheduleMode mode = ScheduleMode::Deterministic;
    uint64_t seed = 0;
};

// From the environment: DX610_SEED (decimal or 0x hex; a fixed default without it) and
// DX610_SCHEDULE=free.
ScheduleOptions ScheduleOptionsFromEnvironment();

class Scheduler {
  public:
    static Scheduler& Get();

    void Boot(double pace, const ScheduleOptions& schedule = ScheduleOptionsFromEnvironment());
    void Shutdown();

    std::mutex& Lock() { return mutex_; }
    LONGLONG Now() const { return now_.load(std::memory_order_acquire); }  // 100 ns units since boot

    bool Deterministic() const { return deterministic_; }
    uint64_t Seed() const { return seed_; }
    void Reseed(uint64_t seed);
    // A hash of every hand-off of the turn so far (which thread, at what time): two runs with the same
    // interleaving have the same hash.
    uint64_t InterleavingHash();
    uint64_t HandOffs();
    // Hand-offs that woke a waiting host thread: a thread that runs the clock's turn in its place
    // takes the turn back without one.
    uint64_t ThreadSwitches();

    // The calling thread's record (made on first use, untracked).
    SchedThread* Current();
    // A new thread takes the record its creator made (and counted runnable) for it, and waits for its turn.
    void Adopt(std::unique_ptr<SchedThread> record);
    // The calling host thread's record goes: the thread it ran has left the schedule.
    void Disown();
    void Track(SchedThread* t, const char* name);  // under the lock: counts it runnable
    void Untrack(SchedThread* t);                  // under the lock
    // Lock not held: the calling thread's record leaves the schedule, with then() run under the lock
    // after it; the thread given the turn is woken once the lock is released, so that it does not at
    // once block on it.
    template <typename Then>
    void Leave(SchedThread* t, Then then) {
        WakeUp wakeUp;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            UntrackKeepingWakeUp(t);
            then();
            wakeUp = TakeWakeUp();
        }
        SendWakeUp(wakeUp);
    }
    // Under the lock, after tracking itself: the calling thread waits for its turn.
    void WaitTurn(std::unique_lock<std::mutex>& lock, SchedThread* t);

    // Under the lock: blocks the calling thread until Wake. An untracked thread blocks too but never
    // holds the clock.
    void Block(std::unique_lock<std::mutex>& lock, SchedThread* t);
    // Under the lock: makes a blocked thread runnable at once, so the clock never sees a false quiet.
    void Wake(SchedThread* t);

    // Lock not held: the calling thread may hand the turn to another runnable thread here. Nothing to
    // do unless another thread waits for the turn, which is tested here without a call.
    void SchedulingPoint() {
        if (deterministic_ && readyCount_.load(std::memory_order_relaxed) != 0) MayHandOffTurn();
    }

    // Spin locks in the deterministic schedule: a contended acquirer blocks until a release.
    bool BlockOnSpinLock(ULONG_PTR* word);  // false when the calling thread does not take part
    void SpinLockReleased(ULONG_PTR* word);
    // A thread that spins for the lock instead (the free schedule, or outside the schedule) says so.
    void SpinWaitBegins(ULONG_PTR* word);
    void SpinWaitEnds();
    // Another thread waits to acquire the lock.
    bool SpinLockWaited(const ULONG_PTR* word);

    // Lock not held: a thread that may not wait (it holds a spin lock, or it is the clock inside a
    // callback) lets the others run until done() holds or none of them can run on; returns done().
    bool LetOthersRunUntil(const std::function<bool()>& done);

    // Under the lock. A thread time-out; Wake is called with the wait marked timed out by the owner.
    TimerKey AddThreadTimer(LONGLONG due, SchedThread* t);
    void CancelTimer(const TimerKey& key);

    // Any thread, lock not held: runs fn on the clock thread when the clock reaches due.
    TimerKey ScheduleCallback(LONGLONG due, std::function<void()> fn);
    TimerKey ScheduleCallback(LONGLONG due, void (*routine)(void*), void* context);
    // The same, with what a thread that steps the clock in place may run instead of the clock: inPlace
    // does the routine's work and returns true, or returns false having changed nothing, and the clock
    // then runs the routine. It may schedule, but neither wake nor wait.
    TimerKey ScheduleCallback(LONGLONG due, void (*routine)(void*), bool (*inPlace)(void*), void* context);
    bool CancelCallback(const TimerKey& key);
    bool OnClockThread() const;

    // Time advanced inside a clock callback by a stall (the clock thread cannot block on itself).
    void AdvanceInsideCallback(LONGLONG delta);

    // The calling thread tells the machine's story (a test's or the rig's own thread): virtual time
    // may pass while it waits outside RunFor for at most limit (100 ns units, 0 for no limit) since it
    // last came back from RunFor; past that the run ends with a report of every thread's wait.
    void WatchStory(LONGLONG limit);
    // RunFor on the calling thread begins (true) or ends; false when the thread tells no story.
    bool StoryRunning(bool running);

    void SetPace(double pace);      // 0 = as fast as possible, 1 = real time
    std::string DescribeThreads();  // under the lock

  private:
    // A wake-up of the thread given the turn: its gate, or the start of its host thread.
    struct WakeUp {
        SchedThread* given = nullptr;
        void (*start)(void*) = nullptr;
        void* startContext = nullptr;
    };

    struct Timer {
        SchedThread* thread = nullptr;
        std::function<void()> callback;
        void (*routine)(void*) = nullptr;  // instead of the callback
        bool (*inPlace)(void*) = nullptr;  // of the routine, see ScheduleCallback
        void* context = nullptr;
    };

    struct Pacing {
        std::chrono::steady_clock::time_point realStart;
        LONGLONG virtualStart;
    };

    void MayHandOffTurn();
    void ClockLoop();
    void TurnClockLoop(std::unique_lock<std::mutex>& lock);
    void RunNextEvent(std::unique_lock<std::mutex>& lock, std::condition_variable& cv);
    // Under the lock, with a time-out first among the timers and its time come: moves time to it and
    // wakes its thread.
    void FireDueThreadTimer(std::unique_lock<std::mutex>& lock);
    // Under the lock, deterministic schedule: a thread that blocks with no other runnable does the
    // clock's turn in its place when that turn only ends a time-out; false when the clock must run.
    bool StepClockInPlace(std::unique_lock<std::mutex>& lock, SchedThread* self);
    // Under the lock, there: the first timer, a callback with an in-place form, run in that form; false
    // when the form declined, the timer left as it was.
    bool RunCallbackInPlace(std::unique_lock<std::mutex>& lock);
    bool InPlaceNext() const {
        return !timers_.empty() && (timers_.begin()->second.thread || timers_.begin()->second.inPlace);
    }
    void Notify();
    bool TakesPart(const SchedThread* t) const { return t->tracked || t->isClock; }
    // Under the lock, deterministic schedule: the turn goes from the caller to another runnable thread
    // (the clock when none is).
    void GiveTurn(SchedThread* next);
    void RecordTurn(SchedThread* next);  // the turn is next's in the schedule's account
    void SendTurn(SchedThread* next);    // next's wait for the turn ends
    // Under the lock: the calling thread waits for its turn (or for done) on its gate, first sending
    // the wake-up of a turn it gave, once the lock is released.
    template <typename Done>
    void ParkForTurn(std::unique_lock<std::mutex>& lock, SchedThread* t, Done done);
    void WakeGivenTurn();  // under the lock: sends a pending wake-up at once
    // Under the lock: the pending wake-up, taken to be sent once the lock is released.
    WakeUp TakeWakeUp();
    static void SendWakeUp(const WakeUp& wakeUp);
    void UntrackKeepingWakeUp(SchedThread* t);  // under the lock: as Untrack, the wake-up left pending
    void PassTurn(std::unique_lock<std::mutex>& lock);
    SchedThread* TakeReady(size_t index);
    uint64_t Random();
    [[noreturn]] void ReportDeadlock(std::unique_lock<std::mutex>& lock);
    void CheckStory(std::unique_lock<std::mutex>& lock);
    [[noreturn]] void ReportStoryStuck(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable clockCv_;
    Pacing pacing_{};  // under the lock
    std::atomic<LONGLONG> now_{0};
    uint64_t sequence_ = 0;
    uint64_t wakeups_ = 0;
    int runnable_ = 0;
    using Timers = std::map<TimerKey, Timer>;
    void AddTimer(TimerKey key, Timer&& timer);  // under the lock
    TimerKey AddCallback(LONGLONG due, Timer&& timer);
    void KeepSpare(Timers::node_type&& node);  // under the lock: a timer taken out, for the next one
    // Under the lock, with a callback first among the timers: takes it out, the clock moved to its time.
    Timers::node_type TakeFirstCallback();
    // Under the lock: runs work with the lock released, as the clock runs a callback; returns its result.
    template <typename Work>
    bool RunUnlocked(std::unique_lock<std::mutex>& lock, Work work);
    Timers timers_;
    // The clock sets a timer every frame: the node of the last one taken out serves the next one.
    Timers::node_type spareTimer_;
    std::vector<SchedThread*> tracked_;
    std::thread clock_;
    std::thread::id clockId_;
    bool running_ = false;
    bool stopping_ = false;
    double pace_ = 0;

    // The deterministic schedule.
    bool deterministic_ = false;
    uint64_t seed_ = 0;
    uint64_t rng_ = 0;
    SchedThread* clockRecord_ = nullptr;
    SchedThread* turn_ = nullptr;
    SchedThread* givenTurn_ = nullptr;  // given the turn, its wake-up not yet sent
    std::vector<SchedThread*> ready_;   // runnable, waiting for the turn
    std::atomic<size_t> readyCount_{0};
    std::atomic<int> spinWaiters_{0};
    uint64_t hash_ = 0;
    uint64_t handOffs_ = 0;
    uint64_t threadSwitches_ = 0;
    uint64_t serials_ = 0;

    // The story thread's bound on waiting outside RunFor.
    SchedThread* story_ = nullptr;
    LONGLONG storyLimit_ = 0;
    LONGLONG storyMark_ = 0;  // when it last came back from RunFor, or began telling
    bool storyInRunFor_ = false;
};

}  // namespace plat
