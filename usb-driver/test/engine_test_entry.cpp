/*
 * Lets a test act as the engine's clients and look at the result. Each export first turns the
 * device object into a FunctionDevice, then works on that device's live fields. Starts and stops
 * of the ASIO client go through ChangeEngineClient, whose callback swaps the fields under
 * asioLock; the probes gather state in a local record and hand it over whole.
 * DX610TestFeedPlayback drives one engine step by itself and therefore needs an idle engine.
 */
#include "usb-driver/test/engine_test_entry.h"

#include <new>

#include "platform/kernel/irql.h"
#include "platform/kernel/object.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/test/test_entry_device.h"
#include "usb-driver/transfer/allocation.h"
#include "usb-driver/transfer/transfer_context.h"

namespace {

constexpr ULONG TEST_CHANNELS = 2;

void SetAsioStreaming(FunctionDevice& device, UCHAR on) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    device.asioStreaming = on;
    KeReleaseSpinLock(&device.asioLock, irql);
}

// As the ASIO start leaves the channel once its buffers exist; the earlier semaphore comes back.
ObjectFromHandle* InstallAsioClient(FunctionDevice& device, const Dx610AsioTestClient& client,
                                    ObjectFromHandle* semaphore) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    ObjectFromHandle* earlier = device.asioSemaphore;
    device.asioSemaphore = semaphore;
    device.asioSampleBytes = client.sampleBytes == 2 ? 2 : 4;
    // Bits beyond the two channels are dropped: (1 << 2) - 1 is 3, so a mask of 6 becomes 2,
    // channel B alone.
    device.asioInputMask = client.inputMask & ((1u << TEST_CHANNELS) - 1);
    for (ULONG channel = 0; channel < TEST_CHANNELS; ++channel) {
        device.asioInputMap[channel] = channel;
        for (ULONG half = 0; half < 2; ++half)
            device.asioBuffers.input[channel].kernel[half] =
                static_cast<UCHAR*>(client.inputHalves[channel][half]);
    }
    device.asioBuffers.sharedIndexKernel = client.sharedBufferIndex;
    device.asioHalf = 0;
    // One hold of the lock covers the mask, map, buffers, index byte and this flag, so whoever
    // takes asioLock sees the old client or the new one, never a mixture.
    device.asioStreaming = 1;
    KeReleaseSpinLock(&device.asioLock, irql);
    return earlier;
}

// As the ASIO stop and the disposal of the buffers do; the semaphore comes back.
ObjectFromHandle* RemoveAsioClient(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    ObjectFromHandle* semaphore = device.asioSemaphore;
    device.asioSemaphore = nullptr;
    device.asioStreaming = 0;
    device.asioInputMask = 0;
    device.asioOutputMask = 0;
    // This drops the output halves as well as the input halves, which is why both masks are zeroed
    // above: a mask bit left set would name a buffer that is gone.
    device.asioBuffers = AsioBufferSet{};
    KeReleaseSpinLock(&device.asioLock, irql);
    return semaphore;
}

NTSTATUS StartAsioClient(FunctionDevice& device, const Dx610AsioTestClient& client) {
    // The handle is resolved before the engine is touched, so a bad handle or a lack of memory
    // leaves the client that was there in place. The object is built by placement new in non-paged
    // memory, which can be reached at DISPATCH_LEVEL.
    void* memory = AllocateNonPaged(sizeof(ObjectFromHandle));
    if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
    auto* semaphore = new (memory)
        ObjectFromHandle(client.semaphore, *ExSemaphoreObjectType, SEMAPHORE_MODIFY_STATE, KernelMode);
    const NTSTATUS status = semaphore->Status();
    if (!NT_SUCCESS(status)) {
        ReleaseAsioSemaphore(semaphore);
        return status;
    }
    ObjectFromHandle* earlier = nullptr;
    ChangeEngineClient(device, false, [&] { earlier = InstallAsioClient(device, client, semaphore); });
    ReleaseAsioSemaphore(earlier);
    return STATUS_SUCCESS;
}

// Numbers from DX610_FIFO_HOST_CAPTURE up select the host FIFOs by their distance from it: 3 gives
// index 2. Null means either a number out of range or a FIFO that does not exist now, and
// DX610TestReadEngineFifo answers both with STATUS_INVALID_DEVICE_STATE.
LockedFifo* EngineFifo(FunctionDevice& device, uint32_t fifo) {
    if (fifo == DX610_FIFO_PACKET_SIZES) return device.packetSizeFifo;
    const uint32_t host = fifo - DX610_FIFO_HOST_CAPTURE;
    return host < HOST_CAPTURE_FIFOS ? device.hostCaptureFifo[host] : nullptr;
}

}  // namespace

