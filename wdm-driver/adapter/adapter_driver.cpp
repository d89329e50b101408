#include "platform/kernel/io_device.h"
#include "platform/kernel/rtl_string.h"
#include "wdm-driver/adapter/adapter_device.h"

namespace {

NTSTATUS StartDeviceCallback(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resourceList) {
    AdapterDevice* device = AdapterDevice::FromFdo(fdo);
    // An add-device whose holder could not be made leaves the FDO without an adapter device.
    if (!device) return STATUS_NO_SUCH_DEVICE;
    return device->AdapterStartDevice(irp, resourceList);
}

}  // namespace

NTSTATUS AdapterDriver::DriverEntry(PUNICODE_STRING registryPath) {
    const NTSTATUS status =
        PcInitializeAdapterDriver(DriverObject(), registryPath, DriverBase::AddDeviceGlue);
    nextUnit = 0;
    return status;
}

// The adapter devices whose start never bound the transport were never torn down.
void AdapterDriver::Unload() {
    DestroyAllDevices();
}

NTSTATUS AdapterDriver::AddDevice(PDEVICE_OBJECT pdo) {
    NTSTATUS status = PcAddAdapterDevice(DriverObject(), pdo, StartDeviceCallback, ADAPTER_MAX_SUBDEVICES,
                                         ADAPTER_FDO_EXTENSION_SIZE);
    if (!NT_SUCCESS(status)) return status;
    PDEVICE_OBJECT fdo = pdo->AttachedDevice;
    char16_t name[32];
    const char16_t prefix[] = u"\\Device\\DX610Wdm";
    size_t length = 0;
    for (; prefix[length]; ++length) name[length] = prefix[length];
    char16_t digits[12];
    size_t count = 0;
    ULONG unit = nextUnit;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + unit % 10);
        unit /= 10;
    } while (unit);
    while (count) name[length++] = digits[--count];
    name[length] = 0;

    auto* device = new (reinterpret_cast<PCWSTR>(name), FILE_DEVICE_UNKNOWN, 0,
                        DO_DIRECT_IO | DO_POWER_PAGABLE, FALSE) AdapterDevice(fdo, pdo, nextUnit);
    if (!device) return STATUS_INSUFFICIENT_RESOURCES;
    status = device->ConstructionStatus();
    if (!NT_SUCCESS(status)) {
        AdapterDevice::ForgetFdo(fdo);
        delete device;
        return status;
    }
    ++nextUnit;
    return status;
}
