// Device-control requests: those a driver builds for a device below it, and the synchronous
// DeviceIoControl of a user-mode caller on an open file.
#pragma once

#include "platform/kernel/io_types.h"

// METHOD_BUFFERED and METHOD_NEITHER codes. Send the IRP with IoCallDriver; when it ends the output is
// copied back, the status block written, the event set and the IRP freed by the I/O manager.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event,
                                   PIO_STATUS_BLOCK ioStatusBlock);

// Whether the request came from a 32-bit process (irp null: the calling thread's process).
BOOLEAN IoIs32bitProcess(PIRP irp);
// The process the request was made in (as its thread says); null for a request without a thread.
PEPROCESS IoGetRequestorProcess(PIRP irp);

namespace plat {

// The DeviceIoControl that the user-mode layer wraps: the handle is looked up in the process with the
// access that the code asks for; METHOD_BUFFERED copies input and output through one system buffer;
// the dispatch routine runs on the calling thread, in the process, with the requestor mode given, and
// the call waits for the request to end. Returns the status, the byte count in *bytesReturned.
NTSTATUS IoDeviceControl(PEPROCESS process, HANDLE fileHandle, ULONG ioControlCode, const void* input,
                         ULONG inputLength, void* output, ULONG outputLength, ULONG_PTR* bytesReturned,
                         KPROCESSOR_MODE mode = UserMode);
// The same, waiting at most the time-out (relative, 100 ns units, negative as for KeWaitForSingleObject;
// null: no limit); a request still pending then is cancelled, and the call returns once it ended.
NTSTATUS IoDeviceControlWithTimeout(PEPROCESS process, HANDLE fileHandle, ULONG ioControlCode,
                                    const void* input, ULONG inputLength, void* output, ULONG outputLength,
                                    ULONG_PTR* bytesReturned, const LARGE_INTEGER* timeout,
                                    KPROCESSOR_MODE mode = UserMode);

}  // namespace plat
