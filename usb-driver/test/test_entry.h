// A direct way in for tests, exported by the test module beside DriverEntry: what a device made of its
// settings, register writes submitted as the surface engine submits them, and the surface state with
// the operations on it. The records are plain data so that a test can read them without the driver's
// headers behind it; only the surface state itself is the driver's record
// (usb-driver/surface/surface_state.h).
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
    int32_t requestsInFlight;  // the device's own count included
    uint32_t diagEnabled;
};

// Both fail with STATUS_INVALID_PARAMETER when fdo is not a function device of this driver.
using Dx610ProbeDeviceFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610DeviceProbe* probe);
using Dx610SubmitRegisterWriteFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, const void* bytes, ULONG length);

inline constexpr char DX610_PROBE_DEVICE_EXPORT[] = "DX610TestProbeDevice";
inline constexpr char DX610_SUBMIT_REGISTER_WRITE_EXPORT[] = "DX610TestSubmitRegisterWrite";

// The surface state's operations, run in the caller's thread at the caller's IRQL.
enum class Dx610SurfaceOperation : uint32_t {
    CreateRecord,          // a new record of the device's into record, seen by nothing else; PASSIVE_LEVEL
    FreeRecord,            // record
    GetMonitorMix,         // into bytes
    SendMonitorGain,       // channel, master index
    SetDirectMonitorGain,  // channel, gain, pan
    StartRequestedSwitchRamp,  // result: started
    StepSwitchRamp,            // result: the LEDs must be refreshed
    ResetMixer,
    RestoreDeviceRegisters,
    RefreshLeds,
    SendLedRegisters,
    SetLedBit,            // LED, mode
    CountReportForBlink,  // result: the phase toggled
    SendChannelStatus,
    SetWordLength24,         // on
    RequestSampleRate,       // is48k
    GetSampleRate,           // result
    RequestInputSource,      // digital
    IsDigitalInput,          // result
    FollowInputRate,         // rate
    SetPendingMonitorLevel,  // channel, value
    SetPendingMonitorPan,
    SetPendingMonitorMute,
    SetMasterFaderMode,  // mode
    GetMasterFaderMode,  // result
    SetSurfaceProtocol,  // protocol
    GetSurfaceProtocol,  // result
    RequestStateNotify,
    SetSurfaceActive,      // active
    FaderLawEntry,         // index; result
    PanLawEntry,           // index; result
    DownloadFpga,          // the device's FPGA download, as after a return to D0; PASSIVE_LEVEL
    SetNotifyEvent,        // event (null: none) as the registered change notification, unreferenced
    ParseHostSurfaceMidi,  // packet: one USB-MIDI event of the surface cable, as the MIDI-out path hands it
};

struct SurfaceState;

struct Dx610SurfaceCall {
    Dx610SurfaceOperation operation;
    uint32_t arguments[3];
    SurfaceState* record;  // null: the device's own
    PKEVENT event;
    uint32_t result;
    uint8_t bytes[18];
};

// Both fail with STATUS_INVALID_PARAMETER like the others, and with STATUS_INVALID_DEVICE_STATE while
// the device has no surface state (and the call names no record of its own).
using Dx610SurfaceRecordFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, SurfaceState** record);
using Dx610SurfaceCallFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610SurfaceCall* call);

inline constexpr char DX610_SURFACE_RECORD_EXPORT[] = "DX610TestSurfaceRecord";
inline constexpr char DX610_SURFACE_CALL_EXPORT[] = "DX610TestSurfaceCall";

// The surface report pipe as it stands.
struct Dx610ReportPipeProbe {
    uint32_t state;        // 0 idle, 1 completing, 2 submitted, 3 failed, 4 recovering
    uint32_t hasTransfer;  // its IRP, URB and buffer exist
    uint32_t recoveries;   // recoveries run since construction
    uint32_t setLatch;
    uint64_t failedAt;     // interrupt time (100 ns) of the last failed completion, 0 before any
    uint64_t submittedAt;  // of the last submission
};

using Dx610ProbeReportPipeFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610ReportPipeProbe* probe);

inline constexpr char DX610_PROBE_REPORT_PIPE_EXPORT[] = "DX610TestProbeReportPipe";

// Moves the surface events the device's surface state sent since the last take, oldest first, into
// events (at most capacity of them); count says how many. The driver keeps the last 256.
using Dx610TakeSurfaceEventsFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t* events, uint32_t capacity,
                                                    uint32_t* count);

inline constexpr char DX610_TAKE_SURFACE_EVENTS_EXPORT[] = "DX610TestTakeSurfaceEvents";
