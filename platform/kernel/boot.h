// Boot and shutdown of the simulated kernel. One kernel runs at a time in a process.
#pragma once

#include <cstdint>
#include <optional>

namespace plat {

struct BootOptions {
    double pace = 0;  // 0 runs as fast as possible, 1 paces the clock to real time
    // The seed of the deterministic schedule; none takes DX610_SEED from the environment, or a fixed
    // default. DX610_SCHEDULE=free runs the threads at once instead.
    std::optional<uint64_t> seed;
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
