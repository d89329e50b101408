// DMA adapters as the bus hands them out: the adapter with its operations, the device description a
// driver asks with, the standard bus interface that carries the bus's GetDmaAdapter, and
// IoGetDmaAdapter, which asks the device's stack for that interface.
#pragma once

#include "platform/kernel/io_types.h"
#include "platform/kernel/mdl.h"

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

// Declared ahead because the adapter points to its operations while their signatures take the
// adapter.
struct DMA_OPERATIONS;
// The part of an adapter that drivers see. They call through DmaOperations and pass the adapter
// itself as the first argument, so each bus can supply its own routines.
struct DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    DMA_OPERATIONS* DmaOperations;
};
using PDMA_ADAPTER = DMA_ADAPTER*;
// Two 2-byte fields, 4 bytes of padding and an 8-byte pointer, so this holds for 64-bit builds
// only.
static_assert(sizeof(DMA_ADAPTER) == 16);

// Left incomplete: the signatures here pass it by pointer and never need its contents.
struct SCATTER_GATHER_LIST;
using PSCATTER_GATHER_LIST = SCATTER_GATHER_LIST*;
using PDRIVER_CONTROL = ULONG (*)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID mapRegisterBase,
                                  PVOID context);
using PDRIVER_LIST_CONTROL = void (*)(PDEVICE_OBJECT deviceObject, PIRP irp, PSCATTER_GATHER_LIST list,
                                      PVOID context);

using PPUT_DMA_ADAPTER = void (*)(PDMA_ADAPTER adapter);
using PALLOCATE_COMMON_BUFFER = PVOID (*)(PDMA_ADAPTER adapter, ULONG length,
                                          PPHYSICAL_ADDRESS logicalAddress, BOOLEAN cacheEnabled);
using PFREE_COMMON_BUFFER = void (*)(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logicalAddress,
                                     PVOID virtualAddress, BOOLEAN cacheEnabled);
using PALLOCATE_ADAPTER_CHANNEL = NTSTATUS (*)(PDMA_ADAPTER adapter, PDEVICE_OBJECT deviceObject,
                                               ULONG numberOfMapRegisters, PDRIVER_CONTROL executionRoutine,
                                               PVOID context);
using PFLUSH_ADAPTER_BUFFERS = BOOLEAN (*)(PDMA_ADAPTER adapter, PMDL mdl, PVOID mapRegisterBase,
                                           PVOID currentVa, ULONG length, BOOLEAN writeToDevice);
using PFREE_ADAPTER_CHANNEL = void (*)(PDMA_ADAPTER adapter);
using PFREE_MAP_REGISTERS = void (*)(PDMA_ADAPTER adapter, PVOID mapRegisterBase, ULONG numberOfMapRegisters);
using PMAP_TRANSFER = PHYSICAL_ADDRESS (*)(PDMA_ADAPTER adapter, PMDL mdl, PVOID mapRegisterBase,
                                           PVOID currentVa, ULONG* length, BOOLEAN writeToDevice);
using PGET_DMA_ALIGNMENT = ULONG (*)(PDMA_ADAPTER adapter);
using PREAD_DMA_COUNTER = ULONG (*)(PDMA_ADAPTER adapter);
using PGET_SCATTER_GATHER_LIST = NTSTATUS (*)(PDMA_ADAPTER adapter, PDEVICE_OBJECT deviceObject, PMDL mdl,
                                              PVOID currentVa, ULONG length,
                                              PDRIVER_LIST_CONTROL executionRoutine, PVOID context,
                                              BOOLEAN writeToDevice);
using PPUT_SCATTER_GATHER_LIST = void (*)(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list,
                                          BOOLEAN writeToDevice);

