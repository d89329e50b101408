/*
 * Boots the simulated machine with chosen registry values and lets tests call straight into the
 * driver. BootWith wraps the settings in a hook that writes them before the devices exist, so the
 * driver finds them when it starts. The probe, register and surface calls then look the function
 * device up by its unit name and pass it to a named export of the test driver module, so they need
 * a booted machine.
 */
#include "tests/dx610/dx610_fixture.h"

#include <algorithm>

#include "platform/kernel/io_device.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"

namespace dx610::test {
namespace {

std::u16string FdoName(unsigned unit) {
    std::string text = "\\Device\\DX610Fdo" + std::to_string(unit);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

RegistrySetting RegistrySetting::Dword(const std::string& name, uint32_t value) {
    std::vector<uint8_t> data(4);
    // Lowest byte first, as REG_DWORD is stored: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
    return {sim::kDx610ParametersPath, name, REG_DWORD, data};
}

RegistrySetting RegistrySetting::String(const std::string& name, const std::string& value) {
    std::vector<uint8_t> data;
    // Each char becomes one little-endian UTF-16 unit with a zero high byte, which is right for
    // ASCII text only. "AB" ends up as 41 00 42 00 00 00, terminator included.
    for (char c : value) {
        data.push_back(static_cast<uint8_t>(c));
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return {sim::kDx610ParametersPath, name, REG_SZ, data};
}

RegistrySetting RegistrySetting::Binary(const std::string& name, std::vector<uint8_t> data) {
    return {sim::kDx610ParametersPath, name, REG_BINARY, std::move(data)};
}

void JoinSystemThread(HANDLE thread) {
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    // The object reference taken above keeps the thread object valid, so the wait no longer needs
    // the handle.
    ZwClose(thread);
    KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(object);
}

sim::Machine& Dx610Test::BootWith(const std::vector<RegistrySetting>& settings, sim::MachineOptions options) {
    if (options.driverModule.empty()) options.driverModule = DX610_TEST_DRIVER_PATH;
    // The hook holds its own copy of the settings. The caller's hook is moved into it before the
    // assignment replaces it, and runs last, so it can still overwrite a setting.
    options.beforeDevices = [settings, before = std::move(options.beforeDevices)] {
        for (const RegistrySetting& s : settings) {
            plat::RegistryCreateKeyPath(s.path);
            plat::RegistrySetValue(s.path, s.name, s.type, s.data.data(), s.data.size());
        }
        if (before) before();
    };
    return Boot(std::move(options));
}

PDEVICE_OBJECT Dx610Test::Fdo(unsigned unit) {
    PDEVICE_OBJECT device = plat::IoReferenceDeviceByName(FdoName(unit));
    if (device) ObDereferenceObject(device);  // the machine keeps it while the test looks
    return device;
}

Dx610DeviceProbe Dx610Test::Probe(unsigned unit) {
    Dx610DeviceProbe probe{};
    // A failed call is recorded without ending the test; the caller then gets the zeroed probe
    // unless the entry filled it.
    NTSTATUS status = CallEntry<Dx610ProbeDeviceFunction>(DX610_PROBE_DEVICE_EXPORT, Fdo(unit), &probe);
    EXPECT_EQ(status, STATUS_SUCCESS) << "no function device of unit " << unit;
    return probe;
}

NTSTATUS Dx610Test::WriteRegisters(std::span<const uint8_t> bytes, unsigned unit) {
    return CallEntry<Dx610SubmitRegisterWriteFunction>(DX610_SUBMIT_REGISTER_WRITE_EXPORT, Fdo(unit),
                                                       static_cast<const void*>(bytes.data()),
                                                       static_cast<ULONG>(bytes.size()));
}

SurfaceState* Dx610Test::SurfaceRecord(unsigned unit) {
    SurfaceState* record = nullptr;
    NTSTATUS status = CallEntry<Dx610SurfaceRecordFunction>(DX610_SURFACE_RECORD_EXPORT, Fdo(unit), &record);
    EXPECT_EQ(status, STATUS_SUCCESS) << "no surface state of unit " << unit;
    return record;
}

NTSTATUS Dx610Test::SurfaceCall(Dx610SurfaceCall& call, unsigned unit) {
    return CallEntry<Dx610SurfaceCallFunction>(DX610_SURFACE_CALL_EXPORT, Fdo(unit), &call);
}

bool Dx610Test::SettleRegisterWrites(unsigned unit) {
    constexpr uint32_t kPoolInitial = 32;
    using namespace std::chrono_literals;
    return M().RunUntil([&] { return Probe(unit).registerWritesFree >= kPoolInitial; }, 1s);
}

size_t Dx610Test::DriverDeviceObjects(unsigned unit) {
    PDEVICE_OBJECT fdo = Fdo(unit);
    if (!fdo) return 0;
    size_t count = 0;
    // Walks the driver's whole device list; the unit only serves to find the driver object, and
    // without that unit the count is 0.
    for (PDEVICE_OBJECT d = fdo->DriverObject->DeviceObject; d; d = d->NextDevice) ++count;
    return count;
}

bool Dx610Test::DriverLoaded() const {
    std::vector<std::string> loaded = plat::LoadedDrivers();
    return std::find(loaded.begin(), loaded.end(), "DX610") != loaded.end();
}

}  // namespace dx610::test
