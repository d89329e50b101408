// Kernel exceptions, as far as the routines that raise them need: a routine run through TryExcept that
// raises a status (KeReleaseSemaphore past its limit) ends at the raise, and TryExcept returns the
// status as an __except (EXCEPTION_EXECUTE_HANDLER) block sees it; a raise outside any TryExcept is
// the bug check it is on the real kernel, reported by the verifier.
#pragma once

#include "platform/kernel/ntdef.h"

namespace plat {

// __try { routine(context); } __except (EXCEPTION_EXECUTE_HANDLER) { return GetExceptionCode(); }
// Returns STATUS_SUCCESS when nothing was raised. The raise leaves the routine's frames without
// running destructors, so the routine keeps no object that has one across a call that may raise.
// Any IRQL; frames nest.
NTSTATUS TryExcept(void (*routine)(void* context), void* context);

// A platform routine raises: back to the innermost TryExcept of the thread, or, with none, a verifier
// finding and a return to the raising routine, which then changes nothing.
void RaiseStatus(NTSTATUS status, const char* routine);

}  // namespace plat
