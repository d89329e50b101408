// The control-surface report pipe (endpoint 0x84): one interrupt transfer kept in flight for as long
// as the device runs. Each completion hands the report to the surface engine and submits the same
// transfer again; a failed transfer is never given up: the work item aborts and resets the pipe and
// submits it again. The start starts it, the removal stops it.
#pragma once

#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"
#include "usb-driver/device/device_work_item.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;
struct TransferContext;

constexpr ULONG SURFACE_REPORT_BYTES = 21;
constexpr ULONG REPORT_RECOVERY_DELAY_MS = 20;  // between the abort and the reset

// Who owns the transfer: the completion writes it without the lock (only one of the transfer, the
// queued recovery and the stop owns it at a time); the recovery and the stop decide under reportLock.
enum class ReportPipeState : LONG {
    Idle = 0,
    Completing = 1,
    Submitted = 2,
    Failed = 3,      // the recovery is queued
    Recovering = 4,  // the stop waits for it
};

struct ReportPipeMembers {
    KSPIN_LOCK reportLock = 0;
    LocklessField<ReportPipeState> reportPipeState{ReportPipeState::Idle};
    DeviceWorkItem reportWorkItem{};
    // Its IRP, its URB (direction in, short transfer allowed, 21 bytes) and its zeroed buffer; null
    // while no start made them.
    TransferContext* reportContext = nullptr;
    UCHAR traceReport[SURFACE_REPORT_BYTES] = {};  // the report as last traced
    LocklessField<UCHAR> setLatch{0};              // SET pressed while traced; read and cleared by a request
    // What the pipe did, for the diagnostics: recoveries run, and the interrupt time of the last
    // failed completion and of the last submission.
    LocklessField<ULONG> reportRecoveries{0};
    LocklessField<ULONGLONG> reportFailedAt{0};
    LocklessField<ULONGLONG> reportSubmittedAt{0};
};

// Makes the transfer and submits it; without memory the pipe stays idle and the surface silent until
// the next start. PASSIVE_LEVEL.
NTSTATUS StartReportTransfer(FunctionDevice& device);
// Recycles the IRP and URB and submits them; nothing when the transfer was never made. Up to
// DISPATCH_LEVEL.
void SubmitReportTransfer(FunctionDevice& device);
NTSTATUS OnReportTransferComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// The report work item's callback: abort, 20 ms, reset, 1 ms, submit. PASSIVE_LEVEL.
void RecoverReportPipe(DeviceWorkItem& item, FunctionDevice& device);
// At removal: waits out a running recovery, aborts the pipe, waits for the transfer to come home and
// frees it. PASSIVE_LEVEL.
void StopReportTransfer(FunctionDevice& device);
