/*
 * Serves the kernel's time calls, waits and timed callbacks from the scheduler's single virtual
 * clock, which counts 100 ns units from boot. System time is that count plus a fixed boot date,
 * and ticks are the count divided by the timer increment. Waits turn their interval into an
 * absolute due time on this clock and block until it is reached, while scheduled callbacks are
 * handed to the scheduler and named by the key it returns.
 */
#include "platform/kernel/clock.h"

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {

// The machine boots at 2026-01-01 00:00 UTC in system time (100 ns units since 1601).
constexpr LONGLONG kBootSystemTime = 134116992000000000LL;
constexpr ULONG kTickIncrement = 10000;  // 1 ms timer resolution

}  // namespace

namespace plat {

// The clock moves under the scheduler's lock; its reading is one atomic load.
LONGLONG NowTicks() {
    return Scheduler::Get().Now();
}

VirtualDuration Now() {
    return VirtualDuration(NowTicks() * 100);
}

LONGLONG SystemTimeToVirtual(LONGLONG systemTime) {
    return systemTime - kBootSystemTime;
}

void RunFor(VirtualDuration duration) {
    LARGE_INTEGER interval;
    // A negative interval is relative: 1 ms is 1,000,000 ns and gives -10000.
    interval.QuadPart = -(duration.count() / 100);
    // A duration under 100 ns rounds to zero, which would be read as an absolute system time, so
    // it becomes the shortest relative wait.
    if (interval.QuadPart == 0) interval.QuadPart = -1;
    Scheduler& s = Scheduler::Get();
    const bool story = s.StoryRunning(true);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    // Ends the state only if the call above returned true.
    if (story) s.StoryRunning(false);
}

// The condition is tested before time passes and once more at the limit, so a zero limit still
// tests it. The last step is not shortened: a 2.5 ms limit with 1 ms steps ends at about 3 ms.
bool RunUntil(const std::function<bool()>& condition, VirtualDuration limit, VirtualDuration step) {
    LONGLONG end = NowTicks() + limit.count() / 100;
    while (!condition()) {
        if (NowTicks() >= end) return condition();
        RunFor(step);
    }
    return true;
}

ClockEvent ScheduleAt(LONGLONG due, std::function<void()> fn) {
    TimerKey key = Scheduler::Get().ScheduleCallback(due, std::move(fn));
    return ClockEvent{key.first, key.second};
}

ClockEvent ScheduleAt(LONGLONG due, void (*routine)(void*), void* context) {
    TimerKey key = Scheduler::Get().ScheduleCallback(due, routine, context);
    return ClockEvent{key.first, key.second};
}

ClockEvent ScheduleAt(LONGLONG due, void (*routine)(void*), bool (*inPlace)(void*), void* context) {
    TimerKey key = Scheduler::Get().ScheduleCallback(due, routine, inPlace, context);
    return ClockEvent{key.first, key.second};
}

// Due time and sequence together rebuild the key under which the callback was scheduled.
bool CancelScheduled(const ClockEvent& event) {
    return Scheduler::Get().CancelCallback(TimerKey{event.due, event.sequence});
}

}  // namespace plat

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = kBootSystemTime + plat::NowTicks();
}

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
    // Whole ticks only: 25,000 units are 2 ticks.
    tickCount->QuadPart = plat::NowTicks() / kTickIncrement;
}

ULONG KeQueryTimeIncrement() {
    return kTickIncrement;
}

ULONGLONG KeQueryInterruptTime() {
    return static_cast<ULONGLONG>(plat::NowTicks());
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    // 10 MHz matches the clock's 100 ns unit, so the counter needs no scaling.
    if (frequency) frequency->QuadPart = 10000000;
    LARGE_INTEGER now;
    now.QuadPart = plat::NowTicks();
    return now;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (KeGetCurrentIrql() > APC_LEVEL)
        plat::VerifierReport("KeDelayExecutionThread at IRQL %u", KeGetCurrentIrql());
    // Subtracting a negative interval adds it: -10000 at time 50000 is due at 60000. Other values
    // are system times, moved to the boot-based scale.
    LONGLONG due = interval->QuadPart < 0 ? plat::NowTicks() - interval->QuadPart
                                          : plat::SystemTimeToVirtual(interval->QuadPart);
    plat::WaitForTimeout(due);
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    plat::Scheduler& s = plat::Scheduler::Get();
    // Ten units to the microsecond, so a 50 µs stall is 500.
    LONGLONG delta = static_cast<LONGLONG>(microseconds) * 10;
    if (s.OnClockThread()) {
        // The clock cannot wait for itself: a stall in a clock callback moves time on directly.
        s.AdvanceInsideCallback(delta);
        return;
    }
    // A stall is allowed at any IRQL, so it must not trip the wait check.
    KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL) KeLowerIrql(PASSIVE_LEVEL);
    plat::WaitForTimeout(s.Now() + delta);
    if (irql != PASSIVE_LEVEL) {
        KIRQL old;
        KeRaiseIrql(irql, &old);
    }
}
