// The pool failures DX610Wdm's sweeps arm at each site in turn: any allocation, the driver's own and
// port-class's.
#pragma once

#include <functional>

#include "platform/kernel/pool.h"
#include "wdm-driver/adapter/forward_unknown.h"

namespace wdm::test {

inline constexpr ULONG kPortClassTag = plat::PoolTag("PcCl");

struct PoolSweep {
    const char* what;
    std::function<void(ULONG)> arm;  // fails the k-th allocation it names
};

inline const PoolSweep kPoolSweeps[] = {
    {"of any tag", [](ULONG k) { plat::PoolFailAfter(k); }},
    {"of DX610Wdm's tag", [](ULONG k) { plat::PoolFailTagAfter(AUDIO_POOL_TAG, k, 1); }},
    {"of port-class's tag", [](ULONG k) { plat::PoolFailTagAfter(kPortClassTag, k, 1); }},
};

}  // namespace wdm::test
