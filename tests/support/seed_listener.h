// Prints the schedule's seed after a failing test, so that the failure can be run again as it was.
#pragma once

namespace plat::test {

// Once per test program; the fixtures call it.
void InstallSeedListener();

}  // namespace plat::test
