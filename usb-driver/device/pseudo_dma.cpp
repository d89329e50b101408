// The DMA adapter of the child's bus interface: the WDM driver's wave miniports take their cyclic
// buffers from it, and nothing does DMA, so every buffer is plain non-paged memory.
#include "platform/kernel/dma.h"
#include "usb-driver/device/child_audio_device.h"
#include "usb-driver/transfer/allocation.h"

namespace {

constexpr ULONG PSEUDO_MAP_REGISTERS = 8;
constexpr ULONG PSEUDO_DMA_ALIGNMENT = 4;

void PseudoPutDmaAdapter(PDMA_ADAPTER adapter) {
    FreeNonPaged(adapter->DmaOperations);
    FreeNonPaged(adapter);
}

// No consumer reads the logical address; it is the buffer's address.
PVOID PseudoAllocateCommonBuffer(PDMA_ADAPTER, ULONG length, PPHYSICAL_ADDRESS logicalAddress, BOOLEAN) {
    PVOID buffer = AllocateNonPaged(length);
    if (logicalAddress) logicalAddress->QuadPart = reinterpret_cast<LONGLONG>(buffer);
    return buffer;
}

void PseudoFreeCommonBuffer(PDMA_ADAPTER, ULONG, PHYSICAL_ADDRESS, PVOID virtualAddress, BOOLEAN) {
    FreeNonPaged(virtualAddress);
}

NTSTATUS PseudoAllocateAdapterChannel(PDMA_ADAPTER, PDEVICE_OBJECT, ULONG, PDRIVER_CONTROL, PVOID) {
    return STATUS_SUCCESS;
}

BOOLEAN PseudoFlushAdapterBuffers(PDMA_ADAPTER, PMDL, PVOID, PVOID, ULONG, BOOLEAN) {
    return TRUE;
}

void PseudoFreeAdapterChannel(PDMA_ADAPTER) {}

void PseudoFreeMapRegisters(PDMA_ADAPTER, PVOID, ULONG) {}

PHYSICAL_ADDRESS PseudoMapTransfer(PDMA_ADAPTER, PMDL, PVOID, PVOID, ULONG*, BOOLEAN) {
    PHYSICAL_ADDRESS none;
    none.QuadPart = 0;
    return none;
}

ULONG PseudoGetDmaAlignment(PDMA_ADAPTER) {
    return PSEUDO_DMA_ALIGNMENT;
}

ULONG PseudoReadDmaCounter(PDMA_ADAPTER) {
    return 0;
}

NTSTATUS PseudoGetScatterGatherList(PDMA_ADAPTER, PDEVICE_OBJECT, PMDL, PVOID, ULONG, PDRIVER_LIST_CONTROL,
                                    PVOID, BOOLEAN) {
    return STATUS_SUCCESS;
}

void PseudoPutScatterGatherList(PDMA_ADAPTER, PSCATTER_GATHER_LIST, BOOLEAN) {}

}  // namespace

PDMA_ADAPTER PseudoGetDmaAdapter(PVOID, PDEVICE_DESCRIPTION description, ULONG* numberOfMapRegisters) {
    if (!description || description->Version > DEVICE_DESCRIPTION_VERSION1) return nullptr;
    auto* adapter = static_cast<PDMA_ADAPTER>(AllocateNonPaged(sizeof(DMA_ADAPTER)));
    auto* operations = static_cast<PDMA_OPERATIONS>(AllocateNonPaged(sizeof(DMA_OPERATIONS)));
    if (!adapter || !operations) {
        FreeNonPaged(adapter);
        FreeNonPaged(operations);
        return nullptr;
    }
    RtlZeroMemory(operations, sizeof(DMA_OPERATIONS));
    operations->Size = sizeof(DMA_OPERATIONS);
    operations->PutDmaAdapter = PseudoPutDmaAdapter;
    operations->AllocateCommonBuffer = PseudoAllocateCommonBuffer;
    operations->FreeCommonBuffer = PseudoFreeCommonBuffer;
    operations->AllocateAdapterChannel = PseudoAllocateAdapterChannel;
    operations->FlushAdapterBuffers = PseudoFlushAdapterBuffers;
    operations->FreeAdapterChannel = PseudoFreeAdapterChannel;
    operations->FreeMapRegisters = PseudoFreeMapRegisters;
    operations->MapTransfer = PseudoMapTransfer;
    operations->GetDmaAlignment = PseudoGetDmaAlignment;
    operations->ReadDmaCounter = PseudoReadDmaCounter;
    operations->GetScatterGatherList = PseudoGetScatterGatherList;
    operations->PutScatterGatherList = PseudoPutScatterGatherList;
    adapter->Version = 1;
    adapter->Size = sizeof(DMA_ADAPTER);
    adapter->DmaOperations = operations;
    if (numberOfMapRegisters) *numberOfMapRegisters = PSEUDO_MAP_REGISTERS;
    return adapter;
}
