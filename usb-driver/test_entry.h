// A direct way in for tests, exported by the module beside DriverEntry: what a device made of its
// settings, and register writes submitted as the surface engine submits them. The record is plain
// data so that a test can read it without the driver's headers behind it.
#pragma once

#include <cstdint>

#include "platform/kernel/io_types.h"

struct Dx610DeviceProbe {
    uint32_t unit;
    uint32_t audioMode;
    uint32_t asioBufferSize;
    uint32_t blockSize;
    uint32_t inputMode;
    uint32_t bootSnapshot;
    uint32_t recallAtBoot;
    uint32_t noWdm;
    uint32_t hasChild;
    uint32_t tunerInputChannel;
    uint32_t tuningStandard;
    uint32_t hasSurface;
    uint32_t masterFaderMode;  // as the start handed them to the surface state
    uint32_t surfaceProtocol;
    uint32_t settingsWriterRunning;
    uint32_t registerWritePool;  // 1 when the pool exists
    uint32_t registerWritesFree;
    int32_t requestsInFlight;    // the device's own count included
    uint32_t diagEnabled;
};

// Both fail with STATUS_INVALID_PARAMETER when fdo is not a function device of this driver.
using Dx610ProbeDeviceFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610DeviceProbe* probe);
using Dx610SubmitRegisterWriteFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, const void* bytes, ULONG length);

inline constexpr char DX610_PROBE_DEVICE_EXPORT[] = "DX610TestProbeDevice";
inline constexpr char DX610_SUBMIT_REGISTER_WRITE_EXPORT[] = "DX610TestSubmitRegisterWrite";
