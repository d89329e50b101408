/*
 * Brings playback to rest: the output pipe is aborted, drained and reset, and only then are the
 * stream's FIFOs and counters emptied.
 */
#include "usb-driver/playback.h"

#include "usb-driver/delay.h"
#include "usb-driver/function_device.h"

namespace {

constexpr LONGLONG PENDING_POLL_100NS = 5000;  // 0.5 ms

}  // namespace

// Not implemented yet: the playback transfers, their builder and the ASIO output copy.
NTSTATUS CreatePlaybackTransfers(FunctionDevice&) { return STATUS_SUCCESS; }

void BuildPlaybackTransfer(FunctionDevice&) {}

void CopyAsioOutputHalf(FunctionDevice&, ULONG) {}

void StopPlayback(FunctionDevice& device) {
    // The abort makes transfers in flight complete; the loop then polls playbackPending every 0.5
    // ms, with no time limit, by a compare-exchange of 0 with 0 that leaves the value unchanged.
    device.playbackPipe.AbortUsbPipe();
    while (InterlockedCompareExchange(&device.playbackPending, 0, 0) != 0) Delay(PENDING_POLL_100NS);
    device.playbackPipe.ResetUsbPipe();
    device.playbackArmed = 0;
    FlushFifo(device.asioPlaybackFifo[0]);
    FlushFifo(device.asioPlaybackFifo[1]);
    FlushFifo(device.packetSizeFifo);
    device.hostPort.captureBytes = 0;
    device.hostPort.playbackCredit = 0;
    device.hostPort.positionSynced = 0;
    for (LockedFifo* fifo : device.hostCaptureFifo) FlushFifo(fifo);
    // A current context stays current, empty.
    device.playbackPackets = 0;
    device.playbackBytes = 0;
}

void DestroyPlaybackTransfers(FunctionDevice& device) { DestroyEngineFifos(device); }
