// The capture path (isochronous IN, endpoint 0x88): two transfers always in flight while the engine
// runs, each resubmitted by its own completion at the next free USB frame. The completion checks the
// packets, measures their sizes for playback and the digital input's rate, keeps the block clock that
// sizes every next transfer, and hands the samples to every consumer.
#pragma once

#include "platform/kernel/io_types.h"
#include "usb-driver/transfer/locked_fifo.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;
class UsbPipeObject;
struct TransferContext;

constexpr ULONG DEVICE_FRAME_BYTES = 6;  // a stereo frame of 24-bit samples, A then B
constexpr ULONG TRANSFER_MAX_PACKETS = 25;
constexpr ULONG ISO_PACKET_MAX_BYTES = 300;  // 50 frames; packet i lies at 300 x i of the buffer
constexpr ULONG TRANSFER_BUFFER_BYTES = TRANSFER_MAX_PACKETS * ISO_PACKET_MAX_BYTES;
constexpr ULONG PACKET_MIN_FRAMES = 41;
constexpr ULONG PACKET_MAX_FRAMES = 50;
constexpr ULONG FRAME_RING_ENTRIES = 8;
constexpr ULONG RATE_WINDOW_PACKETS = 1000;  // one second of USB frames
constexpr USHORT RATE_NONE = 0xFFFF;         // no rate reported since the start
constexpr ULONG PLAYBACK_START_OFFSET =
    6;  // frames from the capture's next start to the first playback frame
constexpr ULONG CAPTURE_CONTEXTS = 2;
constexpr ULONG HOST_CAPTURE_FIFOS = 4;  // A into 0, B into 1; 2 and 3 stay empty
constexpr ULONG HOST_CAPTURE_FIFO_SAMPLES = 4096;
constexpr USHORT CAPTURE_STEADY = 2;  // captureStartCount once the start-up completions are done

struct CaptureMembers {
    ULONG frameBytes = 0;                 // bytes per device audio frame
    LocklessField<UCHAR> captureRunning;  // transfers are resubmitted only while it is set
    LocklessField<LONG> capturePending;   // submitted and not completed
    TransferContext* captureContext[CAPTURE_CONTEXTS] = {};
    ULONG nextCaptureFrame = 0;                 // where the next capture transfer starts
    USHORT frameRing[FRAME_RING_ENTRIES] = {};  // frames of the last 8 good packets
    USHORT frameRingIndex = 0;
    ULONG frameRingSum = 0;
    UCHAR frameRingValid = 0;      // 8 good packets have entered since the start
    USHORT captureStartCount = 0;  // 0, 1, then CAPTURE_STEADY
    USHORT rateFrameSum = 0;       // the digital input's rate window
    USHORT ratePacketCount = 0;
    USHORT lastMeasuredRate = RATE_NONE;
    // The ASIO distribution's block clock, kept by the capture completion and reset at every start
    // (the ready bits also as an ASIO stream ends).
    ULONG blockCounter = 0;   // number of the next block boundary in channel A's ASIO capture FIFO
    ULONG asioReadyBits = 0;  // bit per channel whose ASIO capture FIFO holds a full ASIO buffer
    LockedFifo* hostCaptureFifo[HOST_CAPTURE_FIFOS] = {};  // u32 samples for the outside client
};

// The two transfers and the host capture FIFOs; what an earlier start made is reused. PASSIVE_LEVEL.
NTSTATUS CreateCaptureResources(FunctionDevice& device);
NTSTATUS CreateCaptureTransfers(FunctionDevice& device, UsbPipeObject& pipe);
// One transfer of 1 to 25 packets at the next capture frame. Any IRQL up to DISPATCH_LEVEL.
NTSTATUS SubmitCaptureTransfer(FunctionDevice& device, TransferContext* context, ULONG packets);
NTSTATUS OnCaptureComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Clears captureRunning, waits until no transfer is in flight and resets the pipe. PASSIVE_LEVEL.
void StopCapture(FunctionDevice& device);
void DestroyCaptureResources(FunctionDevice& device);
// Back to the start of a run: frame ring, start-up phase, block clock and the rate window.
void ResetCaptureState(FunctionDevice& device);

// The consumers, at DISPATCH_LEVEL inside the completion. Packet data are whole device frames.
// The frame offset of a block boundary within the packet, or -1; hands a full period over to ASIO.
LONG DistributeAsioCapture(FunctionDevice& device, const UCHAR* data, ULONG frames);
void PushHostCapture(FunctionDevice& device, const UCHAR* data, ULONG frames);
// STATUS_DEVICE_NOT_READY when nothing was written (no buffer, or every frame skipped).
NTSTATUS WriteStreamCapture(FunctionDevice& device, const UCHAR* data, ULONG frames, ULONG index);
