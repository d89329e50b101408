// Events: one of the object's own, or an event object that a handle names (a user-mode caller's),
// referenced for as long as the wrapper keeps it.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"

class EventObject {
  public:
    EventObject() { Initialize(NotificationEvent, FALSE); }
    EventObject(EVENT_TYPE type, BOOLEAN signalled) { Initialize(type, signalled); }
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;
    virtual ~EventObject() = default;

    void Initialize(EVENT_TYPE type, BOOLEAN signalled);
    // Each does nothing (and returns 0) on a wrapper without an event.
    LONG Set(KPRIORITY_INCREMENT increment = IO_NO_INCREMENT, BOOLEAN wait = FALSE);
    void Clear();
    LONG Reset();
    LONG State();
    NTSTATUS Wait(PLARGE_INTEGER timeout = nullptr, KPROCESSOR_MODE mode = KernelMode,
                  BOOLEAN alertable = FALSE);
    PKEVENT Event() const { return m_event; }

  protected:
    explicit EventObject(PKEVENT event) : m_event(event) {}
    PKEVENT m_event;

  private:
    KEVENT m_own{};
};

// The event a handle names, referenced with ObReferenceObjectByHandle for the event type, the access
// and the requestor's mode. Status() tells whether it was; ReleaseObjectRef drops the reference.
class EventFromHandle : public EventObject {
  public:
    EventFromHandle(HANDLE handle, KPROCESSOR_MODE mode, ACCESS_MASK access = EVENT_MODIFY_STATE);
    ~EventFromHandle() override { ReleaseObjectRef(); }
    NTSTATUS Status() const { return m_status; }
    void ReleaseObjectRef();

  private:
    NTSTATUS m_status;
};
