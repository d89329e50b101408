// Which service serves which hardware ID, as installing a driver package records it, and the services'
// registry keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/io_types.h"

namespace plat {

constexpr char kServicesKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services";
constexpr char kEnumKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum";

// Writes the service key (Type, Start, ImagePath) and a DriverDatabase entry per hardware ID.
void DriverDatabaseInstall(std::string_view service, std::string_view imagePath,
                           const std::vector<std::string>& hardwareIds);
// The service of the first ID (in the order given: hardware IDs, then compatible IDs) that has one.
std::string DriverDatabaseMatch(const std::vector<std::u16string>& ids);

}  // namespace plat
