// The module's class table and the class factory that serves one entry of it.
#pragma once

#include <cstdint>

#include "asio/com/unknown.h"

struct ComClassEntry {
    const wchar_t* name;
    const CLSID* clsid;
    // The new object's non-delegating IUnknown, or null without memory; may store a failure in *hr.
    INonDelegatingUnknown* (*create)(IUnknown* outer, HRESULT* hr);
    void (*init)(BOOL loading, const CLSID* clsid);  // optional
};

extern const ComClassEntry g_ComClassTable[];
extern const int32_t g_ComClassCount;
extern int32_t g_ServerLockCount;

// Each entry's init function, in table order, with the loading flag.
void RunClassInitFunctions(BOOL loading);

class CClassFactory final : public IClassFactory {
  public:
    explicit CClassFactory(const ComClassEntry* entry) : entry_(entry) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

  private:
    ~CClassFactory() = default;

    const ComClassEntry* entry_;
    int32_t references_ = 0;
};
