#include "usb-driver/pipes/report_pipe.h"

#include "platform/kernel/clock.h"
#include "platform/kernel/rtl_string.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/diagnostics.h"
#include "usb-driver/surface/surface_report.h"
#include "usb-driver/surface/surface_trace.h"
#include "usb-driver/transfer/allocation.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

constexpr ULONG REPORT_TRANSFER_FLAGS = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
constexpr LONGLONG ONE_MS_100NS = 10 * 1000;

void DelayMs(ULONG ms) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(ms) * ONE_MS_100NS;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// A stop or removal under way, a surprise removal, or sleep: nothing may be submitted. A device that
// is still starting may: its start submits the first transfer.
bool TransfersForbidden(FunctionDevice& device) {
    return device.IsRemovalStarted() || device.State() == PnpDeviceState::Stopped || device.sleeping;
}

ReportPipeState LockedState(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.reportLock, &irql);
    ReportPipeState state = device.reportPipeState.Read();
    KeReleaseSpinLock(&device.reportLock, irql);
    return state;
}

// The same URB for the next transfer.
void ResetReportUrb(FunctionDevice& device, TransferContext& context) {
    ResetTransferUrb(context, device.reportPipe.Handle(), SURFACE_REPORT_BYTES, REPORT_TRANSFER_FLAGS);
}

// Tested and cleared in one step, so that a request that marks the settings meanwhile is not lost.
bool TakeSettingsDirty(FunctionDevice& device) {
    return device.settingsDirty.Take() != 0;
}

void FreeReportTransfer(FunctionDevice& device) {
    TransferContext* context = device.reportContext;
    device.reportContext = nullptr;
    if (!context) return;
    FreeUrb(context->urb);
    context->urb = nullptr;
    FreeTransferContext(context);
}

}  // namespace

NTSTATUS StartReportTransfer(FunctionDevice& device) {
    device.reportPipeState.Exchange(ReportPipeState::Idle);
    if (!device.reportContext) {
        // The buffer comes zeroed, so a short first report reads zeros and not old pool.
        TransferContext* context = CreateTransferContext(device, device.usbDevice, SURFACE_REPORT_BYTES);
        if (!context) return STATUS_INSUFFICIENT_RESOURCES;
        context->pipe = &device.reportPipe;
        context->urb =
            device.reportPipe.BuildTransferUrb(context->buffer, SURFACE_REPORT_BYTES, REPORT_TRANSFER_FLAGS);
        if (!context->urb) {
            FreeTransferContext(context);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        device.reportContext = context;
    }
    SubmitReportTransfer(device);
    return STATUS_SUCCESS;
}

void SubmitReportTransfer(FunctionDevice& device) {
    TransferContext* context = device.reportContext;
    if (!context) return;
    // Without a lower device nothing would ever run the completion.
    if (!device.usbDevice.LowerDevice()) {
        device.reportPipeState.Exchange(ReportPipeState::Idle);
        return;
    }
    ReuseTransferIrp(context);
    ResetReportUrb(device, *context);
    device.EnterIrp();
    device.reportSubmittedAt = KeQueryInterruptTime();
    device.reportPipeState.Exchange(ReportPipeState::Submitted);
    device.usbDevice.TransmitUrbInIrp(context->irp, context->urb, OnReportTransferComplete, context);
}

NTSTATUS OnReportTransferComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    auto* context = static_cast<TransferContext*>(contextPointer);
    FunctionDevice& device = *context->device;
    device.reportPipeState.Exchange(ReportPipeState::Completing);
    device.LeaveIrp();
    if (TransfersForbidden(device)) {
        device.reportPipeState.Exchange(ReportPipeState::Idle);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Both must have succeeded: a URB error under a successful IRP carries no report.
    const bool failed = !NT_SUCCESS(irp->IoStatus.Status) || USBD_ERROR(context->urb->UrbHeader.Status);
    if (!failed && device.surface) {
        // Taken before the report: a request that lands while it is processed may come after the
        // step that applies it, and is then saved after the next report, which applies it.
        const bool dirty = TakeSettingsDirty(device);
        ProcessSurfaceReport(*device.surface, static_cast<const UCHAR*>(context->buffer),
                             SURFACE_REPORT_BYTES);
        if (dirty) WakeSettingsWriter(device);
    }
    if (g_diagEnabled) TraceSurfaceReport(device);
    if (failed) {
        device.reportFailedAt = KeQueryInterruptTime();
        device.EnterIrp();  // the recovery is a request in flight of its own
        device.reportPipeState.Exchange(ReportPipeState::Failed);
        QueueDeviceWorkItem(device.reportWorkItem);
    } else {
        SubmitReportTransfer(device);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void RecoverReportPipe(DeviceWorkItem&, FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.reportLock, &irql);
    if (TransfersForbidden(device)) {
        device.reportPipeState.Exchange(ReportPipeState::Idle);
        KeReleaseSpinLock(&device.reportLock, irql);
        device.LeaveIrp();
        return;
    }
    device.reportPipeState.Exchange(ReportPipeState::Recovering);
    KeReleaseSpinLock(&device.reportLock, irql);
    device.reportRecoveries.Increment();

    device.reportPipe.AbortUsbPipe();
    DelayMs(REPORT_RECOVERY_DELAY_MS);
    device.reportPipe.ResetUsbPipe();
    DelayMs(1);

    // A removal that began during the waits must not find a new transfer.
    KeAcquireSpinLock(&device.reportLock, &irql);
    const bool forbidden = TransfersForbidden(device);
    device.reportPipeState.Exchange(forbidden ? ReportPipeState::Idle : ReportPipeState::Submitted);
    KeReleaseSpinLock(&device.reportLock, irql);
    if (!forbidden) SubmitReportTransfer(device);
    device.LeaveIrp();
}

void StopReportTransfer(FunctionDevice& device) {
    while (LockedState(device) == ReportPipeState::Recovering) DelayMs(1);
    // Abort first and then wait: a transfer in flight on a quiet surface would otherwise only come
    // back with the next report, and a removal that waits for it could wait for ever.
    device.reportPipe.AbortUsbPipe();
    for (ReportPipeState state = LockedState(device); state != ReportPipeState::Idle;
         state = LockedState(device)) {
        if (state == ReportPipeState::Submitted) device.reportPipe.AbortUsbPipe();
        DelayMs(1);
    }
    FreeReportTransfer(device);
}
