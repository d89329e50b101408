/*
 * Passes the IUnknown calls to the outer object, so an aggregate has one identity and one
 * reference count.
 */
#include "shared/forward_unknown.h"

NTSTATUS ForwardQueryInterface(const KernelUnknown& object, REFIID iid, PVOID* interfaceOut) {
    return object.OuterUnknown()->QueryInterface(iid, interfaceOut);
}

ULONG ForwardAddRef(const KernelUnknown& object) {
    return object.OuterUnknown()->AddRef();
}

ULONG ForwardRelease(const KernelUnknown& object) {
    return object.OuterUnknown()->Release();
}
