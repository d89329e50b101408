// The ASIO channel's state: the buffer size read at construction, the capture FIFOs and scratch
// buffer the start makes, and the streaming state that the capture path hands every period over to.
// The request handlers that create buffers and start and stop streaming are not implemented yet.
#pragma once

#include "platform/classlib/object_ref.h"
#include "platform/kernel/spinlock.h"
#include "usb-driver/locked_fifo.h"

class FunctionDevice;

constexpr ULONG ASIO_DEFAULT_BUFFER_SIZE = 1024;
constexpr ULONG ASIO_CAPTURE_CHANNELS = 4;  // only A (0) and B (1) are captured
constexpr ULONG ASIO_CAPTURE_FIFO_SAMPLES = 4096;  // twice the largest buffer
constexpr ULONG ASIO_SCRATCH_BYTES = 8192;  // a full buffer of a channel without an input buffer
constexpr ULONG ASIO_INPUT_BUFFERS = 4;
constexpr ULONG ASIO_OUTPUT_BUFFERS = 2;
constexpr LONG ASIO_SEMAPHORE_INCREMENT = 8;  // IO_SOUND_INCREMENT

struct AsioHalves {
    UCHAR* kernel[2];  // halves 0 and 1 through the driver's address; null when none
    PVOID user[2];
};

struct AsioBufferSet {
    AsioHalves input[ASIO_INPUT_BUFFERS];
    AsioHalves output[ASIO_OUTPUT_BUFFERS];
    UCHAR* sharedIndexKernel;  // SharedBufferIndex
    PVOID sharedIndexUser;
};

// The 4-byte and the 2-byte FIFO sets; asioSampleBytes says which one is in use.
enum AsioFifoSet : ULONG { ASIO_FIFOS_4BYTE = 0, ASIO_FIFOS_2BYTE = 1 };

struct AsioChannelMembers {
    AsioChannelMembers() { KeInitializeSpinLock(&asioLock); }

    UCHAR asioResetRequest = 0;
    LONG pendingAsioBufferSize = -1;  // -1: no change waits
    ULONG asioBufferSize = ASIO_DEFAULT_BUFFER_SIZE;

    // Changed under asioLock, which the capture path holds for the hand-over of a period.
    KSPIN_LOCK asioLock = 0;
    UCHAR asioStreaming = 0;  // an engine client
    ULONG asioHalf = 0;  // the half being filled
    ULONG asioSampleBytes = 4;
    ULONG asioOutputMask = 0;
    ULONG asioInputMask = 0;  // bit per channel with an input buffer
    ULONG asioInputMap[ASIO_CAPTURE_CHANNELS] = {};  // input buffer of each captured channel
    AsioBufferSet asioBuffers{};
    ObjectFromHandle* asioSemaphore = nullptr;  // the client's semaphore, released once per period

    LockedFifo* asioCaptureFifo[2][ASIO_CAPTURE_CHANNELS] = {};  // by AsioFifoSet, then channel
    UCHAR* asioScratch = nullptr;
};

// The capture FIFO of the channel in the set that asioSampleBytes selects; null before the start.
LockedFifo* AsioCaptureFifo(FunctionDevice& device, ULONG channel);

// Clears the streaming state and makes the capture FIFOs and the scratch buffer once. PASSIVE_LEVEL.
NTSTATUS InitAsioState(FunctionDevice& device);
void FreeAsioState(FunctionDevice& device);
// Drops the semaphore reference and its wrapper; ignores null.
void ReleaseAsioSemaphore(ObjectFromHandle* semaphore);
