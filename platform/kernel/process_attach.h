// Attaching a thread to another process for a while: the thread then works in that process, its
// user mappings and its handle table, as clean-up that runs in another process must.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/object.h"

using PKPROCESS = PEPROCESS;
using PRKPROCESS = PEPROCESS;

// Kept by the caller, usually on its stack, from an attach to its detach.
struct KAPC_STATE {
    PEPROCESS Attached;  // the process the attach made current
    PEPROCESS Previous;  // the one the detach returns to
    BOOLEAN InUse;
};
using PKAPC_STATE = KAPC_STATE*;
using PRKAPC_STATE = KAPC_STATE*;

// The calling thread runs in the process until the matching detach; attaches nest, and detaches
// must come in the reverse order.
void KeStackAttachProcess(PRKPROCESS process, PRKAPC_STATE apcState);
void KeUnstackDetachProcess(PRKAPC_STATE apcState);
