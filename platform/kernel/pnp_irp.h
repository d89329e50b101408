// The PnP manager's requests: a PnP IRP sent to the top of a device's stack and waited for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/io_types.h"

namespace plat {

struct PnpIrpResult {
    NTSTATUS status;
    ULONG_PTR information;
};

// Every PnP IRP starts with STATUS_NOT_SUPPORTED, so that a stack that does not handle it says so.
PnpIrpResult PnpSendIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction,
                        const std::function<void(IO_STACK_LOCATION&)>& setup = {});

// IRP_MN_QUERY_ID: the strings of the answer (one, or the list of a REG_MULTI_SZ-style answer); the
// driver's buffer is freed.
NTSTATUS PnpQueryId(PDEVICE_OBJECT deviceObject, BUS_QUERY_ID_TYPE type, std::vector<std::u16string>* ids);
NTSTATUS PnpQueryCapabilities(PDEVICE_OBJECT deviceObject, DEVICE_CAPABILITIES* capabilities);
// IRP_MN_QUERY_DEVICE_RELATIONS: the referenced objects of the answer; the list itself is freed.
NTSTATUS PnpQueryRelations(PDEVICE_OBJECT deviceObject, DEVICE_RELATION_TYPE type,
                           std::vector<PDEVICE_OBJECT>* objects);

}  // namespace plat
