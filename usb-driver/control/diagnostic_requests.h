// The handlers of the codes that no deliverable sends: the reset of the audio pipes, the SET latch of
// the surface trace, and the reserved codes. Each runs once the dispatcher has checked its lengths.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;

// In audio mode: synchronous resets of the capture pipe, then of the playback pipe, their results not
// looked at. In MIDI-only mode nothing, Information left as it came.
NTSTATUS OnResetAudioPipes(FunctionDevice& device, PIRP irp);
// The latch into the first output byte, then cleared.
NTSTATUS OnReadSetLatch(FunctionDevice& device, PIRP irp);
NTSTATUS OnReservedRequest(FunctionDevice& device, PIRP irp);  // succeeds, doing nothing
