// What the sample driver offers its callers: its interface class, its request codes and records, and
// the registry switches it reads under its service key's "Parameters".
#pragma once

#include "platform/kernel/io_types.h"

// {3C1D9E57-6B2A-4F0E-9A41-7D2C5E8B1F60}
inline constexpr GUID SampleInterfaceGuid = {
    0x3C1D9E57, 0x6B2A, 0x4F0E, {0x9A, 0x41, 0x7D, 0x2C, 0x5E, 0x8B, 0x1F, 0x60}};

// The input, reversed.
constexpr ULONG IOCTL_SAMPLE_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// A SampleStats record.
constexpr ULONG IOCTL_SAMPLE_GET_STATS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS);
// Waits in the driver until the handle is cleaned up or the device goes.
constexpr ULONG IOCTL_SAMPLE_WAIT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct SampleStats {
    uint32_t creates;
    uint32_t cleanups;
    uint32_t closes;
    uint32_t starts;
    uint32_t sleeps;
    uint32_t powerUps;
    uint32_t openHandles;
    uint32_t requestorMode;
    uint32_t requestor32Bit;
    uint32_t requestorProcessId;
};
static_assert(sizeof(SampleStats) == 40);

// REG_DWORD switches of the sample device, read when it is constructed.
#define SAMPLE_PARAMETER_FAIL_START u"FailStart"           // the start handler fails
#define SAMPLE_PARAMETER_VETO_SLEEP u"VetoSleep"           // QueryPowerHandler refuses
#define SAMPLE_PARAMETER_LEAK_ON_REMOVE u"LeakOnRemove"    // the removal forgets a pool block...
#define SAMPLE_VALUE_LEAKED_BLOCK u"LeakedBlock"           // ...and writes its address here (REG_QWORD)
#define SAMPLE_PARAMETER_STOP_WHILE_OPEN u"StopWhileOpen"  // query-stop and query-remove ignore open handles
#define SAMPLE_PARAMETER_CHILD u"Child"                    // a child device is reported on the bus

constexpr char kSampleChildHardwareId[] = "SAMPLE_CHILD";
#define SAMPLE_PARAMETER_POWER_UP_ON_WAKE u"PowerUpOnWake"  // D0 again at every wake, not on demand
