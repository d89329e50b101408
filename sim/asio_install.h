// What the ASIO driver's installer leaves on a machine: the module, registered as the COM class's
// in-process server, and the driver's entry among the ASIO drivers that hosts list.
#pragma once

#include <string>

namespace sim {

void InstallAsioDriver(const std::string& modulePath);

}  // namespace sim
