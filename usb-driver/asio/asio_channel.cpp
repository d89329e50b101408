#include "usb-driver/asio/asio_channel.h"

#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"

namespace {

// Every device's channel, for the end of a process that owns blocks; the channel's own lock is taken
// inside this one.
KSPIN_LOCK g_channelsLock;
LIST_ENTRY g_channels GUARDED_BY(g_channelsLock);

}  // namespace

void InitAsioChannelList() {
    KeInitializeSpinLock(&g_channelsLock);
    InitializeListHead(&g_channels);
}

AsioChannelMembers::AsioChannelMembers() {
    KeInitializeSpinLock(&asioLock);
    KIRQL irql;
    KeAcquireSpinLock(&g_channelsLock, &irql);
    InsertTailList(&g_channels, &asioChannelLink);
    KeReleaseSpinLock(&g_channelsLock, irql);
}

AsioChannelMembers::~AsioChannelMembers() {
    KIRQL irql;
    KeAcquireSpinLock(&g_channelsLock, &irql);
    RemoveEntryList(&asioChannelLink);
    KeReleaseSpinLock(&g_channelsLock, irql);
}

// A device whose blocks the process owns, kept by a reference to the file that made them: that file
// has not been cleaned up yet, so its close, and with it the device's deletion, are still to come.
FunctionDevice* ReferenceAsioChannelOf(PEPROCESS process, PFILE_OBJECT* file) {
    FunctionDevice* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&g_channelsLock, &irql);
    for (PLIST_ENTRY e = g_channels.Flink; e != &g_channels && !found; e = e->Flink) {
        auto& device =
            static_cast<FunctionDevice&>(*CONTAINING_RECORD(e, AsioChannelMembers, asioChannelLink));
        KeAcquireSpinLockAtDpcLevel(&device.asioLock);
        if (device.asioClient.process == process) {
            *file = device.asioClient.file;
            ObReferenceObject(*file);
            found = &device;
        }
        KeReleaseSpinLockFromDpcLevel(&device.asioLock);
    }
    KeReleaseSpinLock(&g_channelsLock, irql);
    return found;
}

LockedFifo* AsioCaptureFifo(FunctionDevice& device, ULONG channel, ULONG sampleBytes) {
    const ULONG set = sampleBytes == 4 ? ASIO_FIFOS_4BYTE : ASIO_FIFOS_2BYTE;
    return channel < ASIO_CAPTURE_CHANNELS ? device.asioCaptureFifo[set][channel] : nullptr;
}

// A start after a stop keeps the FIFOs and the scratch buffer of the first one.
NTSTATUS InitAsioState(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    ObjectFromHandle* semaphore = device.asioSemaphore;
    device.asioSemaphore = nullptr;
    // A start after a stop keeps the blocks that a client still holds, and their index byte.
    if (!device.asioClient.process) device.asioBuffers.sharedIndexKernel = nullptr;
    device.asioHalf = 0;
    device.asioStreaming = 0;
    device.asioReadyBits = 0;
    device.asioInputMask = 0;
    device.asioOutputMask = 0;
    device.asioSampleBytes = 4;
    KeReleaseSpinLock(&device.asioLock, irql);
    ReleaseAsioSemaphore(semaphore);

    NTSTATUS status = STATUS_SUCCESS;
    constexpr ULONG ITEM_BYTES[] = {4, 2};  // by AsioFifoSet
    for (ULONG set = 0; set < 2; ++set) {
        for (LockedFifo*& fifo : device.asioCaptureFifo[set]) {
            if (!fifo) fifo = LockedFifo::Create(ITEM_BYTES[set], ASIO_CAPTURE_FIFO_SAMPLES);
            if (!fifo) status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!device.asioScratch) device.asioScratch = static_cast<UCHAR*>(AllocateNonPaged(ASIO_SCRATCH_BYTES));
    if (!device.asioScratch) status = STATUS_INSUFFICIENT_RESOURCES;
    return status;
}

// At the removal, with the transfers stopped and the handles closed: nothing else takes the lock.
void FreeAsioState(FunctionDevice& device) NO_THREAD_SAFETY_ANALYSIS {
    ReleaseAsioSemaphore(device.asioSemaphore);
    device.asioSemaphore = nullptr;
    for (auto& set : device.asioCaptureFifo) {
        for (LockedFifo*& fifo : set) {
            LockedFifo::Destroy(fifo);
            fifo = nullptr;
        }
    }
    FreeNonPaged(device.asioScratch);
    device.asioScratch = nullptr;
}

void ReleaseAsioSemaphore(ObjectFromHandle* semaphore) {
    if (!semaphore) return;
    semaphore->~ObjectFromHandle();
    FreeNonPaged(semaphore);
}
