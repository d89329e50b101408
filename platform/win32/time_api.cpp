/*
 * Both functions give the same virtual milliseconds, cut to 32 bits, so they wrap to 0.
 */
#include "platform/win32/time_api.h"

#include "platform/kernel/clock.h"

namespace {
constexpr LONGLONG kTicksPerMillisecond = 10000;
}  // namespace

DWORD timeGetTime() {
    return static_cast<DWORD>(plat::NowTicks() / kTicksPerMillisecond);
}

DWORD GetTickCount() {
    return timeGetTime();
}
