// The handlers of the control panel's system-page requests: the ASIO buffer size and the MIDI-only
// mode that the next construction takes. Each runs once the dispatcher has checked its lengths.
#pragma once

#include "platform/kernel/io_types.h"

class FunctionDevice;

// 256, 512, 1024 or 2048 frames, other values ignored. While ASIO streams the size waits for the
// stream's stop and the ASIO driver is asked for a reset; the setting is the size in use.
NTSTATUS OnSetAsioBufferSize(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetAsioBufferSize(FunctionDevice& device, PIRP irp);
// The stored request for the next construction, 1 or 0; the running mode never changes.
NTSTATUS OnSetMidiOnlyMode(FunctionDevice& device, PIRP irp);
NTSTATUS OnGetMidiOnlyMode(FunctionDevice& device, PIRP irp);
