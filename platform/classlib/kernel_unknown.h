// The reference-counting base of port-class-style objects: an outer IUnknown to which the object's
// own IUnknown methods forward (the object itself when it is not aggregated), an interlocked count
// that deletes the object at 0, and a non-delegating QueryInterface that knows IID_IUnknown only.
#pragma once

#include "platform/kernel/pool.h"
#include "platform/kernel/unknown.h"

class KernelUnknown : public INonDelegatingUnknown {
  public:
    // Objects come from the pool: new (NonPagedPool, tag) MyObject(outer). Null when it is exhausted.
    static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
    static void operator delete(void* object) noexcept;
    static void operator delete(void* object, POOL_TYPE, ULONG) noexcept;

    explicit KernelUnknown(PUNKNOWN outer);
    virtual ~KernelUnknown() = default;

    // IID_IUnknown gives the object's non-delegating IUnknown with a reference; anything else writes
    // null and returns STATUS_INVALID_PARAMETER. The count starts at 0: creators take the first reference.
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;  // deletes the object at 0

    PUNKNOWN OuterUnknown() const { return m_outer; }
    LONG ReferenceCount() const { return m_references; }

  private:
    // Stands for the object as its own outer IUnknown.
    struct Self final : IUnknown {
        explicit Self(KernelUnknown* owner) : owner(owner) {}
        NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
            return owner->NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return owner->NonDelegatingAddRef(); }
        ULONG Release() override { return owner->NonDelegatingRelease(); }
        KernelUnknown* owner;
    };

    volatile LONG m_references = 0;
    Self m_self;
    PUNKNOWN m_outer;
};
