/*
 * Creates COM objects from one class table entry. CreateInstance runs the entry's create function,
 * queries the new object for the requested interface and passes the result on. The factory's own
 * count starts at 0 and its last Release deletes it, so a holder must first take a reference, as
 * QueryInterface does.
 */
#include "asio/com/class_factory.h"

int32_t g_ServerLockCount = 0;

void RunClassInitFunctions(BOOL loading) {
    for (int32_t i = 0; i < g_ComClassCount; ++i)
        if (g_ComClassTable[i].init) g_ComClassTable[i].init(loading, g_ComClassTable[i].clsid);
}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CClassFactory::AddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG CClassFactory::Release() {
    if (--references_ == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(references_);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Aggregation only through the inner object's non-delegating IUnknown.
    if (outer && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    INonDelegatingUnknown* created = entry_->create(outer, &hr);
    if (!created) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete static_cast<CUnknown*>(created);
        return hr;
    }
    // The new object starts at zero references, so this temporary one keeps it alive during the
    // query. If the query fails, the release goes from 1 to 0 and deletes the object.
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    g_ServerLockCount += lock ? 1 : -1;
    return S_OK;
}
