/*
 * Keeps an object's own reference count and answers IID_IUnknown, independent of an outer object.
 * Derived classes handle their own interfaces first and pass the rest here.
 */
#include "asio/com/unknown.h"

std::atomic<int32_t> g_ObjectCount{0};

HRESULT ReturnInterface(IUnknown* object, void** out) {
    if (!out) return E_POINTER;
    *out = object;
    // Counted through the given pointer, so an interface that forwards to an outer object adds the
    // reference there.
    object->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const wchar_t*, IUnknown* outer) : owner_(outer ? outer : &nonDelegating_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown)) return ReturnInterface(&nonDelegating_, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    const int32_t count = references_.fetch_add(1) + 1;
    return static_cast<ULONG>(count < 1 ? 1 : count);
}

ULONG CUnknown::NonDelegatingRelease() {
    // fetch_sub returns the old count: an old value of 1 means this was the last reference.
    const int32_t count = references_.fetch_sub(1) - 1;
    if (count == 0) {
        // A reference taken again while the destructor runs must not delete the object a second time.
        references_.store(1);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count < 1 ? 1 : count);
}
