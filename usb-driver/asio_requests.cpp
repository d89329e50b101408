/*
 * Every request handler here gives the same answer: it fails with STATUS_INVALID_DEVICE_REQUEST
 * and sets the returned byte count to zero, without touching the device. The handlers neither
 * complete the IRP nor store the status in it; the status goes back only as the return value.
 */
#include "usb-driver/asio_requests.h"

namespace {

NTSTATUS NotImplemented(PIRP irp) {
    irp->IoStatus.Information = 0;
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

NTSTATUS OnAsioOpen(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioStart(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioStop(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioCreateBuffers(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioDisposeBuffers(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioClose(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioGetStatus(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioSetSampleRate(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
NTSTATUS OnAsioSetInputMonitor(FunctionDevice&, PIRP irp) { return NotImplemented(irp); }
