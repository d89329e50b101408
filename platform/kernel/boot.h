// Boot and shutdown of the simulated kernel. One kernel runs at a time in a process.
#pragma once

namespace plat {

struct BootOptions {
    double pace = 0;  // 0 runs as fast as possible, 1 paces the clock to real time
};

void KernelBoot(const BootOptions& options = {});
void KernelShutdown();
bool KernelRunning();
void SetPace(double pace);

}  // namespace plat
