#include "platform/classlib/event_object.h"

void EventObject::Initialize(EVENT_TYPE type, BOOLEAN signalled) {
    KeInitializeEvent(&m_own, type, signalled);
    m_event = &m_own;
}

LONG EventObject::Set(KPRIORITY_INCREMENT increment, BOOLEAN wait) {
    return m_event ? KeSetEvent(m_event, increment, wait) : 0;
}

void EventObject::Clear() {
    if (m_event) KeClearEvent(m_event);
}

LONG EventObject::Reset() {
    return m_event ? KeResetEvent(m_event) : 0;
}

LONG EventObject::State() {
    return m_event ? KeReadStateEvent(m_event) : 0;
}

NTSTATUS EventObject::Wait(PLARGE_INTEGER timeout, KPROCESSOR_MODE mode, BOOLEAN alertable) {
    // Returning 0 here would read as STATUS_SUCCESS, a satisfied wait.
    if (!m_event) return STATUS_INVALID_HANDLE;
    return KeWaitForSingleObject(m_event, Executive, mode, alertable, timeout);
}

EventFromHandle::EventFromHandle(HANDLE handle, KPROCESSOR_MODE mode, ACCESS_MASK access)
    : EventObject(nullptr) {
    PVOID object = nullptr;
    m_status = ObReferenceObjectByHandle(handle, access, *ExEventObjectType, mode, &object, nullptr);
    m_event = NT_SUCCESS(m_status) ? static_cast<PKEVENT>(object) : nullptr;
}

void EventFromHandle::ReleaseObjectRef() {
    if (m_event) ObDereferenceObject(m_event);
    // Clearing the pointer keeps the destructor from dropping the reference again after an
    // explicit release.
    m_event = nullptr;
}
