/*
 * Starts the simulated kernel's parts in a fixed order and stops them roughly in reverse, except
 * that threads end before the scheduler in both directions' listing. The running flag is set after
 * the last part is up and cleared before the first goes down, so a repeated shutdown does nothing.
 */
#include "platform/kernel/boot.h"

#include "platform/kernel/debug.h"
#include "platform/kernel/io_boot.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/workqueue.h"
#include "platform/usb/usb_bus.h"

namespace plat {
namespace {
bool g_running = false;
}

void KernelBoot(const BootOptions& options) {
    DebugBoot();
    PoolBoot();
    ObBoot();
    RegistryBoot();
    ThreadBoot();
    Scheduler::Get().Boot(options.pace);
    WorkQueueBoot();
    IoBoot();
    g_running = true;
}

void KernelShutdown() {
    if (!g_running) return;
    g_running = false;
    IoShutdown();
    usb::UsbBusShutdown();
    WorkQueueShutdown();
    ThreadShutdown();
    Scheduler::Get().Shutdown();
    RegistryShutdown();
    ObShutdown();
    // Debug output has no shutdown step: its lines stay readable until the next boot.
    PoolShutdown();
}

bool KernelRunning() { return g_running; }

void SetPace(double pace) { Scheduler::Get().SetPace(pace); }

}  // namespace plat
