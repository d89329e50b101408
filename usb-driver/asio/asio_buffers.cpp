// The two blocks of the ASIO channel: made and mapped into the client's process by the buffer
// creation, unmapped and freed by its disposal or the clean-up of the client's handle.
#include <cstring>
#include <type_traits>

#include "platform/kernel/mdl.h"
#include "platform/kernel/process_attach.h"
#include "shared/asio_records.h"
#include "usb-driver/asio/asio_channel.h"
#include "usb-driver/control/request_buffer.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"

namespace {

constexpr ULONG ASIO_MAX_OUTPUT_CHANNEL = 1;  // 0 plays on the left, 1 on the right
constexpr ULONG ASIO_MAX_INPUT_CHANNEL = 1;   // inputs A and B

// The request in one form whichever layout it came in.
struct AsioBufferPlan {
    ULONG sampleWidth;
    ULONG frames;
    ULONG outputCount;
    ULONG outputChannels[ASIO_MAX_CHANNELS];
    ULONG inputCount;
    ULONG inputChannels[ASIO_MAX_CHANNELS];
};

template <class Request>
void CopyPlan(const Request& request, AsioBufferPlan& plan) {
    plan.sampleWidth = request.sampleWidth;
    plan.frames = request.frames;
    plan.outputCount = request.outputCount;
    plan.inputCount = request.inputCount;
    memcpy(plan.outputChannels, request.outputChannels, sizeof plan.outputChannels);
    memcpy(plan.inputChannels, request.inputChannels, sizeof plan.inputChannels);
}

bool ChannelsBelow(const ULONG* channels, ULONG count, ULONG highest) {
    for (ULONG k = 0; k < count; ++k)
        if (channels[k] > highest) return false;
    return true;
}

// Sizes are checked in 64 bits, so no count or frame number can wrap them into the block.
bool PlanIsValid(const FunctionDevice& device, const AsioBufferPlan& plan) {
    const ULONGLONG b = plan.sampleWidth == ASIO_SAMPLE_WIDTH_16 ? 2 : 4;
    if (plan.outputCount > ASIO_OUTPUT_BUFFERS || plan.inputCount > ASIO_INPUT_BUFFERS) return false;
    if (!ChannelsBelow(plan.outputChannels, plan.outputCount, ASIO_MAX_OUTPUT_CHANNEL)) return false;
    if (!ChannelsBelow(plan.inputChannels, plan.inputCount, ASIO_MAX_INPUT_CHANNEL)) return false;
    // The capture path copies asioBufferSize frames a period: the halves must have that size, the
    // one that a change waiting for the client's own blocks to go will give.
    const ULONG size = device.pendingAsioBufferSize >= 0 ? static_cast<ULONG>(device.pendingAsioBufferSize)
                                                         : device.asioBufferSize;
    if (plan.frames != size) return false;
    return 2ull * plan.outputCount * plan.frames * b <= ASIO_PLAYBACK_BUFFER_BYTES &&
           2ull * plan.inputCount * plan.frames * b <= ASIO_RECORD_BLOCK_BYTES;
}

ULONG RoundToPages(ULONG bytes) {
    return (bytes + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

void FreeAsioBlock(AsioBlock& block) {
    if (block.user) MmUnmapLockedPages(block.user, block.mdl);
    if (block.mdl) IoFreeMdl(block.mdl);
    FreeNonPaged(block.memory);
    block = AsioBlock{};
}

// Whole zeroed pages of their own, so the client's view shows nothing but its buffers.
NTSTATUS MakeAsioBlock(ULONG bytes, AsioBlock& block) {
    const ULONG length = RoundToPages(bytes);
    block.memory = static_cast<UCHAR*>(AllocateNonPaged(length + PAGE_SIZE));
    if (!block.memory) return STATUS_INSUFFICIENT_RESOURCES;
    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(block.memory);
    block.kernel = reinterpret_cast<UCHAR*>((start + PAGE_SIZE - 1) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1));
    memset(block.kernel, 0, length);
    block.mdl = IoAllocateMdl(block.kernel, length, FALSE, FALSE, nullptr);
    if (block.mdl) {
        MmBuildMdlForNonPagedPool(block.mdl);
        block.user = static_cast<UCHAR*>(
            MmMapLockedPagesSpecifyCache(block.mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    }
    if (block.user) return STATUS_SUCCESS;
    FreeAsioBlock(block);
    return STATUS_INSUFFICIENT_RESOURCES;
}

// A reply address as the client's pointer width holds it.
template <class Reply>
void SetReplyPair(Reply& reply, ULONG pair, const UCHAR* half0, const UCHAR* half1) {
    using Address = decltype(reply.pairs[0].half[0]);
    reply.pairs[pair].half[0] =
        static_cast<std::remove_reference_t<Address>>(reinterpret_cast<ULONG_PTR>(half0));
    reply.pairs[pair].half[1] =
        static_cast<std::remove_reference_t<Address>>(reinterpret_cast<ULONG_PTR>(half1));
}

template <class Reply>
void LayOutBuffers(FunctionDevice& device, const AsioBufferPlan& plan, ULONG b, Reply& reply) {
    const ULONG bytes = plan.frames * b;
    AsioBufferSet& set = device.asioBuffers;
    memset(&reply, 0, sizeof reply);
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    device.asioSampleBytes = b;
    ULONG outputMask = 0;
    for (ULONG k = 0; k < plan.outputCount; ++k) {
        const ULONG channel = plan.outputChannels[k];
        const ULONG offset[2] = {k * bytes, (plan.outputCount + k) * bytes};
        outputMask |= 1u << channel;
        for (ULONG half = 0; half < 2; ++half)
            set.output[channel].kernel[half] = set.playback.kernel + offset[half];
        SetReplyPair(reply, ASIO_MAX_CHANNELS + k, set.playback.user + offset[0],
                     set.playback.user + offset[1]);
    }
    device.asioOutputMask = outputMask;
    device.asioInputMask = 0;
    for (ULONG k = 0; k < plan.inputCount; ++k) {
        const ULONG channel = plan.inputChannels[k];
        const ULONG offset[2] = {k * bytes, (plan.inputCount + k) * bytes};
        device.asioInputMask |= 1u << channel;
        device.asioInputMap[channel] = k;  // a later buffer on the channel takes its samples
        for (ULONG half = 0; half < 2; ++half) set.input[k].kernel[half] = set.record.kernel + offset[half];
        SetReplyPair(reply, k, set.record.user + offset[0], set.record.user + offset[1]);
    }
    set.sharedIndexKernel = set.playback.kernel + ASIO_SHARED_INDEX_OFFSET;
    KeReleaseSpinLock(&device.asioLock, irql);
}

// The clean-up of a file marks it under the channel's client lock. A creation that the last handle's
// close overtook would make blocks that no clean-up releases, named by a file object about to go.
UCHAR g_cleanedUp;

bool CleanedUp(PFILE_OBJECT file) {
    return file->FsContext2 == &g_cleanedUp;
}

template <class Request, class Reply>
NTSTATUS CreateAsioBuffers(FunctionDevice& device, PIRP irp) REQUIRES(device.clientChangeMutex) {
    if (RequestInputLength(irp) != sizeof(Request) || RequestOutputLength(irp) != sizeof(Reply))
        return STATUS_INVALID_PARAMETER;
    AsioBufferPlan plan;
    CopyPlan(RequestInput<Request>(irp), plan);  // the reply is written over the request
    if (!PlanIsValid(device, plan)) return STATUS_INVALID_PARAMETER;
    if (AsioRequestFromOtherProcess(device)) return STATUS_ACCESS_DENIED;
    if (CleanedUp(IoGetCurrentIrpStackLocation(irp)->FileObject)) return STATUS_CANCELLED;
    DisposeAsioBuffers(device);

    const ULONG b = plan.sampleWidth == ASIO_SAMPLE_WIDTH_16 ? 2 : 4;
    SetWordLength24(*device.surface, b == 4);
    AsioBufferSet& set = AsioBuffersAtPassive(device);
    NTSTATUS status = MakeAsioBlock(ASIO_PLAYBACK_BLOCK_BYTES, set.playback);
    if (NT_SUCCESS(status)) status = MakeAsioBlock(ASIO_RECORD_BLOCK_BYTES, set.record);
    if (!NT_SUCCESS(status)) {
        FreeAsioBlock(set.playback);
        FreeAsioBlock(set.record);
        return status;
    }
    set.sharedIndexUser = set.playback.user + ASIO_SHARED_INDEX_OFFSET;
    LayOutBuffers(device, plan, b, *static_cast<Reply*>(irp->AssociatedIrp.SystemBuffer));
    const PEPROCESS process = PsGetCurrentProcess();
    ObReferenceObject(process);
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    device.asioClient = AsioClientRecord{IoGetCurrentIrpStackLocation(irp)->FileObject, process};
    KeReleaseSpinLock(&device.asioLock, irql);
    return RequestDone(irp, sizeof(Reply));
}

}  // namespace

NTSTATUS CreateAsioBuffers64(FunctionDevice& device, PIRP irp) {
    return CreateAsioBuffers<AsioBufferRequest, AsioBufferReply>(device, irp);
}

NTSTATUS CreateAsioBuffers32(FunctionDevice& device, PIRP irp) {
    return CreateAsioBuffers<AsioBufferRequest32, AsioBufferReply32>(device, irp);
}

// The blocks are unmapped in the process they were mapped into, attached to it when the caller runs
// in another one (a handle duplicated into another process and closed there last).
void DisposeAsioBuffers(FunctionDevice& device) {
    if (!device.asioClient.process) return;
    if (device.asioStreaming) EndAsioStreaming(device);
    KIRQL irql;
    KeAcquireSpinLock(&device.asioLock, &irql);
    device.asioInputMask = 0;
    device.asioOutputMask = 0;
    AsioBufferSet set = device.asioBuffers;
    device.asioBuffers = AsioBufferSet{};
    const PEPROCESS owner = device.asioClient.process;
    device.asioClient = AsioClientRecord{};
    KeReleaseSpinLock(&device.asioLock, irql);

    const bool attach = owner != PsGetCurrentProcess();
    KAPC_STATE state;
    if (attach) KeStackAttachProcess(owner, &state);
    FreeAsioBlock(set.playback);
    FreeAsioBlock(set.record);
    if (attach) KeUnstackDetachProcess(&state);
    ObDereferenceObject(owner);
    ApplyPendingAsioBufferSize(device);
}

void ReleaseAsioChannel(FunctionDevice& device, PFILE_OBJECT file) {
    LockClientChange(device);
    file->FsContext2 = &g_cleanedUp;
    if (device.asioClient.process && device.asioClient.file == file) DisposeAsioBuffers(device);
    UnlockClientChange(device);
}

void ReleaseAsioChannelsOf(PEPROCESS process) {
    PFILE_OBJECT file = nullptr;
    while (FunctionDevice* device = ReferenceAsioChannelOf(process, &file)) {
        LockClientChange(*device);
        if (device->asioClient.process == process) DisposeAsioBuffers(*device);
        UnlockClientChange(*device);
        ObDereferenceObject(file);
    }
}

// Also after a surprise removal: a host that ends without stopping and disposing leaves nothing
// streaming or mapped, and a panel that dies on its tuner page leaves the tuner off.
NTSTATUS FunctionDevice::CleanupHandler(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    HeldIrps().CleanUp(file);
    ReleaseAsioChannel(*this, file);
    StopTunerOwnedBy(*this, file);
    return CompleteIrp(irp, STATUS_SUCCESS);
}
