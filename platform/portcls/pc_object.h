// Inside port-class: the reference-counted base of its objects, and the subdevice interface through
// which registration reaches a port's filter.
#pragma once

#include "platform/kernel/spinlock.h"
#include "platform/portcls/portcls.h"

namespace plat::pc {

inline constexpr ULONG PC_POOL_TAG = PoolTag("PcCl");

// Objects start with one reference, held by their creator, and go at the last Release.
class PcObject {
  public:
    static void* operator new(size_t size) noexcept {
        return ExAllocatePoolWithTag(NonPagedPool, size, PC_POOL_TAG);
    }
    static void operator delete(void* object) noexcept {
        if (object) ExFreePoolWithTag(object, PC_POOL_TAG);
    }

    PcObject() = default;
    PcObject(const PcObject&) = delete;
    PcObject& operator=(const PcObject&) = delete;
    virtual ~PcObject() = default;

  protected:
    ULONG Retain() { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG Drop() {
        LONG left = InterlockedDecrement(&m_references);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  private:
    volatile LONG m_references = 1;
};

#define PC_OBJECT_REFERENCES   \
    ULONG AddRef() override {  \
        return Retain();       \
    }                          \
    ULONG Release() override { \
        return Drop();         \
    }

// {0D3F8B1E-6A40-4C7B-9E51-2B7A4C0E3D11}: a port that can be registered as a subdevice.
inline constexpr IID IID_PcSubdevice = {
    0x0D3F8B1E, 0x6A40, 0x4C7B, {0x9E, 0x51, 0x2B, 0x7A, 0x4C, 0x0E, 0x3D, 0x11}};

struct PcSubdevice : IUnknown {
    // The miniport's filter; null until the port's Init succeeded.
    virtual const PCFILTER_DESCRIPTOR* Descriptor() = 0;
    // The categories of a filter whose descriptor names none.
    virtual ULONG DefaultCategories(const GUID** categories) = 0;
    // At the device's removal: let the miniport go, which breaks the cycle through its port reference.
    virtual void ReleaseChildren() = 0;
};

// The port behind an IUnknown that registration was given, referenced; null when it is none.
PcSubdevice* QuerySubdevice(PUNKNOWN unknown);

NTSTATUS NewMidiPort(PPORT* port);
NTSTATUS NewTopologyPort(PPORT* port);
NTSTATUS NewWaveCyclicPort(PPORT* port);
PRESOURCELIST NewResourceList();

}  // namespace plat::pc
