// Boot and shutdown of the I/O manager, the PnP manager, the power manager and the module loader.
// Boot runs after the registry, the threads and the work queue; shutdown before the work queue stops.
#pragma once

namespace plat {

void IoBoot();  // once per kernel; a second call does nothing
// Removes every device, unloads every driver (with the verifier's unload checks) and reports IRPs that
// were never completed.
void IoShutdown();

}  // namespace plat
