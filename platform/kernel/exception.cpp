#include "platform/kernel/exception.h"

#include <csetjmp>

#include "platform/kernel/thread.h"
#include "platform/kernel/verifier.h"

namespace plat {

namespace {

struct ExceptionFrame {
    std::jmp_buf target;
    NTSTATUS status;
    ExceptionFrame* outer;
};

thread_local ExceptionFrame* t_frame = nullptr;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] { t_frame = nullptr; }), true);

}  // namespace

NTSTATUS TryExcept(void (*routine)(void* context), void* context) {
    // The jump buffer is filled by setjmp itself; the thread's frame pointer is looked up once.
    ExceptionFrame** const top = &t_frame;
    ExceptionFrame frame;
    frame.status = STATUS_SUCCESS;
    frame.outer = *top;
    *top = &frame;
    if (setjmp(frame.target) == 0) routine(context);
    *top = frame.outer;
    return frame.status;
}

void RaiseStatus(NTSTATUS status, const char* routine) {
    ExceptionFrame* frame = t_frame;
    if (!frame) {
        VerifierReport("%s raised status 0x%08X with no handler to take it (a bug check)", routine,
                       static_cast<unsigned>(status));
        return;
    }
    frame->status = status;
    std::longjmp(frame->target, 1);
}

}  // namespace plat