// Version 2 of the table: 128 bytes. The last three entries are not modelled (nothing calls them).
struct DMA_OPERATIONS {
    // Takes 4 bytes plus 4 of padding; the 15 pointers after it fill 120, which makes the 128
    // asserted below. The order of the entries is the binary layout, so they must not be
    // rearranged.
    ULONG Size;
    PPUT_DMA_ADAPTER PutDmaAdapter;
    // Yields two addresses for one buffer: the return value for the processor and logicalAddress
    // for the device. FreeCommonBuffer wants both back, with the same length.
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
    // The map register base reaches the driver as an argument of its executionRoutine;
    // MapTransfer, FlushAdapterBuffers and FreeMapRegisters then take it.
    PALLOCATE_ADAPTER_CHANNEL AllocateAdapterChannel;
    PFLUSH_ADAPTER_BUFFERS FlushAdapterBuffers;
    PFREE_ADAPTER_CHANNEL FreeAdapterChannel;
    PFREE_MAP_REGISTERS FreeMapRegisters;
    // The length is passed by pointer because the routine may map less than was asked and writes
    // back how much it did; the caller repeats for the rest.
    PMAP_TRANSFER MapTransfer;
    PGET_DMA_ALIGNMENT GetDmaAlignment;
    PREAD_DMA_COUNTER ReadDmaCounter;
    // The list arrives through executionRoutine, not through the return value, and goes back by
    // PutScatterGatherList.
    PGET_SCATTER_GATHER_LIST GetScatterGatherList;
    PPUT_SCATTER_GATHER_LIST PutScatterGatherList;
    // Untyped placeholders that keep the table at full size; without these three it would be 104
    // bytes.
    PVOID CalculateScatterGatherList;
    PVOID BuildScatterGatherList;
    PVOID BuildMdlFromScatterGatherList;
};
using PDMA_OPERATIONS = DMA_OPERATIONS*;
static_assert(sizeof(DMA_OPERATIONS) == 128);

constexpr ULONG DEVICE_DESCRIPTION_VERSION = 0;
constexpr ULONG DEVICE_DESCRIPTION_VERSION1 = 1;
constexpr ULONG DEVICE_DESCRIPTION_VERSION2 = 2;

// Filled in by the driver and handed by IoGetDmaAdapter to the bus as it is. The eight one-byte
// flags follow the 4-byte Version, so BusNumber falls at offset 12 without padding.
struct DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    ULONG DmaWidth;
    ULONG DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
};
using PDEVICE_DESCRIPTION = DEVICE_DESCRIPTION*;

// {496B8280-6F25-11D0-BEAF-08002BE2092F}
constexpr GUID GUID_BUS_INTERFACE_STANDARD = {
    0x496B8280, 0x6F25, 0x11D0, {0xBE, 0xAF, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

using PTRANSLATE_BUS_ADDRESS = BOOLEAN (*)(PVOID context, PHYSICAL_ADDRESS busAddress, ULONG length,
                                           ULONG* addressSpace, PPHYSICAL_ADDRESS translatedAddress);
using PGET_DMA_ADAPTER = PDMA_ADAPTER (*)(PVOID context, PDEVICE_DESCRIPTION description,
                                          ULONG* numberOfMapRegisters);
using PGET_SET_DEVICE_DATA = ULONG (*)(PVOID context, ULONG dataType, PVOID buffer, ULONG offset,
                                       ULONG length);

// IoGetDmaAdapter passes this structure as a PINTERFACE, so the fields up to InterfaceDereference
// must keep the order of the generic interface header.
struct BUS_INTERFACE_STANDARD {
    USHORT Size;
    USHORT Version;
    // Belongs to the bus: callers hand it back unchanged as the first argument of the routines
    // below.
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    // Gives back the reference that came with a successful query, so it is called once the caller
    // has finished with the table.
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PTRANSLATE_BUS_ADDRESS TranslateBusAddress;
    // May be null; IoGetDmaAdapter then returns no adapter.
    PGET_DMA_ADAPTER GetDmaAdapter;
    // Shares its type with GetBusData, so swapping the two would compile without a warning.
    PGET_SET_DEVICE_DATA SetBusData;
    PGET_SET_DEVICE_DATA GetBusData;
};
using PBUS_INTERFACE_STANDARD = BUS_INTERFACE_STANDARD*;
// Sent with the structure's size in the query, to tell the bus which layout the caller expects.
constexpr USHORT BUS_INTERFACE_STANDARD_VERSION = 1;

// The adapter of the bus the device is on: the standard bus interface from the top of the device's
// stack, its GetDmaAdapter, then its dereference. Null when the stack offers no such interface or the
// bus gives no adapter. PASSIVE_LEVEL.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDeviceObject, PDEVICE_DESCRIPTION description,
                             ULONG* numberOfMapRegisters);
