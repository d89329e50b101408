// Control of the isochronous audio engine (capture and playback together). It runs while the device
// is in audio mode and at least one client is active. Every stop and start runs through one work
// item that the busy word keeps to one run at a time; completion routines ask for a restart when the
// streams fail, and client changes decide whether the engine restarts, stops or keeps running.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "usb-driver/audio/engine_restart.h"
#include "usb-driver/device/device_work_item.h"
#include "usb-driver/transfer/locked_fifo.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

constexpr ULONG BLOCK_SIZE_MAX = 1024;            // frames of one capture block
constexpr ULONG CAPTURE_START_DELAY_FRAMES = 25;  // from the frame read to the first capture frame
constexpr ULONG CAPTURE_START_PACKETS = 8;        // in each of the two transfers of a start
constexpr ULONG PACKET_SIZE_FIFO_ITEMS = 600;
constexpr ULONG PLAYBACK_CONTEXTS = 24;
constexpr ULONG ASIO_PLAYBACK_FIFO_BYTES = 180000;

struct EngineMembers {
    EngineMembers();

    // Held by every client change (count, flag change and UpdateEngine) so they happen one at a time.
    KMUTEX clientChangeMutex;
    KEVENT engineRunDone;                      // a run that its caller waits for has stopped the streams
    LocklessField<LONG> engineBusy;            // 1 from the queueing of a run until the engine is released
    LocklessField<LONG> engineRestartPending;  // a restart asked for while the busy word was taken
    LocklessField<LONG> engineChangeWaits;     // a client change waits to take the busy word
    UCHAR engineReason = ENGINE_RESTART;       // what the queued run does after the stop
    UCHAR engineCallerWaits = 0;               // the queued run hands the busy word back to its caller
    DeviceWorkItem engineWorkItem{};
    LocklessField<LONG> engineRuns;    // runs since construction, for diagnostics
    LocklessField<LONG> engineStarts;  // starts since construction, for diagnostics

    ULONG blockSize = 0;  // frames of a capture block, at most BLOCK_SIZE_MAX

    LockedFifo* packetSizeFifo = nullptr;    // bytes of every good capture packet, for playback
    LockedFifo* playbackFreeList = nullptr;  // playback TransferContext pointers not in flight
    LockedFifo* asioPlaybackFifo[2] = {};    // left, right: ASIO output bytes
};

ULONG CountActiveClients(FunctionDevice& device);  // any IRQL

// A client change is one step under the client-change lock. PASSIVE_LEVEL.
void LockClientChange(FunctionDevice& device);
void UnlockClientChange(FunctionDevice& device);
// After a client change: restarts the engine when the count grew past prev, stops it when no client
// is left, and otherwise leaves it alone. Nothing in MIDI-only mode. PASSIVE_LEVEL, under the lock.
void UpdateEngine(FunctionDevice& device, ULONG prev);
// One whole client change: the count before it (0 with alwaysRestart, so that the engine restarts
// whenever a client is active afterwards), the change, and UpdateEngine. PASSIVE_LEVEL.
template <class Change>
void ChangeEngineClient(FunctionDevice& device, bool alwaysRestart, Change change) {
    LockClientChange(device);
    const ULONG prev = alwaysRestart ? 0 : CountActiveClients(device);
    change();
    UpdateEngine(device, prev);
    UnlockClientChange(device);
}

void StopEngine(FunctionDevice& device);                        // PASSIVE_LEVEL
void EngineWork(DeviceWorkItem& item, FunctionDevice& device);  // the engine work item's callback

// Submits the two capture transfers of a start at explicit frames; a failure queues a restart.
NTSTATUS StartEngine(FunctionDevice& device);         // PASSIVE_LEVEL, always STATUS_SUCCESS
ULONG GetCurrentFrameNumber(FunctionDevice& device);  // PASSIVE_LEVEL

// The packet-size FIFO, the playback free list and the ASIO playback FIFOs; those of an earlier start
// are reused. Ends with the playback transfers. PASSIVE_LEVEL.
NTSTATUS CreateEngineFifos(FunctionDevice& device);
// The playback transfers, then the FIFOs. At removal, with nothing in flight.
void DestroyEngineFifos(FunctionDevice& device);
