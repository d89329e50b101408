// Process attach: the thread's current process is switched and the previous one kept in the state.
#include "platform/kernel/process_attach.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

void KeStackAttachProcess(PRKPROCESS process, PRKAPC_STATE apcState) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        plat::VerifierReport("KeStackAttachProcess at IRQL %u", KeGetCurrentIrql());
    if (!process) {
        plat::VerifierReport("KeStackAttachProcess to no process");
        process = plat::CurrentProcess();
    }
    apcState->Attached = process;
    apcState->Previous = plat::SetCurrentProcess(process);
    apcState->InUse = TRUE;
}

void KeUnstackDetachProcess(PRKAPC_STATE apcState) {
    // Catches a second detach; a state that was never attached may hold anything.
    if (!apcState->InUse) {
        plat::VerifierReport("KeUnstackDetachProcess with a state %p that is not attached",
                             static_cast<void*>(apcState));
        return;
    }
    PEPROCESS current = plat::CurrentProcess();
    if (current != apcState->Attached)
        plat::VerifierReport(
            "KeUnstackDetachProcess out of order: process %u is current, the state attached %u",
            plat::PsProcessId(current), plat::PsProcessId(apcState->Attached));
    plat::SetCurrentProcess(apcState->Previous);
    apcState->InUse = FALSE;
}
