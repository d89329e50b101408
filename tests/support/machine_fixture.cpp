/*
 * Lets a test boot a simulated machine with its own options, then shuts it down and reports leaks
 * and untaken findings as failures.
 */
#include "tests/support/machine_fixture.h"

#include <cstdlib>

#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"
#include "tests/support/seed_listener.h"

namespace plat::test {

void MachineTest::SetUp() {
    InstallSeedListener();
    VerifierTakeFindings();
    VerifierSetHandler([](const std::string&) {});
}

sim::Machine& MachineTest::Boot(sim::MachineOptions options) {
    // A seed in the options wins over the one from SetSeed.
    if (!options.seed) options.seed = seed_;
    machine_ = std::make_unique<sim::Machine>(std::move(options));
    if (std::getenv("DX610_ECHO")) DebugSetEcho(true);
    return *machine_;
}

void MachineTest::ShutDown() {
    // TearDown calls this again after a test's own ShutDown and then finds nothing to do.
    if (!machine_) return;
    machine_.reset();
    // Read after the reset, since destroying the machine is what produces this report.
    std::string leaks = sim::Machine::LastShutdownLeaks();
    if (!leaks.empty()) ADD_FAILURE() << "pool left allocated after every device was removed:\n" << leaks;
}

void MachineTest::TearDown() {
    // Comes before the findings are taken, so that those made during the shutdown are included.
    ShutDown();
    for (const std::string& finding : VerifierTakeFindings()) ADD_FAILURE() << finding;
    VerifierSetHandler(nullptr);
}

std::vector<std::string> MachineTest::TakeFindings() {
    return VerifierTakeFindings();
}

}  // namespace plat::test
