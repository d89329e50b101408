// Register writes on endpoint 0x04: short byte strings sent asynchronously from any context up to
// DISPATCH_LEVEL, each in a ready-made transfer context taken from the pool and given back by its
// completion.
#pragma once

#include "platform/classlib/item_fifo.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"

class FunctionDevice;

constexpr ULONG REGISTER_WRITE_POOL_CAPACITY = 64;  // free contexts the pool holds at most
constexpr ULONG REGISTER_WRITE_POOL_INITIAL = 32;   // made at start
constexpr ULONG REGISTER_WRITE_MAX_BYTES = 14;      // one transfer; seven register pairs

struct RegisterWriteMembers {
    ItemFifo* registerWritePool = nullptr;  // of TransferContext pointers; null until the first start
    KSPIN_LOCK registerWriteLock = 0;       // every access to the pool
};

// Makes the pool when it does not exist and fills it up to 32 contexts. PASSIVE_LEVEL.
NTSTATUS CreateRegisterWritePool(FunctionDevice& device);
// One transfer of the 1 to 14 bytes; returns at once with the status of the submission. Any other
// length is refused (STATUS_INVALID_PARAMETER) and nothing is sent. Up to DISPATCH_LEVEL.
NTSTATUS SubmitRegisterWrite(FunctionDevice& device, const void* bytes, ULONG length);
NTSTATUS OnRegisterWriteComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Frees the pool and its contexts; the caller has waited out every write in flight.
void DestroyRegisterWritePool(FunctionDevice& device);
// Free contexts in the pool now.
ULONG RegisterWritePoolCount(FunctionDevice& device);
