// The slots that every miniport and stream of this driver shares: the three IUnknown forwarders and,
// for the miniports that let the port intersect data ranges itself, DefaultDataRangeIntersection.
#pragma once

#include "platform/portcls/portcls.h"
#include "shared/forward_unknown.h"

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
