// The engine's start at an explicit USB frame, and the FIFOs that the device start makes for it.
#include "usb-driver/audio/engine.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

constexpr LONGLONG START_SETTLE_100NS = 5 * DELAY_1MS;

void FlushStartFifos(FunctionDevice& device) {
    for (auto& set : device.asioCaptureFifo)
        for (LockedFifo* fifo : set) FlushFifo(fifo);
    for (LockedFifo* fifo : device.hostCaptureFifo) FlushFifo(fifo);
}

bool MakeFifo(LockedFifo*& fifo, ULONG itemSize, ULONG capacity) {
    if (!fifo) fifo = LockedFifo::Create(itemSize, capacity);
    return fifo != nullptr;
}

}  // namespace

NTSTATUS StartEngine(FunctionDevice& device) {
    Delay(START_SETTLE_100NS);
    device.playbackSubmitEnable = 1;
    device.captureRunning = 1;
    FlushStartFifos(device);
    device.hostPort.captureBytes = 0;
    device.hostPort.playbackCredit = 0;
    ResetCaptureState(device);
    device.engineStarts.Increment();

    const ULONG frame = GetCurrentFrameNumber(device);
    device.nextCaptureFrame = frame + CAPTURE_START_DELAY_FRAMES;
    NTSTATUS status = SubmitCaptureTransfer(device, device.captureContext[0], CAPTURE_START_PACKETS);
    if (NT_SUCCESS(status))
        status = SubmitCaptureTransfer(device, device.captureContext[1], CAPTURE_START_PACKETS);
    if (!NT_SUCCESS(status)) QueueEngineRestart(device);
    return STATUS_SUCCESS;
}

// The status is not looked at: a wrong frame number makes the first transfers fail, and their
// completion restarts the engine.
ULONG GetCurrentFrameNumber(FunctionDevice& device) {
    _URB_GET_CURRENT_FRAME_NUMBER urb{};
    urb.Hdr.Length = sizeof urb;
    urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    device.usbDevice.TransmitUrb(reinterpret_cast<PURB>(&urb));
    return urb.FrameNumber;
}

// What was made stays for DestroyEngineFifos when any allocation fails.
NTSTATUS CreateEngineFifos(FunctionDevice& device) {
    bool made = MakeFifo(device.packetSizeFifo, sizeof(ULONG), PACKET_SIZE_FIFO_ITEMS);
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the free list holds pointers to the contexts
    made = MakeFifo(device.playbackFreeList, sizeof(TransferContext*), PLAYBACK_CONTEXTS) && made;
    made = MakeFifo(device.asioPlaybackFifo[0], 1, ASIO_PLAYBACK_FIFO_BYTES) && made;
    made = MakeFifo(device.asioPlaybackFifo[1], 1, ASIO_PLAYBACK_FIFO_BYTES) && made;
    if (!made) return STATUS_INSUFFICIENT_RESOURCES;
    return CreatePlaybackTransfers(device);
}

void DestroyEngineFifos(FunctionDevice& device) {
    DestroyPlaybackTransfers(device);
    for (LockedFifo** fifo : {&device.packetSizeFifo, &device.asioPlaybackFifo[0],
                              &device.asioPlaybackFifo[1], &device.playbackFreeList}) {
        LockedFifo::Destroy(*fifo);
        *fifo = nullptr;
    }
}
