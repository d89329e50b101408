// The power manager: device power IRPs that drivers request, the bookkeeping of device power states,
// and the machine's sleep and wake, which send the system power IRPs in the order Windows does: every
// query first and the sets after, children before parents going down, parents first coming back.
#pragma once

#include "platform/kernel/io_types.h"

using REQUEST_POWER_COMPLETE = void(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                                    PVOID context, PIO_STATUS_BLOCK ioStatus);
using PREQUEST_POWER_COMPLETE = REQUEST_POWER_COMPLETE*;

// A device power IRP (IRP_MN_SET_POWER or IRP_MN_QUERY_POWER with a device state) sent to the top of
// the device's stack; the completion function runs when it ends, then the IRP is freed.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);
// Records the device's new power state; returns the one before.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE type, POWER_STATE state);

namespace plat {

// Queries every started device (children first) for the state; the first refusal keeps the machine
// awake: the devices queried hear the working state again, and the refusal is returned. Otherwise
// every device is set to the state, children first.
NTSTATUS PowerSleep(SYSTEM_POWER_STATE state = PowerSystemSleeping3);
// Sets every started device back to the working state, parents first.
void PowerWake();
SYSTEM_POWER_STATE PowerSystemState();
DEVICE_POWER_STATE PoDevicePowerState(PDEVICE_OBJECT deviceObject);  // as PoSetPowerState recorded it

void PowerBoot();

}  // namespace plat
