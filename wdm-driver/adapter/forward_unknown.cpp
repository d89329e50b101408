#include "wdm-driver/adapter/forward_unknown.h"

NTSTATUS DefaultDataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, ULONG*) {
    return STATUS_NOT_IMPLEMENTED;
}
