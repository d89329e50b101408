#include "platform/portcls/pc_stream_header.h"

#include <cstring>

#include "platform/kernel/io_irp.h"

namespace plat::pc {

NTSTATUS TakeStreamHeaders(PIRP irp, bool reading, ULONG maxBytes, PcStreamHeaders* taken) {
    taken->count = 0;
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (length < sizeof(KSSTREAM_HEADER)) return STATUS_BUFFER_TOO_SMALL;
    if (!irp->UserBuffer) return STATUS_INVALID_USER_BUFFER;
    const auto* bytes = static_cast<const UCHAR*>(irp->UserBuffer);
    ULONG at = 0;
    while (length - at >= sizeof(KSSTREAM_HEADER)) {
        if (taken->count == kPcMaxStreamHeaders) return STATUS_INVALID_PARAMETER;
        KSSTREAM_HEADER& header = taken->headers[taken->count];
        std::memcpy(&header, bytes + at, sizeof(header));
        if (header.Size < sizeof(KSSTREAM_HEADER) || header.Size > length - at)
            return STATUS_INVALID_PARAMETER;
        if (!reading && header.DataUsed > header.FrameExtent) return STATUS_INVALID_PARAMETER;
        const ULONG used = reading ? header.FrameExtent : header.DataUsed;
        if (used > maxBytes) return STATUS_INVALID_PARAMETER;
        if (used && !header.Data) return STATUS_INVALID_USER_BUFFER;
        if (reading) header.DataUsed = 0;
        taken->at[taken->count++] = at;
        at += header.Size;
    }
    return STATUS_SUCCESS;
}

}  // namespace plat::pc
