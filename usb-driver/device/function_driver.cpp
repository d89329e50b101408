#include "usb-driver/device/function_driver.h"

#include "platform/kernel/power_manager.h"
#include "platform/kernel/process_notify.h"
#include "usb-driver/audio/host_interface.h"
#include "usb-driver/device/function_device.h"

namespace {

constexpr char16_t DEVICE_NAME_PREFIX[] = u"\\Device\\DX610Fdo";

// "\Device\DX610Fdo" and the unit in decimal.
void DeviceName(ULONG unit, WCHAR (&name)[32]) {
    ULONG length = 0;
    for (const char16_t* c = DEVICE_NAME_PREFIX; *c; ++c) name[length++] = *c;
    WCHAR digits[10];
    ULONG count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(u'0' + unit % 10);
        unit /= 10;
    } while (unit);
    while (count) name[length++] = digits[--count];
    name[length] = 0;
}

// A process that ends while it owns ASIO blocks gives them up before its address space goes; a copy
// of its handle in another process would otherwise keep them, with no clean-up to come.
void OnProcessNotify(PEPROCESS process, HANDLE, PPS_CREATE_NOTIFY_INFO createInfo) {
    if (!createInfo) ReleaseAsioChannelsOf(process);
}

}  // namespace

NTSTATUS FunctionDriver::DriverEntry(PUNICODE_STRING) {
    nextUnit = 0;
    InitAsioChannelList();
    return PsSetCreateProcessNotifyRoutineEx(OnProcessNotify, FALSE);
}

void FunctionDriver::Unload() {
    PsSetCreateProcessNotifyRoutineEx(OnProcessNotify, TRUE);
    DestroyAllDevices();
}

NTSTATUS FunctionDriver::AddDevice(PDEVICE_OBJECT pdo) {
    WCHAR name[32];
    DeviceName(nextUnit, name);
    auto* device = new (name, FILE_DEVICE_UNKNOWN, 0, DO_POWER_PAGABLE | DO_DIRECT_IO, FALSE)
        FunctionDevice(pdo, nextUnit);
    if (!device) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = device->ConstructionStatus();
    if (!NT_SUCCESS(status)) {
        delete device;
        return status;
    }
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    PoSetPowerState(device->DeviceObject(), DevicePowerState, d0);
    device->SetCurrentPowerState(PowerDeviceD0);
    ++nextUnit;
    PublishHostInterface(*device);
    return status;
}
