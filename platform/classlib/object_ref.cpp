#include "platform/classlib/object_ref.h"

ObjectFromHandle::ObjectFromHandle(HANDLE handle, POBJECT_TYPE type, ACCESS_MASK access,
                                   KPROCESSOR_MODE mode) {
    m_status = ObReferenceObjectByHandle(handle, access, type, mode, &m_object, nullptr);
    if (!NT_SUCCESS(m_status)) m_object = nullptr;
}

void ObjectFromHandle::ReleaseObjectRef() {
    if (m_object) ObDereferenceObject(m_object);
    m_object = nullptr;
}
