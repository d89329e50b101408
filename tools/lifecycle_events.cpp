/*
 * Puts the simulated machine through sleep, wake, removal and replugging, and measures in virtual
 * time how long the devices need to run again. Tick fires each event at most once, when the
 * elapsed seconds reach the time asked for. Sleep and Unplug act on the machine, wait in
 * AwaitRunning, print to out_ and add a sentence to told_. Summarise copies those sentences into
 * the summary, so it belongs after the last Tick. A failed event clears ok_, and nothing here sets
 * it again.
 */
#include "tools/lifecycle_events.h"

#include <chrono>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/pnp_manager.h"

namespace rig {
namespace {

using namespace std::chrono_literals;

constexpr auto kAsleepFor = 1s;   // a short nap of the computer
constexpr auto kOutFor = 500ms;   // the cable out of the socket
constexpr auto kStartLimit = 5s;  // for a device to come up again

// The device runs again: powered, configured, its FPGA loaded and its driver started.
bool Running(sim::Machine& m, size_t index) {
    const sim::DeviceState d = m.Device(index).State();
    if (!d.powered || !d.configuration || !d.fpga.configured) return false;
    PDEVICE_OBJECT pdo = m.DevicePdo(index);
    // A missing device object and a query without a result both leave info empty, which counts as
    // not running, so this can be polled while a device is still coming up.
    const auto info = pdo ? plat::PnpQueryDevice(pdo) : std::nullopt;
    return info && info->state == plat::PnpState::Started;
}

// True once the devices from `first` to `last` run again, false when they did not within the limit.
bool AwaitRunning(sim::Machine& m, size_t first, size_t last) {
    const auto all = [&] {
        for (size_t i = first; i <= last; ++i)
            if (!Running(m, i)) return false;
        return true;
    };
    // The limit covers the whole range together, not each device in turn.
    return m.RunUntil(all, kStartLimit);
}

// `since` must come from plat::Now(). The cast cuts off fractions, so 1.9 ms is told as 1 ms.
long long MsSince(plat::VirtualDuration since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(plat::Now() - since).count();
}

std::string Seconds(double s) {
    char text[32];
    snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

}  // namespace

bool AddDevices(sim::Machine& m, const LifecycleOptions& o, FILE* out) {
    if (o.devices < 2) return true;
    // Read before the device is added, so the time told includes the plugging itself.
    const auto plugged = plat::Now();
    const size_t index = m.AddDevice();
    const bool running = AwaitRunning(m, index, index);
    if (!running) {
        // Indexes count from 0 and ports from 1: index 1 is told as port 2.
        fprintf(out, "A second DX-610 was plugged in on USB port %zu; it did not start.\n", index + 1);
        return false;
    }
    fprintf(out, "A second DX-610 is plugged in on USB port %zu and started after %lld ms.\n", index + 1,
            MsSince(plugged));
    return true;
}

std::string Lifecycle::Tick(double ran) {
    std::string happened;
    // The event comes at the first call at or after its time: with sleepAt 2.0 and calls at 1.9
    // and 2.1, the sleep is told as at 2.1 s.
    if (options_.sleepAt && !slept_ && ran >= *options_.sleepAt) {
        // Set before the attempt, so a refused or failed sleep is not tried again on the next
        // call.
        slept_ = true;
        if (Sleep(ran)) happened = "slept";
    }
    if (options_.unplugAt && !unplugged_ && ran >= *options_.unplugAt) {
        unplugged_ = true;
        // When both events fall due in one call, the sleep goes first and this text replaces
        // "slept"; told_ still keeps both.
        if (Unplug(ran)) happened = "was pulled out";
    }
    return happened;
}

// True means the machine did sleep, even if a device stayed away afterwards; that failure shows in
// ok_ alone.
bool Lifecycle::Sleep(double at) {
    const NTSTATUS status = machine_.Sleep();
    // Tested before NT_SUCCESS, which would also reject this status. A refusal is a valid answer
    // of the driver and leaves ok_ as it was.
    if (status == STATUS_DEVICE_BUSY) {
        // The driver keeps the device awake while an application or client uses it.
        fprintf(out_, "At %s the computer asks to sleep; the driver refuses, the device is in use.\n",
                Seconds(at).c_str());
        told_.push_back("the sleep at " + Seconds(at) + " was refused: the device was in use");
        return false;
    }
    if (!NT_SUCCESS(status)) {
        fprintf(out_, "At %s the computer could not sleep: status 0x%08X.\n", Seconds(at).c_str(),
                static_cast<unsigned>(status));
        told_.push_back("the sleep at " + Seconds(at) + " failed");
        ok_ = false;
        return false;
    }
    fprintf(out_, "At %s the computer sleeps for %lld s; the device is powered down.\n", Seconds(at).c_str(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kAsleepFor).count()));
    machine_.RunFor(kAsleepFor);
    // Taken after the nap, so only the recovery is measured.
    const auto woke = plat::Now();
    machine_.Wake();
    // Every device has to be back, not just the first.
    const bool running = AwaitRunning(machine_, 0, machine_.DeviceCount() - 1);
    if (!running) {
        fprintf(out_, "The computer wakes; the device did not come back.\n");
        told_.push_back("slept at " + Seconds(at) + "; the device did not come back");
        ok_ = false;
        return true;
    }
    const long long ms = MsSince(woke);
    fprintf(out_, "The computer wakes; the device%s again after %lld ms.\n",
            machine_.DeviceCount() > 1 ? "s run" : " runs", ms);
    told_.push_back("slept at " + Seconds(at) + " and woke; the device ran again after " +
                    std::to_string(ms) + " ms");
    return true;
}

bool Lifecycle::Unplug(double at) {
    fprintf(out_, "At %s the DX-610 on USB port 1 is pulled out.\n", Seconds(at).c_str());
    machine_.Unplug(0);
    // Lets the PnP manager settle after the removal before the time out of the socket starts and a
    // new device takes the same index.
    plat::PnpWaitIdle();
    machine_.RunFor(kOutFor);
    const auto plugged = plat::Now();
    machine_.PlugNewDevice(0);
    // Only device 0 was replaced, so a second device is not waited for.
    const bool running = AwaitRunning(machine_, 0, 0);
    if (!running) {
        fprintf(out_, "A DX-610 is plugged in again; it did not start.\n");
        told_.push_back("pulled out at " + Seconds(at) + "; the new device did not start");
        ok_ = false;
        return true;
    }
    const long long ms = MsSince(plugged);
    fprintf(out_, "A DX-610 is plugged in again and started after %lld ms.\n", ms);
    told_.push_back("pulled out at " + Seconds(at) + " and plugged in again; it started after " +
                    std::to_string(ms) + " ms");
    return true;
}

void Lifecycle::Summarise(double ran, RunSummary& summary) const {
    std::vector<std::string> lines = {options_.devices == 2 ? "two DX-610s, on USB ports 1 and 2"
                                                            : "one DX-610, on USB port 1"};
    lines.insert(lines.end(), told_.begin(), told_.end());
    // Reports an event that was asked for but never fell due. With sleepAt 10 and a run that ended
    // at 4, the line reads "no sleep: the run ended at 4.0 s, before 10.0 s". A refused sleep
    // counts as done here, since its flag is set.
    const auto missed = [&](const char* what, const std::optional<double>& at, bool done) {
        if (at && !done)
            lines.push_back(std::string("no ") + what + ": the run ended at " + Seconds(ran) + ", before " +
                            Seconds(*at));
    };
    missed("sleep", options_.sleepAt, slept_);
    missed("removal", options_.unplugAt, unplugged_);
    // The machine first, then what the sessions saw of it.
    summary.machine.insert(summary.machine.begin(), lines.begin(), lines.end());
}

}  // namespace rig
