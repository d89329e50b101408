// Inside port-class: the stream headers of a pin's read or write request, read from the caller's
// output buffer once and checked, so that the pins work from these copies only.
#pragma once

#include "platform/portcls/pc_object.h"

namespace plat::pc {

inline constexpr ULONG kPcMaxStreamHeaders = 16;

struct PcStreamHeaders {
    ULONG count;
    ULONG at[kPcMaxStreamHeaders];  // each header's offset in the caller's buffer
    KSSTREAM_HEADER headers[kPcMaxStreamHeaders];
};

// The headers one after the other by their Size, up to kPcMaxStreamHeaders, each with its data in
// bounds: a write's DataUsed bytes (within its FrameExtent), a read's FrameExtent, at most maxBytes
// each. A read's DataUsed is cleared: it counts what the request got.
NTSTATUS TakeStreamHeaders(PIRP irp, bool reading, ULONG maxBytes, PcStreamHeaders* taken);

}  // namespace plat::pc
