/*
 * Starts a system thread and keeps a reference to its thread object rather than its handle.
 * IsRunning and Wait rest on the signal a thread object gets when the thread ends. Start drops the
 * reference to an earlier thread before it makes a new one.
 */
#include "platform/classlib/system_thread_object.h"

#include "platform/kernel/spinlock.h"

NTSTATUS SystemThreadObject::Start(PKSTART_ROUTINE routine, PVOID context, ACCESS_MASK access) {
    if (IsRunning()) return STATUS_SUCCESS;
    Release();
    HANDLE handle;
    NTSTATUS status = PsCreateSystemThread(&handle, access, nullptr, nullptr, nullptr, routine, context);
    if (!NT_SUCCESS(status)) return status;
    PVOID object;
    status = ObReferenceObjectByHandle(handle, access, *PsThreadType, KernelMode, &object, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) return status;
    m_thread = static_cast<PKTHREAD>(object);
    InterlockedExchange(&m_finished, 0);
    return STATUS_SUCCESS;
}

bool SystemThreadObject::IsRunning() {
    if (!m_thread || m_finished) return false;
    // A zero timeout turns the wait into a poll: STATUS_TIMEOUT means the thread object is not
    // signalled yet.
    LARGE_INTEGER now{};
    return KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, &now) == STATUS_TIMEOUT;
}

NTSTATUS SystemThreadObject::Wait(PLARGE_INTEGER timeout) {
    if (!m_thread) return STATUS_SUCCESS;
    return KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, timeout);
}

void SystemThreadObject::Terminate(NTSTATUS status) {
    InterlockedExchange(&m_finished, 1);
    PsTerminateSystemThread(status);
}

void SystemThreadObject::Release() {
    if (m_thread) ObDereferenceObject(m_thread);
    m_thread = nullptr;
}
