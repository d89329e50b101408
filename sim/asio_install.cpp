/*
 * Writes two registry entries, a COM class key and an ASIO driver key, linked by the text of one
 * class identifier.
 */
#include "sim/asio_install.h"

#include "asio/driver/driver_ids.h"
#include "platform/asio/asio_interface.h"
#include "platform/com/com_api.h"
#include "platform/kernel/registry.h"

namespace sim {
namespace {

std::string ClassKey() {
    return std::string(plat::com::kClassesRoot) + "\\CLSID\\" + plat::com::GuidText(CLSID_AsioDriver);
}
std::string DriverKey() {
    return std::string(kAsioDriversKey) + "\\" + kAsioDriverName;
}

}  // namespace

void InstallAsioDriver(const std::string& modulePath) {
    plat::RegistrySetString(ClassKey(), "", "Velmor USB Audio");
    plat::RegistrySetString(ClassKey() + "\\InprocServer32", "", modulePath);
    // COM then creates the object in a single-threaded apartment, even for a multithreaded caller.
    plat::RegistrySetString(ClassKey() + "\\InprocServer32", "ThreadingModel", "Apartment");
    // Hosts go from this text to the COM class, so it must match the identifier in ClassKey.
    plat::RegistrySetString(DriverKey(), "CLSID", plat::com::GuidText(CLSID_AsioDriver));
    plat::RegistrySetString(DriverKey(), "Description", kAsioDriverName);
}

}  // namespace sim
