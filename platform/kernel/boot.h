// Boot and shutdown of the simulated kernel. One kernel runs at a time in a process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace plat {

// Deterministic: the machine's threads take one turn at a time, in an order that follows from the seed.
// Free: they run at once, as the host schedules them (for ThreadSanitizer).
enum class ScheduleMode { Deterministic, Free };

struct BootOptions {
    double pace = 0;  // 0 runs as fast as possible, 1 paces the clock to real time
    // The seed of the deterministic schedule; none takes DX610_SEED from the environment, or a fixed
    // default.
    std::optional<uint64_t> seed;
    // None takes DX610_SCHEDULE from the environment ("free", or deterministic without it).
    std::optional<ScheduleMode> schedule;
    // How much virtual time may pass while the booting thread waits anywhere but in RunFor and
    // RunUntil before the run ends with every thread's wait; zero for no limit. A test that waits for
    // something that never comes fails at once instead of running the machine on for ever.
    std::chrono::nanoseconds waitLimit = std::chrono::minutes(2);
};

void KernelBoot(const BootOptions& options = {});
void KernelShutdown();
bool KernelRunning();
void SetPace(double pace);

// The seed of the kernel running now, or of the last one.
uint64_t ScheduleSeed();
bool DeterministicSchedule();
// A hash of the order in which the threads have taken turns since boot (deterministic schedule).
uint64_t InterleavingHash();
// The running kernel's schedule goes on from this seed (a kept machine that takes a new input).
void ReseedSchedule(uint64_t seed);

}  // namespace plat
