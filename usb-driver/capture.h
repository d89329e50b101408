// The capture path (endpoint 0x88): its two transfers and their resources, made at start in audio
// mode and freed at removal. Not implemented yet: nothing is made.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;
struct TransferContext;

constexpr ULONG DEVICE_FRAME_BYTES = 6;  // a stereo frame of 24-bit samples, A then B

struct CaptureMembers {
    ULONG frameBytes = 0;  // bytes per device audio frame
    UCHAR captureRunning = 0;
    volatile LONG capturePending = 0;
    TransferContext* captureContexts[2] = {};
    ULONG nextCaptureStartFrame = 0;
};

NTSTATUS CreateCaptureResources(FunctionDevice& device);
void DestroyCaptureResources(FunctionDevice& device);
