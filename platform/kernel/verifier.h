// The driver verifier of the simulated kernel: what the real kernel would punish is reported here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat {

// Reports a finding (printf format). The installed handler decides what happens: by default the
// message is printed and the process aborts; the test fixture records it and fails the test.
[[gnu::format(printf, 1, 2)]] void VerifierReport(const char* fmt, ...);

using VerifierHandler = std::function<void(const std::string& message)>;
void VerifierSetHandler(VerifierHandler handler);  // empty handler restores the default

// Findings recorded since the last take (also kept when a handler is installed).
std::vector<std::string> VerifierTakeFindings();

}  // namespace plat
