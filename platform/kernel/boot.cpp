/*
 * Brings the simulated kernel's subsystems up in a fixed order and takes them down again, with one
 * flag telling whether a machine is up. Pool, objects, registry and threads come before the
 * scheduler; work queues and I/O start only once the scheduler runs and the booting thread is
 * attached to it. Shutdown begins at the I/O end and finishes with the pool. The other functions
 * mostly forward to the scheduler singleton.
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
#include "platform/win32/resource_failure.h"

namespace plat {
namespace {
bool g_running = false;
}

void KernelBoot(const BootOptions& options) {
    DebugBoot();
    PoolBoot();
    win32::UserClearFailures();  // a test that ended armed arms nothing in the next machine
    ObBoot();
    RegistryBoot();
    ThreadBoot();
    ScheduleOptions schedule = ScheduleOptionsFromEnvironment();
    // A seed or mode given in the options wins over the environment's.
    if (options.seed) schedule.seed = *options.seed;
    if (options.schedule) schedule.mode = *options.schedule;
    Scheduler::Get().Boot(options.pace, schedule);
    // The booting thread takes part from here, so the threads the boot starts take their turns in order.
    AttachCurrentThread("boot");
    // Nanoseconds to 100 ns units: the default two minutes become 1,200,000,000.
    Scheduler::Get().WatchStory(options.waitLimit.count() / 100);
    WorkQueueBoot();
    IoBoot();
    g_running = true;
}

uint64_t ScheduleSeed() {
    return Scheduler::Get().Seed();
}
bool DeterministicSchedule() {
    return Scheduler::Get().Deterministic();
}
uint64_t InterleavingHash() {
    return Scheduler::Get().InterleavingHash();
}
void ReseedSchedule(uint64_t seed) {
    Scheduler::Get().Reseed(seed);
}

void KernelShutdown() {
    // A repeated shutdown, or one without a boot, ends here.
    if (!g_running) return;
    g_running = false;
    DetachCurrentThread();
    IoShutdown();
    usb::UsbBusShutdown();
    WorkQueueShutdown();
    ThreadShutdown();
    Scheduler::Get().Shutdown();
    RegistryShutdown();
    ObShutdown();
    PoolShutdown();
}

bool KernelRunning() {
    return g_running;
}

void SetPace(double pace) {
    Scheduler::Get().SetPace(pace);
}

}  // namespace plat
