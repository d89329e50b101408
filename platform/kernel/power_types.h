// Power states, the power IRP codes and the records that power requests carry.
#pragma once

#include "platform/kernel/ntdef.h"

// The order carries meaning: PowerSleep checks its argument by comparing against the working and
// shutdown values.
enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7,
};
// Must equal PowerSystemMaximum, as it sizes arrays indexed by system state.
constexpr ULONG POWER_SYSTEM_MAXIMUM = 7;

// Each value is one more than the D number: D3 is 4.
enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5,
};

enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

// Nothing inside tells which member is valid; the POWER_STATE_TYPE passed along does. A 4 is
// either PowerSystemSleeping3 or PowerDeviceD3.
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

enum POWER_ACTION {
    PowerActionNone = 0,
    PowerActionReserved = 1,
    PowerActionSleep = 2,
    PowerActionHibernate = 3,
    PowerActionShutdown = 4,
    PowerActionShutdownReset = 5,
    PowerActionShutdownOff = 6,
    PowerActionWarmEject = 7,
};

struct SYSTEM_POWER_STATE_CONTEXT {
    ULONG ContextAsUlong;
};

// Minor codes of IRP_MJ_POWER.
constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;
