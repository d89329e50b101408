/*
 * Records in the registry which service handles a hardware ID and looks that up again. Installing
 * writes one key per ID whose "Service" value names the service, so matching needs only one read
 * per ID and takes the first usable answer.
 */
#include "platform/kernel/pnp_driver_database.h"

#include "platform/kernel/registry.h"

namespace plat {
namespace {
constexpr char kDeviceIds[] = "\\Registry\\Machine\\System\\DriverDatabase\\DeviceIds";
}

void DriverDatabaseInstall(std::string_view service, std::string_view imagePath,
                           const std::vector<std::string>& hardwareIds) {
    std::string key = std::string(kServicesKey) + "\\" + std::string(service);
    RegistrySetDword(key, "Type", 1);   // kernel driver
    RegistrySetDword(key, "Start", 3);  // on demand, by the PnP manager
    RegistrySetString(key, "ImagePath", imagePath, REG_EXPAND_SZ);
    // Installing the same ID again overwrites its "Service" value, so the last installed service
    // gets the device.
    for (const std::string& id : hardwareIds)
        RegistrySetString(std::string(kDeviceIds) + "\\" + id, "Service", service);
}

std::string DriverDatabaseMatch(const std::vector<std::u16string>& ids) {
    for (const std::u16string& id : ids) {
        std::optional<RegistryValue> value =
            RegistryGetValue(std::string(kDeviceIds) + "\\" + ToUtf8(id), "Service");
        if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) continue;
        // The data size is in bytes, so it is halved; stored terminators are then trimmed, and a
        // name left empty counts as no match.
        std::u16string service(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2);
        while (!service.empty() && service.back() == 0) service.pop_back();
        if (!service.empty()) return ToUtf8(service);
    }
    return {};
}

}  // namespace plat
