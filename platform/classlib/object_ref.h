// A referenced object that a handle names: ObReferenceObjectByHandle with the type, the access and
// the requestor's mode. Status() tells whether it was; ReleaseObjectRef drops the reference.
#pragma once

#include "platform/kernel/object.h"

class ObjectFromHandle {
  public:
    ObjectFromHandle(HANDLE handle, POBJECT_TYPE type, ACCESS_MASK access, KPROCESSOR_MODE mode);
    ObjectFromHandle(const ObjectFromHandle&) = delete;
    ObjectFromHandle& operator=(const ObjectFromHandle&) = delete;
    ~ObjectFromHandle() { ReleaseObjectRef(); }

    NTSTATUS Status() const { return m_status; }
    PVOID Object() const { return m_object; }
    void ReleaseObjectRef();

  private:
    NTSTATUS m_status;
    PVOID m_object = nullptr;
};
