// A machine with the DX-610 plugged in and the DX610 driver loaded, with the settings a test writes
// under the service's "Parameters" before the device is constructed, and the driver's test entries.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/module_entry.h"
#include "usb-driver/test/test_entry.h"

namespace dx610::test {

struct RegistrySetting {
    std::string path;
    std::string name;
    ULONG type;
    std::vector<uint8_t> data;

    static RegistrySetting Dword(const std::string& name, uint32_t value);  // under "Parameters"
    static RegistrySetting String(const std::string& name, const std::string& value);
    static RegistrySetting Binary(const std::string& name, std::vector<uint8_t> data);
};

// The test module's export, called in this thread.
template <class Function, class... Args>
NTSTATUS CallEntry(const char* name, Args... args) {
    return plat::test::CallModuleEntry<Function>(DX610_TEST_DRIVER_PATH, "DX610", name, args...);
}

// Waits until the system thread of the handle has ended, and closes the handle.
void JoinSystemThread(HANDLE thread);

class Dx610Test : public plat::test::MachineTest {
  protected:
    sim::Machine& BootWith(const std::vector<RegistrySetting>& settings, sim::MachineOptions options = {});

    // The function device object of the unit (\Device\DX610Fdo<unit>); null when there is none.
    PDEVICE_OBJECT Fdo(unsigned unit = 0);
    Dx610DeviceProbe Probe(unsigned unit = 0);
    NTSTATUS WriteRegisters(std::span<const uint8_t> bytes, unsigned unit = 0);
    // The device's surface state, and one operation on it (or on call.record) in this thread.
    SurfaceState* SurfaceRecord(unsigned unit = 0);
    NTSTATUS SurfaceCall(Dx610SurfaceCall& call, unsigned unit = 0);
    // Runs until the register writes in flight (the start's among them) are back in the pool.
    bool SettleRegisterWrites(unsigned unit = 0);
    // The device objects the driver still has (its function devices and their children).
    size_t DriverDeviceObjects(unsigned unit = 0);
    bool DriverLoaded() const;
};

}  // namespace dx610::test
