// Loads kernel drivers: a service's shared library (its ImagePath) with its DriverEntry, or a driver
// built into the process; unloads them with the checks a driver verifier makes at unload.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/io_types.h"

namespace plat {

// A driver linked into the process, loaded for the service without a module.
void RegisterBuiltinDriver(std::string_view service, PDRIVER_INITIALIZE entry);

// The driver object of the service, loading it first when needed: DriverEntry runs with the service's
// registry path. A failing DriverEntry unloads the module again.
NTSTATUS LoadDriver(std::string_view service, PDRIVER_OBJECT* driver);
// DriverUnload, then the checks: device objects left, IRPs still pending in it, pool that the module
// allocated and never freed. Then the module goes; its file stays mapped for the next load
// (driver_image.h).
void UnloadDriver(PDRIVER_OBJECT driver);

PDRIVER_OBJECT FindLoadedDriver(std::string_view service);
std::vector<std::string> LoadedDrivers();  // services, in load order
bool IsLoadedDriver(PDRIVER_OBJECT driver);

void ModuleLoaderBoot();
void ModuleLoaderShutdown();  // drivers still loaded are unloaded

}  // namespace plat
