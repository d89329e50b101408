// Time of the simulated machine. Everything that knows time reads the one virtual clock.
#pragma once

#include <chrono>
#include <functional>

#include "platform/kernel/ntdef.h"

void KeQuerySystemTime(PLARGE_INTEGER currentTime);
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
// Allowed at any IRQL; blocks in virtual time like a delay (a real busy-wait would stop the clock).
void KeStallExecutionProcessor(ULONG microseconds);

namespace plat {

using VirtualDuration = std::chrono::nanoseconds;

LONGLONG NowTicks();  // 100 ns units since boot
VirtualDuration Now();
LONGLONG SystemTimeToVirtual(LONGLONG systemTime);

// Lets the machine run for this long of virtual time; the calling thread waits meanwhile.
void RunFor(VirtualDuration duration);
// Runs until the condition holds (checked every step of virtual time) or the limit passes.
bool RunUntil(const std::function<bool()>& condition, VirtualDuration limit,
              VirtualDuration step = std::chrono::milliseconds(1));

// Runs fn on the clock thread when the clock reaches the given time (100 ns units since boot).
struct ClockEvent {
    LONGLONG due = 0;
    uint64_t sequence = 0;
};
ClockEvent ScheduleAt(LONGLONG due, std::function<void()> fn);
// The same with a plain routine and its context: for what runs every frame, no function object.
ClockEvent ScheduleAt(LONGLONG due, void (*routine)(void*), void* context);
// The same, with a form of the routine that a thread stepping the clock in place may run instead of
// the clock thread: inPlace does the work and returns true, or changes nothing and returns false (the
// clock then runs the routine). It may schedule, but neither wake a thread nor wait.
ClockEvent ScheduleAt(LONGLONG due, void (*routine)(void*), bool (*inPlace)(void*), void* context);
bool CancelScheduled(const ClockEvent& event);

}  // namespace plat
