// The one system buffer of a buffered control request: input and output share it, so a handler takes
// its input before it writes any output. Lengths are checked by the dispatcher before these run.
#pragma once

#include <cstring>

#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_request.h"

inline ULONG RequestInputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}

inline ULONG RequestOutputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// The input as a record of its type (the buffer holds at least that many bytes).
template <class Record>
Record RequestInput(PIRP irp) {
    Record record;
    std::memcpy(&record, irp->AssociatedIrp.SystemBuffer, sizeof record);
    return record;
}

// Success with this many output bytes.
inline NTSTATUS RequestDone(PIRP irp, ULONG_PTR information = 0) {
    irp->IoStatus.Information = information;
    return STATUS_SUCCESS;
}

// Writes the record as the whole output.
template <class Record>
NTSTATUS RequestReply(PIRP irp, const Record& record) {
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &record, sizeof record);
    return RequestDone(irp, sizeof record);
}
