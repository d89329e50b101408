// Kernel debug output. Every line is kept so that tests and the rig can read what drivers printed.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"

// As the kernel's, one call prints at most 512 bytes; a call cut short ends its line.
[[gnu::format(printf, 1, 2)]] ULONG DbgPrint(PCSTR format, ...);
#define KdPrint(args) DbgPrint args
inline void DbgBreakPoint() {}

namespace plat {

// Completed lines, without their newline; text not yet ended by one waits per thread. The oldest
// lines are dropped beyond a large limit, so a long run with tracing on stays bounded.
std::vector<std::string> DebugLines();
std::vector<std::string> DebugTakeLines();
void DebugSetEcho(bool echo);  // also write each line to stderr
void DebugBoot();              // forgets the lines; the echo setting stays

}  // namespace plat
