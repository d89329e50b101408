/*
 * Boots a fresh kernel around each test and turns what the test leaves behind into failures.
 * Findings collect in the verifier until taken, so one that a test takes itself is gone when
 * TearDown looks.
 */
#include "tests/support/kernel_fixture.h"

#include <cstdlib>

#include "platform/kernel/boot.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"
#include "tests/support/seed_listener.h"

namespace plat::test {

void KernelTest::SetUp() {
    InstallSeedListener();
    // Drops findings left from before this test, so that they are not charged to it.
    VerifierTakeFindings();
    VerifierSetHandler([](const std::string&) {});  // recorded; judged at the end of the test
    KernelBoot();
    if (std::getenv("DX610_ECHO")) DebugSetEcho(true);
    AttachCurrentThread("test");
}

void KernelTest::TearDown() {
    DetachCurrentThread();
    // Pool is read while the kernel still runs, but findings only after the shutdown, so that
    // those the shutdown causes count too.
    std::string leaks = PoolLeakReport();
    KernelShutdown();
    for (const std::string& finding : VerifierTakeFindings()) ADD_FAILURE() << finding;
    if (!leaks.empty()) ADD_FAILURE() << "pool left allocated at the end of the test:\n" << leaks;
    VerifierSetHandler(nullptr);
}

std::vector<std::string> KernelTest::TakeFindings() {
    return VerifierTakeFindings();
}

bool KernelTest::TookOneFinding(const std::string& text) {
    std::vector<std::string> findings = TakeFindings();
    // None gives a plain false; several are each added as failures, because taking them hid them
    // from TearDown.
    if (findings.size() != 1) {
        for (const std::string& f : findings) ADD_FAILURE() << "finding: " << f;
        return false;
    }
    return findings[0].find(text) != std::string::npos;
}

}  // namespace plat::test
