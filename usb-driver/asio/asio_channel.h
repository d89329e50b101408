// The ASIO channel: the buffer size read at construction, the capture FIFOs and scratch buffer the
// start makes, the two blocks mapped into the client's process with the buffers laid out in them, and
// the streaming state that the capture path hands every period over to.
#pragma once

#include "platform/classlib/object_ref.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"
#include "usb-driver/transfer/locked_fifo.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

constexpr ULONG ASIO_DEFAULT_BUFFER_SIZE = 1024;
constexpr ULONG ASIO_CAPTURE_CHANNELS = 4;         // only A (0) and B (1) are captured
constexpr ULONG ASIO_CAPTURE_FIFO_SAMPLES = 4096;  // twice the largest buffer
constexpr ULONG ASIO_SCRATCH_BYTES = 8192;         // a full buffer of a channel without an input buffer
constexpr ULONG ASIO_INPUT_BUFFERS = 4;
constexpr ULONG ASIO_OUTPUT_BUFFERS = 2;
constexpr LONG ASIO_SEMAPHORE_INCREMENT = 8;  // IO_SOUND_INCREMENT

struct AsioHalves {
    UCHAR* kernel[2];  // halves 0 and 1 through the driver's address; null when none
    PVOID user[2];
};

// One of the two blocks mapped into the client: whole pages at kernel, inside the allocation memory.
struct AsioBlock {
    UCHAR* memory;
    UCHAR* kernel;
    PMDL mdl;
    UCHAR* user;  // the client's view
};

struct AsioBufferSet {
    AsioHalves input[ASIO_INPUT_BUFFERS];
    AsioHalves output[ASIO_OUTPUT_BUFFERS];  // by channel: 0 left, 1 right
    UCHAR* sharedIndexKernel;                // SharedBufferIndex
    PVOID sharedIndexUser;
    AsioBlock playback;
    AsioBlock record;
};

// Who made the blocks: the file object whose clean-up releases them and the process they are mapped
// into (referenced while they exist).
struct AsioClientRecord {
    PFILE_OBJECT file;
    PEPROCESS process;
};

// The 4-byte and the 2-byte FIFO sets; asioSampleBytes says which one is in use.
enum AsioFifoSet : ULONG { ASIO_FIFOS_4BYTE = 0, ASIO_FIFOS_2BYTE = 1 };

struct AsioChannelMembers {
    AsioChannelMembers();  // in the driver's list of channels until destroyed
    ~AsioChannelMembers();
    AsioChannelMembers(const AsioChannelMembers&) = delete;
    AsioChannelMembers& operator=(const AsioChannelMembers&) = delete;

    LIST_ENTRY asioChannelLink{};

    LocklessField<UCHAR> asioResetRequest;
    LONG pendingAsioBufferSize = -1;  // -1: no change waits
    LocklessField<ULONG> asioBufferSize{ASIO_DEFAULT_BUFFER_SIZE};

    // Changed under asioLock, which the capture path holds for the hand-over of a period.
    KSPIN_LOCK asioLock = 0;
    LocklessField<UCHAR> asioStreaming;       // an engine client
    ULONG asioHalf GUARDED_BY(asioLock) = 0;  // the half being filled
    // Set under the lock with the buffer layout it belongs to; the capture path reads it once a packet
    // without the lock.
    LocklessField<ULONG> asioSampleBytes{4};
    // Set under the lock with the output buffers it names; the playback builder reads only whether it
    // is 0, without the lock.
    LocklessField<ULONG> asioOutputMask;
    ULONG asioInputMask GUARDED_BY(asioLock) = 0;  // bit per channel with an input buffer
    // Input buffer of each captured channel.
    ULONG asioInputMap[ASIO_CAPTURE_CHANNELS] GUARDED_BY(asioLock) = {};
    AsioBufferSet asioBuffers GUARDED_BY(asioLock){};
    // The client's semaphore, released once per period.
    ObjectFromHandle* asioSemaphore GUARDED_BY(asioLock) = nullptr;
    // Set by a new stream's start: the capture path empties the ASIO capture FIFOs and restarts the
    // block count at its next packet, and hands over nothing it gathered before.
    LocklessField<LONG> asioDropGathered;
    AsioClientRecord asioClient{};  // set while blocks exist

    LockedFifo* asioCaptureFifo[2][ASIO_CAPTURE_CHANNELS] = {};  // by AsioFifoSet, then channel
    UCHAR* asioScratch = nullptr;
};

// The blocks themselves and the client's address of the index byte: made, read and freed only at
// PASSIVE_LEVEL under the client-change lock; the capture path never reads them, only the halves and
// the index byte's kernel address, which change under asioLock.
inline AsioBufferSet& AsioBuffersAtPassive(AsioChannelMembers& channel) NO_THREAD_SAFETY_ANALYSIS {
    return channel.asioBuffers;
}

// The capture FIFO of the channel in the set that the sample bytes select; null before the start.
LockedFifo* AsioCaptureFifo(FunctionDevice& device, ULONG channel, ULONG sampleBytes);

// The driver's list of channels, made at its entry before any device.
void InitAsioChannelList();

// Clears the streaming state and makes the capture FIFOs and the scratch buffer once. PASSIVE_LEVEL.
NTSTATUS InitAsioState(FunctionDevice& device);
void FreeAsioState(FunctionDevice& device);
// Drops the semaphore reference and its wrapper; ignores null.
void ReleaseAsioSemaphore(ObjectFromHandle* semaphore);

// The rest run at PASSIVE_LEVEL under the client-change lock (LockClientChange), which serialises
// the channel's handlers with each other and with every engine client change.
// Makes both blocks, maps them into the calling process and lays the buffers out in them; the request
// is in the IRP's system buffer, the reply goes over it.
NTSTATUS CreateAsioBuffers64(FunctionDevice& device, PIRP irp);
NTSTATUS CreateAsioBuffers32(FunctionDevice& device, PIRP irp);
// Ends streaming, unmaps the blocks from the client's process and frees them; nothing without blocks.
void DisposeAsioBuffers(FunctionDevice& device);
// Streaming off, the engine told, the semaphore dropped; a buffer size that waited is applied once no
// blocks are left.
void EndAsioStreaming(FunctionDevice& device);
void ApplyPendingAsioBufferSize(FunctionDevice& device);
// A new buffer size waits while ASIO streams or while blocks laid out for the old one exist.
bool AsioBufferSizeDeferred(FunctionDevice& device);
// The start's work: the semaphore referenced by the handle in the request, streaming on.
NTSTATUS StartAsioStreaming(FunctionDevice& device, PIRP irp);
// Blocks exist and belong to another process than the caller's.
bool AsioRequestFromOtherProcess(const FunctionDevice& device);
// Blocks exist and belong to the caller's process. Any time at PASSIVE_LEVEL.
bool AsioRequestFromOwnerProcess(FunctionDevice& device);
// The clean-up of a handle: releases the channel when the handle's file object made the blocks. Takes
// the client-change lock itself.
void ReleaseAsioChannel(FunctionDevice& device, PFILE_OBJECT file);
// The end of a process, in it, before its address space goes: every channel whose blocks it owns is
// released, also while a copy of the owner's handle lives on in another process. Takes the
// client-change locks itself.
void ReleaseAsioChannelsOf(PEPROCESS process);
// A device whose blocks the process owns, with a reference to the file that made them for the caller
// to drop; null when there is none. Up to DISPATCH_LEVEL.
FunctionDevice* ReferenceAsioChannelOf(PEPROCESS process, PFILE_OBJECT* file);
