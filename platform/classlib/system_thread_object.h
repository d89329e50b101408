// A system thread and the reference to its thread object, for waiting until it has ended.
#pragma once

#include "platform/kernel/thread.h"

class SystemThreadObject {
  public:
    SystemThreadObject() = default;
    SystemThreadObject(const SystemThreadObject&) = delete;
    SystemThreadObject& operator=(const SystemThreadObject&) = delete;
    ~SystemThreadObject() { Release(); }

    // Starts the routine in a new system thread; while a thread started here still runs, nothing new
    // is started and STATUS_SUCCESS is returned.
    NTSTATUS Start(PKSTART_ROUTINE routine, PVOID context, ACCESS_MASK access = THREAD_ALL_ACCESS);
    bool IsRunning();
    NTSTATUS Wait(PLARGE_INTEGER timeout = nullptr);  // until the thread has ended
    // Called by the thread itself: marks the object finished and ends the thread.
    [[noreturn]] void Terminate(NTSTATUS status);
    void Release();  // drops the reference to the thread object
    PKTHREAD Thread() const { return m_thread; }

  private:
    PKTHREAD m_thread = nullptr;
    volatile LONG m_finished = 0;
};