DX610_EXPORT NTSTATUS DX610TestSetEngineClient(PDEVICE_OBJECT fdo, uint32_t client, uint32_t active) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    switch (client) {
        case DX610_CLIENT_TUNER: active ? StartTuner(*device) : StopTuner(*device); return STATUS_SUCCESS;
        case DX610_CLIENT_HOST_AUDIO:
            active ? SetHostAudioActive(*device) : ClearHostAudioActive(*device);
            return STATUS_SUCCESS;
        case DX610_CLIENT_ASIO:
            ChangeEngineClient(*device, false, [&] { SetAsioStreaming(*device, active ? 1 : 0); });
            return STATUS_SUCCESS;
        default: return STATUS_INVALID_PARAMETER;
    }
}

DX610_EXPORT NTSTATUS DX610TestSetAsioClient(PDEVICE_OBJECT fdo, const Dx610AsioTestClient* client) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    if (client) return StartAsioClient(*device, *client);
    ObjectFromHandle* semaphore = nullptr;
    // The callback carries the semaphore out through the captured variable, so that it is released
    // after the engine change has returned, when the device no longer refers to it.
    ChangeEngineClient(*device, false, [&] { semaphore = RemoveAsioClient(*device); });
    ReleaseAsioSemaphore(semaphore);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestStreamCall(PDEVICE_OBJECT fdo, Dx610StreamCall* call) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !call) return STATUS_INVALID_PARAMETER;
    // The value field serves both ways: the setters take their argument from it, and only
    // GetPosition writes it. A number outside the enumeration matches no case and reaches the
    // return below the switch.
    switch (call->operation) {
        case Dx610StreamOperation::SetBuffer:
            SetStreamBuffer(*device, call->index, call->buffer, call->value);
            return STATUS_SUCCESS;
        case Dx610StreamOperation::SetFormat:
            SetStreamFormat(*device, call->index, call->value);
            return STATUS_SUCCESS;
        case Dx610StreamOperation::SetState:
            SetStreamState(*device, call->index, call->value);
            return STATUS_SUCCESS;
        case Dx610StreamOperation::GetPosition:
            call->value = GetStreamPosition(*device, call->index);
            return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

DX610_EXPORT NTSTATUS DX610TestReadEngineFifo(PDEVICE_OBJECT fdo, uint32_t fifo, void* items, uint32_t count,
                                              uint32_t* read) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !read) return STATUS_INVALID_PARAMETER;
    LockedFifo* source = EngineFifo(*device, fifo);
    if (!source) return STATUS_INVALID_DEVICE_STATE;
    *read = source->Read(items, count);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestProbeEngine(PDEVICE_OBJECT fdo, Dx610EngineProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    // The record starts zeroed, so a capture context that does not exist reports 0. The fields are
    // read one after another and can come from different moments on a running engine; the caller's
    // record is written once, at the end.
    Dx610EngineProbe p{};
    p.activeClients = CountActiveClients(*device);
    p.engineBusy = static_cast<uint32_t>(device->engineBusy.Read());
    p.engineRuns = static_cast<uint32_t>(device->engineRuns.Read());
    p.engineStarts = static_cast<uint32_t>(device->engineStarts.Read());
    p.captureRunning = device->captureRunning;
    p.capturePending = static_cast<uint32_t>(device->capturePending.Read());
    p.captureStartCount = device->captureStartCount;
    p.frameRingValid = device->frameRingValid;
    p.frameRingSum = device->frameRingSum;
    p.blockCounter = device->blockCounter;
    p.nextCaptureFrame = device->nextCaptureFrame;
    p.playbackArmed = device->playbackArmed;
    p.nextPlaybackFrame = device->nextPlaybackFrame;
    p.lastMeasuredRate = device->lastMeasuredRate;
    p.sampleRate = device->surface ? GetSampleRate(*device->surface) : 0;
    KIRQL irql;
    KeAcquireSpinLock(&device->asioLock, &irql);
    p.asioHalf = device->asioHalf;
    KeReleaseSpinLock(&device->asioLock, irql);
    for (ULONG i = 0; i < CAPTURE_CONTEXTS; ++i) {
        const TransferContext* context = device->captureContext[i];
        if (!context) continue;
        p.contextStartFrame[i] = context->startFrame;
        p.contextPackets[i] = context->urb->UrbIsochronousTransfer.NumberOfPackets;
    }
    p.hasCaptureResources = device->captureContext[0] != nullptr;
    *probe = p;
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestQueueEngineRestart(PDEVICE_OBJECT fdo, uint32_t* queued) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !queued) return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    *queued = QueueEngineRestart(*device) ? 1 : 0;
    KeLowerIrql(irql);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestSetAsioOutput(PDEVICE_OBJECT fdo, const Dx610AsioTestOutput* output) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !output) return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeAcquireSpinLock(&device->asioLock, &irql);
    // Input and output share one sample size. While a client streams, its size stands and the one
    // given here is ignored; otherwise anything but 2 counts as 4.
    if (!device->asioStreaming) device->asioSampleBytes = output->sampleBytes == 2 ? 2 : 4;
    device->asioOutputMask = output->outputMask & ((1u << ASIO_OUTPUT_BUFFERS) - 1);
    for (ULONG buffer = 0; buffer < ASIO_OUTPUT_BUFFERS; ++buffer)
        for (ULONG half = 0; half < 2; ++half)
            device->asioBuffers.output[buffer].kernel[half] =
                device->asioOutputMask ? static_cast<UCHAR*>(output->outputHalves[buffer][half]) : nullptr;
    KeReleaseSpinLock(&device->asioLock, irql);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestProbePlayback(PDEVICE_OBJECT fdo, Dx610PlaybackProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    Dx610PlaybackProbe p{};
    p.playbackArmed = device->playbackArmed;
    p.nextPlaybackFrame = device->nextPlaybackFrame;
    p.playbackPending = static_cast<uint32_t>(device->playbackPending.Read());
    p.playbackTransfers = static_cast<uint32_t>(device->playbackTransfers.Read());
    // Sizes held back outside the FIFO still count as waiting: 5 in the FIFO and 3 held give 8. A
    // FIFO or free list that does not exist counts as 0, so the probe also works before they are
    // made.
    p.packetSizesWaiting =
        (device->packetSizeFifo ? device->packetSizeFifo->Count() : 0) + device->heldPacketCount;
    for (ULONG c = 0; c < 2; ++c)
        p.asioPlaybackBytes[c] = device->asioPlaybackFifo[c] ? device->asioPlaybackFifo[c]->Count() : 0;
    p.freeContexts = device->playbackFreeList ? device->playbackFreeList->Count() : 0;
    p.renderPosition = device->streams[TRANSPORT_STREAM_RENDER].position;
    *probe = p;
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestFeedPlayback(PDEVICE_OBJECT fdo, const Dx610PlaybackFeed* feed) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !feed || feed->sizeCount > sizeof feed->sizes / sizeof feed->sizes[0])
        return STATUS_INVALID_PARAMETER;
    // The fields below are changed without a lock, so no capture may be running and no client
    // active; otherwise the engine could build transfers from them at the same time.
    if (!device->packetSizeFifo || device->captureRunning || CountActiveClients(*device) != 0)
        return STATUS_INVALID_DEVICE_STATE;
    device->packetSizeFifo->Write(feed->sizes, feed->sizeCount);
    for (ULONG c = 0; c < 2; ++c)
        if (feed->asioBytes[c]) device->asioPlaybackFifo[c]->Write(feed->asioBytes[c], feed->asioByteCount);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    // The streaming flag is only lent to this one build and put back after it, while the armed
    // state, the submit enable and the next frame stay as the build leaves them. The sizes and
    // bytes are queued above because the build is to find them waiting.
    const UCHAR streaming = device->asioStreaming;
    device->asioStreaming = feed->asioStreaming ? 1 : 0;
    device->playbackArmed = 1;
    device->playbackSubmitEnable = 1;
    device->nextPlaybackFrame = feed->startFrame;
    BuildPlaybackTransfer(*device);
    device->asioStreaming = streaming;
    KeLowerIrql(irql);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestSetHostClient(PDEVICE_OBJECT fdo, const Dx610HostTestClient* client) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    HostClientAudio& host = device->hostPort.audio;
    if (!client) {
        // The client goes inactive before its record is emptied, so the ring pointers and the
        // callback are not cleared while it still counts as active.
        ClearHostAudioActive(*device);
        host = HostClientAudio{};
        return STATUS_SUCCESS;
    }
    host.sampleBytes = client->sampleBytes;
    host.bufferBytes = client->bufferBytes;
    host.inputMask = client->inputMask;
    host.outputMask = client->outputMask;
    for (ULONG c = 0; c < 2; ++c) {
        host.input[c] = static_cast<UCHAR*>(client->input[c]);
        host.output[c] = static_cast<UCHAR*>(client->output[c]);
    }
    // The test header declares the callback with a type of its own; the cast checks nothing, so
    // the two types must keep the same parameters, result and calling convention.
    host.blockCallback = reinterpret_cast<HostBlockCallbackFunction>(client->callback);
    host.context = client->context;
    ResetHostClientAudio(host);
    device->hostPort.positionSynced = 0;
    SetHostAudioActive(*device);
    return STATUS_SUCCESS;
}
