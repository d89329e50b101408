#include "asio/com/unknown.h"

std::atomic<int32_t> g_ObjectCount{0};

HRESULT ReturnInterface(IUnknown* object, void** out) {
    if (!out) return E_POINTER;
    *out = object;
    object->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const wchar_t*, IUnknown* outer) : outer_(outer) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown)) {
        // The non-delegating IUnknown itself, slot for slot an IUnknown.
        *object = static_cast<INonDelegatingUnknown*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    const int32_t count = references_.fetch_add(1) + 1;
    return static_cast<ULONG>(count < 1 ? 1 : count);
}

ULONG CUnknown::NonDelegatingRelease() {
    const int32_t count = references_.fetch_sub(1) - 1;
    if (count == 0) {
        // A reference taken again while the destructor runs must not delete the object a second time.
        references_.store(1);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count < 1 ? 1 : count);
}

HRESULT CUnknown::OwnerQueryInterface(REFIID iid, void** object) {
    return outer_ ? outer_->QueryInterface(iid, object) : NonDelegatingQueryInterface(iid, object);
}

ULONG CUnknown::OwnerAddRef() { return outer_ ? outer_->AddRef() : NonDelegatingAddRef(); }

ULONG CUnknown::OwnerRelease() { return outer_ ? outer_->Release() : NonDelegatingRelease(); }
