// The reference-counting base of the module's COM objects: CBaseObject counts the live objects (the
// module may unload at none), CUnknown keeps the owner IUnknown (the outer one when aggregated) and an
// interlocked reference count, and answers IID_IUnknown with its non-delegating IUnknown.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com_types.h"

extern std::atomic<int32_t> g_ObjectCount;

// A null out pointer gives E_POINTER; else the pointer is stored with a reference.
HRESULT ReturnInterface(IUnknown* object, void** out);

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};

class CBaseObject {
  protected:
    CBaseObject() { g_ObjectCount.fetch_add(1); }
    ~CBaseObject() { g_ObjectCount.fetch_sub(1); }
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    CUnknown(const wchar_t* name, IUnknown* outer);
    virtual ~CUnknown() = default;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

  protected:
    // The outer IUnknown when aggregated, else this object's non-delegating IUnknown.
    IUnknown* Owner() const { return owner_; }

  private:
    // The non-delegating IUnknown as clients and an outer object hold it: an IUnknown whose slots are
    // the non-delegating methods.
    struct NonDelegatingIUnknown final : IUnknown {
        explicit NonDelegatingIUnknown(CUnknown* owner) : object(owner) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return object->NonDelegatingQueryInterface(iid, out);
        }
        ULONG AddRef() override { return object->NonDelegatingAddRef(); }
        ULONG Release() override { return object->NonDelegatingRelease(); }
        CUnknown* object;
    };

    NonDelegatingIUnknown nonDelegating_{this};
    IUnknown* owner_;
    std::atomic<int32_t> references_{0};
};
