// What every object of this driver shares: its pool tag and creation, the three IUnknown forwarders
// and, for the miniports that let the port intersect data ranges itself, DefaultDataRangeIntersection.
#pragma once

#include "platform/portcls/portcls.h"
#include "shared/forward_unknown.h"

constexpr ULONG AUDIO_POOL_TAG = plat::PoolTag("Wdm ");  // every allocation of the driver

// A new object from the pool, handed out through its main interface with one reference.
template <class Object, class Interface>
NTSTATUS CreateDriverObject(PUNKNOWN* unknown, PUNKNOWN outer, POOL_TYPE pool) {
    auto* object = new (pool, AUDIO_POOL_TAG) Object(outer);
    if (!object) return STATUS_INSUFFICIENT_RESOURCES;
    *unknown = static_cast<Interface*>(object);
    object->AddRef();
    return STATUS_SUCCESS;
}

// STATUS_NOT_IMPLEMENTED: the port intersects the data ranges itself.
NTSTATUS DefaultDataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE matchingDataRange,
                                      ULONG outputBufferLength, PVOID resultantFormat,
                                      ULONG* resultantFormatLength);

#define DEFAULT_DATA_RANGE_INTERSECTION_SLOT                                                         \
    NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE matching,       \
                                   ULONG outputLength, PVOID format, ULONG* formatLength) override { \
        return ::DefaultDataRangeIntersection(pinId, dataRange, matching, outputLength, format,      \
                                              formatLength);                                         \
    }
