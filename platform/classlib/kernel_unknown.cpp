#include "platform/classlib/kernel_unknown.h"

#include "platform/kernel/rtl_string.h"
#include "platform/kernel/spinlock.h"

// Being noexcept, a null result makes the new expression skip the constructor and yield null.
void* KernelUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
    void* memory = ExAllocatePoolWithTag(poolType, size, tag);
    if (memory) RtlZeroMemory(memory, size);
    return memory;
}

void KernelUnknown::operator delete(void* object) noexcept {
    if (object) ExFreePool(object);
}

void KernelUnknown::operator delete(void* object, POOL_TYPE, ULONG) noexcept {
    if (object) ExFreePool(object);
}

// Without an outer object, m_self takes its place and forwards to the non-delegating methods.
KernelUnknown::KernelUnknown(PUNKNOWN outer) : m_self(this), m_outer(outer ? outer : &m_self) {}

NTSTATUS KernelUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (IsEqualGUID(iid, IID_IUnknown)) {
        *object = static_cast<PUNKNOWN>(&m_self);  // the non-delegating unknown
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

ULONG KernelUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_references));
}

ULONG KernelUnknown::NonDelegatingRelease() {
    // The result is kept in a local because the member is gone after the delete.
    LONG left = InterlockedDecrement(&m_references);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}
