// ASIO streaming: the client's semaphore taken at the start and dropped at the stop, with the
// engine told of the client in between, and the buffer size that waited for the channel to be free.
#include <cstring>
#include <new>

#include "usb-driver/asio/asio_channel.h"
#include "usb-driver/control/request_buffer.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"

void ApplyPendingAsioBufferSize(FunctionDevice& device) {
    if (device.pendingAsioBufferSize < 0 || device.asioClient.process) return;
    device.asioBufferSize = static_cast<ULONG>(device.pendingAsioBufferSize);
    device.blockSize = device.asioBufferSize < BLOCK_SIZE_MAX ? device.asioBufferSize : BLOCK_SIZE_MAX;
    device.pendingAsioBufferSize = -1;
    // No blocks of the old size are left to reset; a later host's blocks have the new one.
    device.asioResetRequest.Publish(0);
    NotifyHostBlockSize(device);
}

// Under the lock, so that the decision cannot cross a start, a stop or a buffer creation.
bool AsioBufferSizeDeferred(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    const bool deferred = device.asioStreaming || device.asioClient.process;
    KeReleaseSpinLock(&device.asioLock, irql);
    return deferred;
}

void EndAsioStreaming(FunctionDevice& device) {
    const ULONG prev = CountActiveClients(device);
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    device.asioStreaming = 0;
    ObjectFromHandle* semaphore = device.asioSemaphore;
    device.asioSemaphore = nullptr;
    KeReleaseSpinLock(&device.asioLock, irql);
    ApplyPendingAsioBufferSize(device);
    // After the removal the engine's resources are gone: a late clean-up has nothing to stop.
    if (device.State() != PnpDeviceState::Removed) UpdateEngine(device, prev);
    ReleaseAsioSemaphore(semaphore);
}

bool AsioRequestFromOtherProcess(const FunctionDevice& device) {
    return device.asioClient.process && device.asioClient.process != PsGetCurrentProcess();
}

// Under the lock: the owner may be changing in another process's request.
bool AsioRequestFromOwnerProcess(FunctionDevice& device) {
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    const bool owner = device.asioClient.process && device.asioClient.process == PsGetCurrentProcess();
    KeReleaseSpinLock(&device.asioLock, irql);
    return owner;
}

NTSTATUS StartAsioStreaming(FunctionDevice& device, PIRP irp) {
    const ULONG handleBytes = IoIs32bitProcess(irp) ? 4 : 8;
    if (RequestInputLength(irp) != handleBytes) return STATUS_INVALID_PARAMETER;
    ULONG64 handle = 0;  // a 32-bit process's handle is zero-extended
    memcpy(&handle, irp->AssociatedIrp.SystemBuffer, handleBytes);
    if (!device.asioClient.process) return STATUS_INVALID_DEVICE_STATE;
    if (AsioRequestFromOtherProcess(device)) return STATUS_ACCESS_DENIED;

    void* memory = AllocateNonPaged(sizeof(ObjectFromHandle));
    if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
    auto* semaphore =
        new (memory) ObjectFromHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle)),
                                      *ExSemaphoreObjectType, SEMAPHORE_MODIFY_STATE, irp->RequestorMode);
    const NTSTATUS status = semaphore->Status();
    if (!NT_SUCCESS(status)) {
        ReleaseAsioSemaphore(semaphore);
        return status;
    }
    const ULONG prev = CountActiveClients(device);
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    ObjectFromHandle* earlier = device.asioSemaphore;  // a second start without a stop
    // An engine that another client keeps running would otherwise hand the new stream, until its
    // restart, frames its FIFOs gathered before the start. The FIFOs and the block count belong to the
    // capture path, which empties them at its next packet.
    if (!device.asioStreaming) device.asioDropGathered.Exchange(1);
    device.asioSemaphore = semaphore;
    device.asioHalf = 0;
    device.asioStreaming = 1;
    KeReleaseSpinLock(&device.asioLock, irql);
    ReleaseAsioSemaphore(earlier);
    UpdateEngine(device, prev);

    if (RequestOutputLength(irp) < sizeof(ULONG64)) return RequestDone(irp);
    return RequestReply(
        irp, static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(AsioBuffersAtPassive(device).sharedIndexUser)));
}
